#ifndef MELSEP_PLATFORM_POSIX_RETRY_H
#define MELSEP_PLATFORM_POSIX_RETRY_H

#include <unistd.h>

#include <cerrno>

#include "threads.h"

// Whether one of the signals that end a run has come (folder_calls.cpp
// notes them).
bool RunSignalCaught();

// A call that a signal of no concern to the run interrupted, made again;
// one of the run's ends it, so that no wait outlasts Ctrl-C. Not for a
// write: there an interruption is the run's to judge.
template <class Call>
auto Retried(const Call& call) {
  auto result = call();
  while (result < 0 && errno == EINTR && !RunSignalCaught()) {
    result = call();
  }
  return result;
}

// An open (`call` gives a descriptor, or -1 and errno) made again while
// descriptors run out and the batch's other workers free them: a batch
// then slows rather than loses an image.
template <class Call>
int OpenedWaiting(const Call& call) {
  int opened = Retried(call);
  while (opened < 0 && WaitForDescriptor(errno)) {
    opened = Retried(call);
  }
  return opened;
}

// Closes a descriptor, and tells any worker waiting for one.
inline int CloseTold(int descriptor) {
  const int status = close(descriptor);
  DescriptorClosed();
  return status;
}

#endif  // MELSEP_PLATFORM_POSIX_RETRY_H
