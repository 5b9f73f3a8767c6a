#include "files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A jump reads this much to start a window: a whole track of an ordinary
// disk in two pages.
constexpr std::size_t kFirstRead = std::size_t{8} << 10U;
// The least a window grows by.
constexpr std::int64_t kMinRead = 4096;
// A walk that skips at most this far past the window's end still grows it;
// farther is a jump.
constexpr std::int64_t kRunOnGap = 4096;

}  // namespace

unsigned char InputFile::window[InputFile::kWindowCapacity];
const InputFile* InputFile::windowOwner = nullptr;

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const char* path) {
  Close();
  int opened = -1;
  do {
    opened = open(path, O_RDONLY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    error = errno;
    return false;
  }
  return Adopt(opened);
}

bool InputFile::OpenStandardInput() {
  Close();
  // A descriptor of its own, so that closing the image leaves fd 0 alone.
  const int opened = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (opened < 0) {
    error = errno;
    return false;
  }
  return Adopt(opened);
}

bool InputFile::Adopt(int opened) {
  descriptor = opened;
  position = 0;
  anchor = 0;
  windowStart = 0;
  windowOwner = this;
  // The first bytes are wanted anyway, and reading them is what tells a
  // directory from a file, and a pipe from either.
  windowLength = ReadAt(window, kFirstRead, 0);
  if (error == ESPIPE) {
    error = 0;
    windowLength = 0;
    return ReadWholeStream();
  }
  if (error == EISDIR) {
    Close();
    error = EISDIR;
    return false;
  }
  return true;
}

// A stream cannot be read at an offset, so it is read whole into anonymous
// memory, whose pages cost nothing until they are written.
bool InputFile::ReadWholeStream() {
  const std::size_t mapped = kStreamLimit + 1;
  void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) {
    error = errno;
    Close();
    return false;
  }
  memory = static_cast<unsigned char*>(region);
  struct stat status {};
  if (fstat(descriptor, &status) == 0) {
    streamDevice = status.st_dev;
    streamInode = status.st_ino;
  }
  // One byte past the limit tells a stream that is too long.
  while (memoryLength < mapped) {
    const ssize_t got =
        read(descriptor, memory + memoryLength, mapped - memoryLength);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) {
      break;
    }
    memoryLength += static_cast<std::size_t>(got);
  }
  close(descriptor);
  descriptor = -1;
  if (error != 0 || memoryLength > kStreamLimit) {
    const int failure = error;
    Close();
    error = failure;
    tooLong = failure == 0;
    return false;
  }
  windowLength = ReadAt(window, kFirstRead, 0);
  return true;
}

