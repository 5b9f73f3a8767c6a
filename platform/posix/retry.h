#ifndef MELSEP_PLATFORM_POSIX_RETRY_H
#define MELSEP_PLATFORM_POSIX_RETRY_H

#include <cerrno>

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

#endif  // MELSEP_PLATFORM_POSIX_RETRY_H
