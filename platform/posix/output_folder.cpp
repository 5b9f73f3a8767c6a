// The output folder through POSIX calls: O_EXCL creates, RENAME_EXCHANGE
// swaps, and signal handlers that only take note.
#include "output_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int folder = AT_FDCWD;

// mkdir -p: each missing component in turn; one that exists but is no
// folder shows up when the whole path is opened.
int MakeFolders(const char* path) {
  char partial[PATH_MAX];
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

namespace {

// What the run has done to one name.
enum State : std::uint8_t {
  kUnused,
  kFresh,     // created under its own name
  kStaged,    // written as the temporary
  kSwapped,   // the temporary's name now holds the old file
  kReplaced,  // in place for good
};

// Small, so that a plain run finds them on a page it touches anyway.
struct Entry {
  char name[8];
  std::uint8_t attempt;  // of the temporary's name, which Temporary() spells
  State state;
};

// Room for the most files a plan can hold: a driver and 160 records.
constexpr std::size_t kMaxEntries = 161;
Entry entries[kMaxEntries];
std::size_t entryCount = 0;
bool committed = false;
const InputFile* input = nullptr;
bool exclusive = false;

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kHandledCount = sizeof kHandled / sizeof kHandled[0];
struct sigaction previous[kHandledCount];

// The handler only notes the signal; the run looks after every step and
// takes itself back in its own time, so no state is ever half changed.
// Without SA_RESTART a write the signal lands in returns at once.
volatile sig_atomic_t caught = 0;

extern "C" void OnSignal(int signal) { caught = signal; }

// A temporary beside its name that no user's file and no output name can
// be: NAME.melsep-PID, then -1, -2, ... should that exist.
long pid = 0;  // asked once, and only by a run that replaces a file
char spelled[64];

const char* Temporary(const Entry& entry) {
  if (pid == 0) {
    pid = static_cast<long>(getpid());
  }
  if (entry.attempt == 0) {
    std::snprintf(spelled, sizeof spelled, "%.7s.melsep-%ld", entry.name, pid);
  } else {
    std::snprintf(spelled, sizeof spelled, "%.7s.melsep-%ld-%d", entry.name,
                  pid, entry.attempt);
  }
  return spelled;
}

// Takes the run back, newest first. Once the run is complete, only the old
// files still under temporary names go.
void Undo() {
  for (std::size_t i = entryCount; i-- > 0;) {
    Entry& entry = entries[i];
    switch (entry.state) {
      case kFresh:
        if (!committed) {
          unlinkat(folder, entry.name, 0);
        }
        break;
      case kStaged:
        unlinkat(folder, Temporary(entry), 0);
        break;
      case kSwapped:
        if (!committed) {
          renameat2(folder, Temporary(entry), folder, entry.name,
                    RENAME_EXCHANGE);
        }
        unlinkat(folder, Temporary(entry), 0);
        break;
      default:
        break;
    }
    entry.state = kUnused;
  }
  entryCount = 0;
}

int WriteAll(int out, const unsigned char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = write(out, data + done, length - done);
    if (caught != 0) {
      return kInterrupted;
    }
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return put < 0 ? errno : EIO;
    }
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

// Whether `name`, links followed, is the image being read.
bool IsInput(const char* name) {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  struct stat named {};
  return input != nullptr && input->Identity(&device, &file) &&
         fstatat(folder, name, &named, 0) == 0 && named.st_dev == device &&
         named.st_ino == file;
}

int CreateExclusive(const char* name) {
  int out = -1;
  do {
    out = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (out < 0 && errno == EINTR);
  return out;
}

int CreateTemporary(Entry& entry) {
  for (entry.attempt = 0; entry.attempt < 100; ++entry.attempt) {
    const int out = CreateExclusive(Temporary(entry));
    if (out >= 0 || errno != EEXIST) {
      return out;
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void BeginOutput(const InputFile* image, bool refuseExisting) {
  input = image;
  exclusive = refuseExisting;
  entryCount = 0;
  committed = false;
  caught = 0;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kHandledCount; ++i) {
    sigaction(kHandled[i], &action, &previous[i]);
    // What the caller chose to ignore (nohup, a background job) stays so.
    if (previous[i].sa_handler == SIG_IGN) {
      sigaction(kHandled[i], &previous[i], nullptr);
    }
  }
  // For the rest of the process: a file size limit is then an error
  // (EFBIG) that is reported, not a kill that leaves a truncated file.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

int StageFile(const char* name, const unsigned char* data, std::size_t length) {
  if (entryCount >= kMaxEntries ||
      std::strlen(name) >= sizeof entries[0].name) {
    return ENAMETOOLONG;
  }
  Entry& entry = entries[entryCount];
  std::snprintf(entry.name, sizeof entry.name, "%s", name);
  int out = CreateExclusive(name);
  if (out >= 0) {
    entry.state = kFresh;
  } else if (errno != EEXIST) {
    return errno;
  } else {
    struct stat status {};
    if (exclusive) {
      return EEXIST;
    }
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode)) {
      return EISDIR;
    }
    if (IsInput(name)) {
      return kIsInput;
    }
    out = CreateTemporary(entry);
    if (out < 0) {
      return errno;
    }
    entry.state = kStaged;
  }
  ++entryCount;
  int error = WriteAll(out, data, length);
  if (close(out) != 0 && error == 0 && errno != EINTR) {
    error = errno;
  }
  return caught != 0 ? kInterrupted : error;
}

int CommitOutput(const char** failed) {
  for (std::size_t i = 0; i < entryCount; ++i) {
    Entry& entry = entries[i];
    *failed = entry.name;
    if (caught != 0) {
      return kInterrupted;
    }
    if (entry.state != kStaged) {
      continue;
    }
    // An exchange keeps the old file, under the temporary's name, until
    // every name holds its new one.
    const char* temporary = Temporary(entry);
    if (renameat2(folder, temporary, folder, entry.name, RENAME_EXCHANGE) ==
        0) {
      entry.state = kSwapped;
      continue;
    }
    // A file system without exchanges (or a name gone meanwhile) gets a
    // plain rename, which cannot be taken back.
    if ((errno == EINVAL || errno == ENOSYS || errno == ENOENT) &&
        renameat(folder, temporary, folder, entry.name) == 0) {
      entry.state = kReplaced;
      continue;
    }
    return errno;
  }
  // Complete: a signal from here on leaves the new files be.
  committed = true;
  for (std::size_t i = 0; i < entryCount; ++i) {
    if (entries[i].state == kSwapped) {
      unlinkat(folder, Temporary(entries[i]), 0);
      entries[i].state = kReplaced;
    }
  }
  return 0;
}

void AbandonOutput() { Undo(); }

void EndOutput() {
  entryCount = 0;
  for (std::size_t i = 0; i < kHandledCount; ++i) {
    sigaction(kHandled[i], &previous[i], nullptr);
  }
  // A signal that came in ends the process now, as that signal, as the
  // shell expects.
  if (caught != 0) {
    raise(caught);
  }
}
