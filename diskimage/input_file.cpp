#include "input_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "memory.h"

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

InputFile::Window* InputFile::ProcessWindow() {
  // Mapped, not held in the program's zero pages, so that a program that
  // reads no file starts in little memory.
  static std::atomic<Window*> mapped{nullptr};
  Window* window = mapped.load(std::memory_order_acquire);
  if (window == nullptr) {
    auto* fresh = static_cast<Window*>(MapZeroedMemory(sizeof(Window)));
    if (fresh == nullptr || mapped.compare_exchange_strong(
                                window, fresh, std::memory_order_acq_rel)) {
      return fresh;
    }
    UnmapMemory(fresh, sizeof(Window));
  }
  return window;
}

InputFile::~InputFile() { Close(); }

void InputFile::ReadsInto(Window* own) {
  Close();
  window = own;
}

void InputFile::ReadThrough(const InputCalls& calls) {
  if (system != &calls) {
    Close();
    system = &calls;
  }
}

bool InputFile::Open(const char* path, unsigned how) {
  Close();
  std::intptr_t file = kNoHandle;
  const int opening = system->Open(path, (how & kRegularOnly) != 0, &file);
  return Adopt(opening, file, how);
}

bool InputFile::OpenStandardInput() {
  Close();
  std::intptr_t file = kNoHandle;
  const int opening = system->Open(nullptr, false, &file);
  return Adopt(opening, file);
}

bool InputFile::OpenHandle(std::intptr_t opened) {
  Close();
  return Adopt(0, opened);
}

bool InputFile::Adopt(int opening, std::intptr_t file, unsigned how) {
  if (opening != 0) {
    error = opening;
    return false;
  }
  handle = file;
  if ((how & kKeepStatus) != 0) {
    openedError = system->StatusOf(handle, &openedStatus);
  }
  if (system->IsStream(handle)) {
    return ReadWholeStream();
  }
  // The first bytes are wanted anyway, and reading them is what tells a
  // folder from a file, and a pipe from either, where the system has not.
  StartWindow();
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

// A stream cannot be read at an offset, so it is read whole into mapped
// memory, whose pages cost nothing until they are written.
bool InputFile::ReadWholeStream() {
  // What it holds is read once, whole: nothing can change it after.
  openedError = ENOSYS;
  // One byte past the limit tells a stream that is too long.
  const std::size_t mapped = kStreamLimit + 1;
  memory = static_cast<unsigned char*>(MapZeroedMemory(mapped));
  if (memory == nullptr) {
    Close();
    error = ENOMEM;
    return false;
  }
  memoryCapacity = mapped;
  if (system->StatusOf(handle, &streamStatus) != 0) {
    streamStatus = FileStatus{};
  }
  int failure = 0;
  while (memoryLength < mapped) {
    std::size_t got = 0;
    failure = system->ReadNext(handle, memory + memoryLength,
                               mapped - memoryLength, &got);
    if (failure != 0 || got == 0) {
      break;
    }
    memoryLength += got;
  }
  system->Close(handle);
  handle = kNoHandle;
  return KeepStream(failure);
}

bool InputFile::Identity(std::uint64_t* device, std::uint64_t* file) const {
  FileStatus status{};
  if (Status(&status) != 0 ||
      (memory != nullptr && status.identity.file == 0)) {
    return false;
  }
  *device = status.identity.device;
  *file = status.identity.file;
  return true;
}

int InputFile::Status(FileStatus* status) const {
  if (memory != nullptr) {
    *status = streamStatus;
    return 0;
  }
  return handle == kNoHandle ? EBADF : system->StatusOf(handle, status);
}

void InputFile::Release() {
  if (handle != kNoHandle) {
    system->Close(handle);
    handle = kNoHandle;
  }
  if (memory != nullptr) {
    UnmapMemory(memory, memoryCapacity);
    memory = nullptr;
    memoryLength = 0;
    memoryCapacity = 0;
  }
}

// Reads until `count` bytes or the end of the file; any other failure is
// kept in `error`, the first one only.
std::size_t InputFile::ReadFileAt(unsigned char* dest, std::size_t count,
                                  std::int64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    std::size_t got = 0;
    const int failure =
        system->ReadAt(handle, dest + done, count - done,
                       offset + static_cast<std::int64_t>(done), &got);
    if (failure != 0 && error == 0) {
      error = failure;
    }
    if (failure != 0 || got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

bool InputFile::StartWindow() {
  if (window == nullptr && (window = ProcessWindow()) == nullptr) {
    Close();
    error = ENOMEM;
    return false;
  }
  position = 0;
  anchor = 0;
  windowStart = 0;
  window->owner = this;
  windowLength = ReadAt(window->bytes, kFirstRead, 0);
  return true;
}

bool InputFile::KeepStream(int readError) {
  if (readError != 0 || memoryLength > kStreamLimit) {
    Close();
    error = readError;
    tooLong = readError == 0;
    return false;
  }
  return StartWindow();
}

void InputFile::Close() {
  Release();
  if (window != nullptr && window->owner == this) {
    window->owner = nullptr;
  }
  windowLength = 0;
  error = 0;
  tooLong = false;
  streamStatus = FileStatus{};
  openedStatus = FileStatus{};
  openedError = ENOSYS;
}

bool InputFile::Seek(std::int64_t target) {
  if (target < 0) {
    return false;
  }
  position = target;
  anchor = target;
  return true;
}

std::size_t InputFile::ReadAt(unsigned char* dest, std::size_t count,
                              std::int64_t offset) {
  if (memory == nullptr) {
    return ReadFileAt(dest, count, offset);
  }
  const auto begin = static_cast<std::uint64_t>(offset);
  if (begin >= memoryLength) {
    return 0;
  }
  const std::size_t left = memoryLength - static_cast<std::size_t>(begin);
  const std::size_t got = count < left ? count : left;
  std::memcpy(dest, memory + begin, got);
  return got;
}

// Makes [position, position + count) lie in the window, if the file holds
// it. A walk that runs on past the window's end (or skips a little beyond
// it) grows the window by at least as much as it has walked, so a long
// walk costs few reads. Bytes before the last Seek (where the walk began,
// and where the next walk of the same track begins again) are dropped
// first: the window stays as small as the walk, and every page of it
// first touched is a page fault, which costs more than a read.
bool InputFile::Fill(std::size_t count) {
  if (window->owner != this) {
    window->owner = this;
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
  const std::size_t got = ReadAt(window->bytes + windowLength,
                                 static_cast<std::size_t>(more), filled);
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
    std::memmove(window->bytes, window->bytes + (keep - windowStart),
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
      window->bytes + static_cast<std::size_t>(position - windowStart);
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
  return window->bytes + offset;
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
  std::memcpy(dest,
              window->bytes + static_cast<std::size_t>(position - windowStart),
              got);
  position += static_cast<std::int64_t>(got);
  return got;
}
