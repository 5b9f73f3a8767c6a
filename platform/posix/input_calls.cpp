// The image through POSIX calls: pread at offsets, read for a stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "input_calls.h"
#include "posix/retry.h"

namespace {

int Descriptor(InputCalls::Handle handle) { return static_cast<int>(handle); }

int Open(const char* path, InputCalls::Handle* file) {
  // openat: musl's open sets O_CLOEXEC again by a call of its own.
  const int opened =
      path == nullptr ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : Retried([&] {
        return openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
      });
  *file = opened;
  return opened < 0 ? errno : 0;
}

// A pipe, a terminal or a folder tells itself at the first pread.
bool IsStream(InputCalls::Handle /*file*/) { return false; }

int ReadAt(InputCalls::Handle file, unsigned char* dest, std::size_t count,
           std::int64_t offset, std::size_t* got) {
  const ssize_t read = Retried([&] {
    return pread(Descriptor(file), dest, count, static_cast<off_t>(offset));
  });
  *got = read > 0 ? static_cast<std::size_t>(read) : 0;
  return read < 0 ? errno : 0;
}

int ReadNext(InputCalls::Handle file, unsigned char* dest, std::size_t count,
             std::size_t* got) {
  const ssize_t read =
      Retried([&] { return ::read(Descriptor(file), dest, count); });
  *got = read > 0 ? static_cast<std::size_t>(read) : 0;
  return read < 0 ? errno : 0;
}

int IdentityOf(InputCalls::Handle file, FileIdentity* identity) {
  struct stat status {};
  if (fstat(Descriptor(file), &status) != 0) {
    return errno;
  }
  *identity = {static_cast<std::uint64_t>(status.st_dev),
               static_cast<std::uint64_t>(status.st_ino)};
  return 0;
}

void Close(InputCalls::Handle file) { close(Descriptor(file)); }

}  // namespace

const InputCalls kSystemInputCalls = MELSEP_INPUT_CALLS;
