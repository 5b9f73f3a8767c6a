#ifndef MELSEP_PLATFORM_FILE_IDENTITY_H
#define MELSEP_PLATFORM_FILE_IDENTITY_H

#include <cstdint>

// A file, told apart from every other by its volume and number.
struct FileIdentity {
  std::uint64_t device;
  std::uint64_t file;
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.file == b.file;
}

#endif  // MELSEP_PLATFORM_FILE_IDENTITY_H
