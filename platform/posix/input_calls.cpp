// The image through POSIX calls: pread at offsets, read for a stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error_codes.h"
#include "input_calls.h"
#include "posix/retry.h"
#include "posix/status.h"

namespace {

int Descriptor(InputCalls::Handle handle) { return static_cast<int>(handle); }

// A name found is opened without waiting: a FIFO put in an image's place
// would block the open until a writer came, and no signal would end it.
// O_NONBLOCK changes nothing for a regular file's reads.
int OpenRegular(const char* path, InputCalls::Handle* file) {
  const int opened = OpenedWaiting([&] {
    return openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  });
  if (opened < 0) {
    return errno;
  }
  struct stat status {};
  if (fstat(opened, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : kNotRegular;
    CloseTold(opened);
    return error;
  }
  *file = opened;
  return 0;
}

int Open(const char* path, bool regularOnly, InputCalls::Handle* file) {
  *file = -1;
  if (regularOnly && path != nullptr) {
    return OpenRegular(path, file);
  }
  // openat: musl's open sets O_CLOEXEC again by a call of its own.
  const int opened =
      path == nullptr ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                      : OpenedWaiting([&] {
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

int StatusOf(InputCalls::Handle file, FileStatus* status) {
  struct stat stated {};
  if (fstat(Descriptor(file), &stated) != 0) {
    return errno;
  }
  *status = StatusOfStat(stated);
  return 0;
}

void Close(InputCalls::Handle file) { CloseTold(Descriptor(file)); }

}  // namespace

const InputCalls kSystemInputCalls = MELSEP_INPUT_CALLS;
