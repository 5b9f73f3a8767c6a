#include "output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

int folder = AT_FDCWD;

// mkdir -p: each missing component in turn; one that exists but is no
// folder shows up when the whole path is opened.
int MakeFolders(const char* path) {
  static char partial[PATH_MAX];
  const std::size_t length = std::strlen(path);
  if (length >= sizeof partial) {
    return ENAMETOOLONG;
  }
  std::memcpy(partial, path, length + 1);
  for (std::size_t i = 1; i <= length; ++i) {
    if (partial[i] != '/' && partial[i] != '\0') {
      continue;
    }
    const char kept = partial[i];
    partial[i] = '\0';
    if (mkdir(partial, 0777) != 0 && errno != EEXIST) {
      return errno;
    }
    partial[i] = kept;
  }
  return 0;
}

}  // namespace

int UseOutputFolder(const char* path) {
  if (folder != AT_FDCWD) {
    close(folder);
    folder = AT_FDCWD;
  }
  if (path == nullptr) {
    return 0;
  }
  int opened = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0 && errno == ENOENT) {
    const int made = MakeFolders(path);
    if (made != 0) {
      return made;
    }
    opened = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (opened < 0) {
    return errno;
  }
  folder = opened;
  return 0;
}

bool OutputNameExists(const char* name) {
  struct stat status {};
  return fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int WriteNewFile(const char* name, const unsigned char* data,
                 std::size_t length) {
  int out = -1;
  do {
    out = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (out < 0 && errno == EINTR);
  if (out < 0) {
    return errno;
  }
  int error = 0;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = write(out, data + done, length - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      error = put < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  if (close(out) != 0 && error == 0 && errno != EINTR) {
    error = errno;
  }
  if (error != 0) {
    // A short file under the real name would pass for a good cut.
    unlinkat(folder, name, 0);
  }
  return error;
}
