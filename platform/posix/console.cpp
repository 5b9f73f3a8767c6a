#include "console.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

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
