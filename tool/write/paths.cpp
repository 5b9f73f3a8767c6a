#include "write/paths.h"

#include <cstdio>
#include <cstring>

#include "disk/layout.h"
#include "words/names.h"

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

bool IsImageName(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length < 5 || name[length - 4] != '.' ||
      (name[length - 3] | 0x20) != 'd') {
    return false;
  }
  const char* digits = name + length - 2;
  return std::strcmp(digits, "88") == 0 || std::strcmp(digits, "77") == 0 ||
         std::strcmp(digits, "68") == 0 || std::strcmp(digits, "98") == 0;
}

bool IsCutName(const char* name, std::size_t length) {
  // The number the rest spells from `from` on (at least one digit there).
  const auto digits = [&](std::size_t from, int* value) {
    *value = 0;
    for (std::size_t i = from; i < length; ++i) {
      if (name[i] < '0' || name[i] > '9') {
        return false;
      }
      *value = *value * 10 + (name[i] - '0');
    }
    return true;
  };
  int value = 0;
  if (length == sizeof kDriverName - 1 &&
      SameWordAnyCase(name, kDriverName, length)) {
    return true;
  }
  constexpr std::size_t kPrefix = sizeof kMusicPrefix - 1;
  if (length == kMusicNameLength &&
      SameWordAnyCase(name, kMusicPrefix, kPrefix)) {
    return digits(kPrefix, &value) &&
           value <= static_cast<int>(kMostRecords) - 1;
  }
  // No leading zero: "disk01" is no disk's folder.
  constexpr std::size_t kDisk = sizeof kDiskFolderPrefix - 1;
  return length > kDisk && SameWordAnyCase(name, kDiskFolderPrefix, kDisk) &&
         name[kDisk] != '0' && digits(kDisk, &value) && value <= kMostDisks;
}

std::size_t StemLength(const char* name) {
  std::size_t stem = std::strlen(name);
  if (IsImageName(name)) {
    stem -= 4;
    const bool dots =
        name[0] == '.' && (stem == 1 || (stem == 2 && name[1] == '.'));
    stem = dots ? stem + 4 : stem;
  }
  return stem;
}

void ImageStem(const char* path, char* out, std::size_t capacity) {
  if (std::strcmp(path, "-") == 0) {
    std::snprintf(out, capacity, "stdin");
    return;
  }
  const char* name = BaseName(path);
  std::size_t length = StemLength(name);
  while (length > 0 && IsSeparator(name[length - 1])) {
    --length;
  }
  std::snprintf(out, capacity, "%.*s", static_cast<int>(length), name);
}
