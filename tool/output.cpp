#include "output.h"

#include <cstdio>
#include <cstring>

#include "files.h"

void ReportError(const char* subject, const char* reason) {
  std::fprintf(stderr, "melsep: %s: %s\n", subject, reason);
}

bool WriteOutputFile(const char* name, const unsigned char* data,
                     std::size_t length) {
  const int error = WriteNewFile(name, data, length);
  if (error != 0) {
    ReportError(name, std::strerror(error));
    return false;
  }
  return true;
}
