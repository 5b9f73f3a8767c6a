#ifndef MELSEP_PLATFORM_POSIX_STATUS_H
#define MELSEP_PLATFORM_POSIX_STATUS_H

#include <sys/stat.h>

#include "file_identity.h"

// A stat as the tables give it. macOS names the times differently.
inline FileStatus StatusOfStat(const struct stat& status) {
#if defined(__APPLE__)
  const struct timespec& modified = status.st_mtimespec;
  const struct timespec& changed = status.st_ctimespec;
#else
  const struct timespec& modified = status.st_mtim;
  const struct timespec& changed = status.st_ctim;
#endif
  FileType type = FileType::kOther;
  if (S_ISREG(status.st_mode)) {
    type = FileType::kRegular;
  } else if (S_ISDIR(status.st_mode)) {
    type = FileType::kFolder;
  } else if (S_ISLNK(status.st_mode)) {
    type = FileType::kLink;
  }
  return {{static_cast<std::uint64_t>(status.st_dev),
           static_cast<std::uint64_t>(status.st_ino)},
          static_cast<std::int64_t>(status.st_size),
          {static_cast<std::int64_t>(modified.tv_sec),
           static_cast<std::uint32_t>(modified.tv_nsec)},
          {static_cast<std::int64_t>(changed.tv_sec),
           static_cast<std::uint32_t>(changed.tv_nsec)},
          static_cast<std::uint64_t>(status.st_nlink),
          static_cast<std::uint32_t>(status.st_mode & 07777),
          static_cast<std::uint32_t>(status.st_uid),
          static_cast<std::uint32_t>(status.st_gid),
          type};
}

#endif  // MELSEP_PLATFORM_POSIX_STATUS_H