bool InputFile::IsFileAt(int folder, const char* name) const {
  struct stat named {};
  if (fstatat(folder, name, &named, 0) != 0) {
    return false;
  }
  if (memory != nullptr) {
    return named.st_dev == streamDevice && named.st_ino == streamInode;
  }
  struct stat input {};
  return descriptor >= 0 && fstat(descriptor, &input) == 0 &&
         named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

void InputFile::Close() {
  if (descriptor >= 0) {
    close(descriptor);
    descriptor = -1;
  }
  if (memory != nullptr) {
    munmap(memory, kStreamLimit + 1);
    memory = nullptr;
    memoryLength = 0;
  }
  if (windowOwner == this) {
    windowOwner = nullptr;
  }
  windowLength = 0;
  error = 0;
  tooLong = false;
  streamDevice = 0;
  streamInode = 0;
}

bool InputFile::Seek(std::int64_t target) {
  if (target < 0) {
    return false;
  }
  position = target;
  anchor = target;
  return true;
}

// Reads until `count` bytes or the end of the file; any other failure is
// kept in `error`, the first one only.
std::size_t InputFile::ReadAt(unsigned char* dest, std::size_t count,
                              std::int64_t offset) {
  if (memory != nullptr) {
    const auto begin = static_cast<std::uint64_t>(offset);
    if (begin >= memoryLength) {
      return 0;
    }
    const std::size_t left = memoryLength - static_cast<std::size_t>(begin);
    const std::size_t got = count < left ? count : left;
    std::memcpy(dest, memory + begin, got);
    return got;
  }
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got =
        pread(descriptor, dest + done, count - done,
              static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      if (got < 0 && error == 0) {
        error = errno;
      }
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Makes [position, position + count) lie in the window, if the file holds
// it. A walk that runs on past the window's end (or skips a little beyond
// it) grows the window by at least as much as it has walked, so a long
// walk costs few reads. Bytes before the last Seek (where the walk began,
// and where the next walk of the same track begins again) are dropped
// first: the window stays as small as the walk, and every page of it
// first touched is a page fault, which costs more than a read.
bool InputFile::Fill(std::size_t count) {
  if (windowOwner != this) {
    windowOwner = this;
    windowLength = 0;
  }
  const auto capacity = static_cast<std::int64_t>(kWindowCapacity);
  const std::int64_t end =
      windowStart + static_cast<std::int64_t>(windowLength);
  const std::int64_t wanted = position + static_cast<std::int64_t>(count);
  if (position >= windowStart && wanted <= end) {
    return true;
  }
  const bool runningOn = windowLength != 0 && position >= windowStart &&
                         position <= end + kRunOnGap;
  const std::int64_t oldStart = windowStart;
  const std::size_t oldLength = windowLength;
  if (runningOn) {
    std::int64_t keep =
        anchor >= windowStart && anchor <= position ? anchor : position;
    if (wanted - keep > capacity) {
      keep = position;
    }
    DropBefore(keep);
  } else {
    windowStart = position;
    windowLength = 0;
  }
  const std::int64_t least =
      windowLength == 0 ? static_cast<std::int64_t>(kFirstRead) : kMinRead;
  const std::int64_t filled =
      windowStart + static_cast<std::int64_t>(windowLength);
  const std::int64_t walked = position - windowStart;
  std::int64_t more = wanted - filled;
  more = more > walked ? more : walked;
  more = more > least ? more : least;
  const std::int64_t room = capacity - static_cast<std::int64_t>(windowLength);
  more = more < room ? more : room;
  const std::size_t got =
      ReadAt(window + windowLength, static_cast<std::size_t>(more), filled);
  if (got == 0 && windowLength == 0) {
    // Nothing there (past the end): the old window is still good.
    windowStart = oldStart;
    windowLength = oldLength;
    return false;
  }
  windowLength += got;
  return wanted <= windowStart + static_cast<std::int64_t>(windowLength);
}

void InputFile::DropBefore(std::int64_t keep) {
  const std::int64_t end =
      windowStart + static_cast<std::int64_t>(windowLength);
  if (keep <= windowStart) {
    return;
  }
  if (keep < end) {
    std::memmove(window, window + (keep - windowStart),
                 static_cast<std::size_t>(end - keep));
    windowLength = static_cast<std::size_t>(end - keep);
  } else {
    windowLength = 0;
  }
  windowStart = keep;
}

const unsigned char* InputFile::TakeSlow(std::size_t count) {
  if (!IsOpen() || count > kWindowCapacity) {
    return nullptr;
  }
  if (!Fill(count)) {
    const std::int64_t end =
        windowStart + static_cast<std::int64_t>(windowLength);
    position = position > end ? position : end;
    return nullptr;
  }
  const unsigned char* bytes =
      window + static_cast<std::size_t>(position - windowStart);
  position += static_cast<std::int64_t>(count);
  return bytes;
}

const unsigned char* InputFile::Buffered(std::size_t minimum,
                                         std::size_t* available) {
  *available = 0;
  if (!IsOpen() || minimum > kWindowCapacity || !Fill(minimum)) {
    return nullptr;
  }
  const auto offset = static_cast<std::size_t>(position - windowStart);
  *available = windowLength - offset;
  return window + offset;
}

std::size_t InputFile::Read(unsigned char* dest, std::size_t count) {
  if (!IsOpen() || count == 0) {
    return 0;
  }
  if (count > kWindowCapacity) {
    const std::size_t got = ReadAt(dest, count, position);
    position += static_cast<std::int64_t>(got);
    return got;
  }
  Fill(count);
  const std::int64_t end =
      windowStart + static_cast<std::int64_t>(windowLength);
  if (position < windowStart || position >= end) {
    return 0;
  }
  const std::int64_t available = end - position;
  const std::size_t got = available < static_cast<std::int64_t>(count)
                              ? static_cast<std::size_t>(available)
                              : count;
  std::memcpy(dest, window + static_cast<std::size_t>(position - windowStart),
              got);
  position += static_cast<std::int64_t>(got);
  return got;
}
