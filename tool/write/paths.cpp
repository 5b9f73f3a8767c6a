#include "write/paths.h"

#include <cstdio>
#include <cstring>

std::size_t AppendPath(char* path, std::size_t length, std::size_t capacity,
                       const char* name, char separator) {
  const std::size_t add = std::strlen(name);
  if (length + add + 2 > capacity) {
    return 0;
  }
  if (length > 0 && !IsSeparator(path[length - 1])) {
    path[length++] = separator;
  }
  std::memcpy(path + length, name, add + 1);
  return length + add;
}

const char* JoinPath(const char* base, const char* name, char* out,
                     std::size_t capacity) {
  const int length =
      std::snprintf(out, capacity, "%s", base != nullptr ? base : "");
  return length >= 0 && AppendPath(out, static_cast<std::size_t>(length),
                                   capacity, name, kPathSeparator) > 0
             ? out
             : nullptr;
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (IsSeparator(*p) && p[1] != '\0') {
      base = p + 1;
    }
  }
  return base;
}

const char* FolderOf(const char* path, char* out, std::size_t capacity,
                     const char** name, bool* fits) {
  std::size_t last = 0;  // one past the last separator
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    last = IsSeparator(path[i]) ? i + 1 : last;
  }
  *name = path + last;
  *fits = last < capacity;
  if (last == 0 || !*fits) {
    return nullptr;
  }
  std::memcpy(out, path, last);
  out[last] = '\0';
  return out;
}
