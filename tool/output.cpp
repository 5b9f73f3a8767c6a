#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void ReportError(const char* subject, const char* reason) {
  std::fprintf(stderr, "melsep: %s: %s\n", subject, reason);
}

bool WriteOutputFile(const char* name, const unsigned char* data,
                     std::size_t length) {
  std::FILE* out = std::fopen(name, "wb");
  if (out == nullptr) {
    ReportError(name, std::strerror(errno));
    return false;
  }
  int error = 0;
  errno = 0;
  if (std::fwrite(data, 1, length, out) != length) {
    error = errno != 0 ? errno : EIO;
  }
  errno = 0;
  if (std::fclose(out) != 0 && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (error != 0) {
    // A short file under the real name would pass for a good cut.
    std::remove(name);
    ReportError(name, std::strerror(error));
    return false;
  }
  return true;
}
