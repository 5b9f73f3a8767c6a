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

enum class FileType : std::uint8_t { kRegular, kFolder, kLink, kOther };

// A time as the file system keeps it, to the nanosecond where it does.
struct FileTime {
  std::int64_t seconds;
  std::uint32_t nanoseconds;
};

inline bool operator==(const FileTime& a, const FileTime& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// Which file, and enough of how it stands to tell that another program
// wrote it, or put another in its place, since it was asked.
struct FileStatus {
  FileIdentity identity;
  std::int64_t size;
  FileTime modified;  // its bytes
  FileTime changed;   // its bytes, names or access; 0 where none is kept
  std::uint64_t links;
  std::uint32_t mode;  // the permission bits (POSIX), 0 where none
  std::uint32_t owner;
  std::uint32_t group;
  FileType type;
};

// Whether `now` is the file `then` was, as it was. A rename sets the
// change time of what it moves, on ext4 as elsewhere, and a link that of
// what it names: after one, only the rest can tell.
inline bool SameFile(const FileStatus& then, const FileStatus& now,
                     bool changeTimeToo) {
  return then.identity == now.identity && then.size == now.size &&
         then.modified == now.modified &&
         (!changeTimeToo || then.changed == now.changed);
}

#endif  // MELSEP_PLATFORM_FILE_IDENTITY_H
