#ifndef MELSEP_PLATFORM_POSIX_RETRY_H
#define MELSEP_PLATFORM_POSIX_RETRY_H

#include <cerrno>

// A call that a signal of no concern to the run interrupted, made again.
// Not for a write: there an interruption is the run's to judge.
template <class Call>
auto Retried(const Call& call) {
  auto result = call();
  while (result < 0 && errno == EINTR) {
    result = call();
  }
  return result;
}

#endif  // MELSEP_PLATFORM_POSIX_RETRY_H
