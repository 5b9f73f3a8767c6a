// The image through POSIX calls: pread at offsets, and a stream read whole
// into anonymous memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"

namespace {

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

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

bool InputFile::Adopt(std::intptr_t opened) {
  handle = opened;
  // The first bytes are wanted anyway, and reading them is what tells a
  // directory from a file, and a pipe from either.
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

// A stream cannot be read at an offset, so it is read whole into anonymous
// memory, whose pages cost nothing until they are written.
bool InputFile::ReadWholeStream() {
  // One byte past the limit tells a stream that is too long.
  const std::size_t mapped = kStreamLimit + 1;
  void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) {
    const int failure = errno;
    Close();
    error = failure;
    return false;
  }
  memory = static_cast<unsigned char*>(region);
  memoryCapacity = mapped;
  struct stat status {};
  if (fstat(Descriptor(handle), &status) == 0) {
    streamDevice = status.st_dev;
    streamFile = status.st_ino;
  }
  int failure = 0;
  while (memoryLength < mapped) {
    const ssize_t got =
        read(Descriptor(handle), memory + memoryLength, mapped - memoryLength);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      failure = got < 0 ? errno : 0;
      break;
    }
    memoryLength += static_cast<std::size_t>(got);
  }
  close(Descriptor(handle));
  handle = kNoHandle;
  return KeepStream(failure);
}

bool InputFile::Identity(std::uint64_t* device, std::uint64_t* file) const {
  if (memory != nullptr) {
    *device = streamDevice;
    *file = streamFile;
    return streamFile != 0;
  }
  struct stat status {};
  if (handle == kNoHandle || fstat(Descriptor(handle), &status) != 0) {
    return false;
  }
  *device = status.st_dev;
  *file = status.st_ino;
  return true;
}

void InputFile::Release() {
  if (handle != kNoHandle) {
    close(Descriptor(handle));
    handle = kNoHandle;
  }
  if (memory != nullptr) {
    munmap(memory, memoryCapacity);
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
    const ssize_t got =
        pread(Descriptor(handle), dest + done, count - done,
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
