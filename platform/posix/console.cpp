#include "console.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>

bool StandardErrorIsUtf8Terminal() {
  if (isatty(STDERR_FILENO) == 0) {
    return false;
  }
  // Only asked on this rare path, so a plain run never loads a locale.
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    return false;
  }
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

int StandardErrorColumns() {
  if (isatty(STDERR_FILENO) == 0) {
    return 0;
  }
  winsize size{};
  // A terminal that does not say its size is taken as the classic one.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return 80;
  }
  return size.ws_col;
}

bool StandardOutputIsErrorTerminal() {
  struct stat out {};
  struct stat err {};
  return isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0 &&
         fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_rdev == err.st_rdev;
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void StandardOutputTakesBytes() {}

void BufferStandardOutput() {
  static char buffer[BUFSIZ];
  std::setvbuf(stdout, buffer, isatty(STDOUT_FILENO) != 0 ? _IOLBF : _IOFBF,
               sizeof buffer);
}

long long MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
