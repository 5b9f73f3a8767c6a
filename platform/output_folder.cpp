#include "output_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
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

namespace {

// What the run has done to one name. Changed only while the handled
// signals are blocked, so that a handler always finds the truth.
enum State : int {
  kUnused,
  kFresh,     // created under its own name
  kStaged,    // written as the temporary
  kSwapped,   // the temporary's name now holds the old file
  kReplaced,  // in place for good
};

struct Entry {
  char name[16];
  char temporary[48];
  volatile sig_atomic_t state;
};

// Room for every file a plan can hold, whatever its size.
constexpr std::size_t kMaxEntries = 256;
Entry entries[kMaxEntries];
volatile sig_atomic_t entryCount = 0;
volatile sig_atomic_t committed = 0;
const InputFile* input = nullptr;
bool exclusive = false;

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kHandledCount = sizeof kHandled / sizeof kHandled[0];
struct sigaction previous[kHandledCount];
struct sigaction previousFileSize;
sigset_t callerMask;   // as the run found it
sigset_t blockedMask;  // that and the handled signals

void Block() { sigprocmask(SIG_SETMASK, &blockedMask, nullptr); }
void Unblock() { sigprocmask(SIG_SETMASK, &callerMask, nullptr); }

// Takes the run back, newest first, with async-signal-safe calls only. Once
// the run is complete, only the old files still under temporary names go.
void Undo() {
  for (auto i = static_cast<std::size_t>(entryCount); i-- > 0;) {
    Entry& entry = entries[i];
    switch (entry.state) {
      case kFresh:
        if (committed == 0) {
          unlinkat(folder, entry.name, 0);
        }
        break;
      case kStaged:
        unlinkat(folder, entry.temporary, 0);
        break;
      case kSwapped:
        if (committed == 0) {
          renameat2(folder, entry.temporary, folder, entry.name,
                    RENAME_EXCHANGE);
        }
        unlinkat(folder, entry.temporary, 0);
        break;
      default:
        break;
    }
    entry.state = kUnused;
  }
  entryCount = 0;
}

extern "C" void OnSignal(int signal) {
  Undo();
  // Then end as that signal, as the shell expects.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

int WriteAll(int out, const unsigned char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = write(out, data + done, length - done);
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

int CreateExclusive(const char* name) {
  int out = -1;
  do {
    out = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (out < 0 && errno == EINTR);
  return out;
}

// A temporary beside `entry`'s name that no user's file and no output name
// can be: NAME.melsep-PID, then -1, -2, ... should that exist.
int CreateTemporary(Entry& entry) {
  const long pid = static_cast<long>(getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (attempt == 0) {
      std::snprintf(entry.temporary, sizeof entry.temporary, "%s.melsep-%ld",
                    entry.name, pid);
    } else {
      std::snprintf(entry.temporary, sizeof entry.temporary, "%s.melsep-%ld-%d",
                    entry.name, pid, attempt);
    }
    const int out = CreateExclusive(entry.temporary);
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
  committed = 0;
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : kHandled) {
    sigaddset(&handled, signal);
  }
  sigprocmask(SIG_BLOCK, &handled, &callerMask);
  sigprocmask(SIG_SETMASK, nullptr, &blockedMask);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_mask = handled;
  for (std::size_t i = 0; i < kHandledCount; ++i) {
    sigaction(kHandled[i], &action, &previous[i]);
    // What the caller chose to ignore (nohup, a background job) stays so.
    if (previous[i].sa_handler == SIG_IGN) {
      sigaction(kHandled[i], &previous[i], nullptr);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previousFileSize);
}

int StageFile(const char* name, const unsigned char* data, std::size_t length) {
  if (static_cast<std::size_t>(entryCount) >= kMaxEntries ||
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
    if (input != nullptr && input->IsFileAt(folder, name)) {
      return kIsInput;
    }
    out = CreateTemporary(entry);
    if (out < 0) {
      return errno;
    }
    entry.state = kStaged;
  }
  entryCount = entryCount + 1;
  // Writing is where a run waits, so that is where a signal may land.
  Unblock();
  int error = WriteAll(out, data, length);
  if (close(out) != 0 && error == 0 && errno != EINTR) {
    error = errno;
  }
  Block();
  return error;
}

int CommitOutput(const char** failed) {
  const auto count = static_cast<std::size_t>(entryCount);
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = entries[i];
    if (entry.state != kStaged) {
      continue;
    }
    // An exchange keeps the old file, under the temporary's name, until
    // every name holds its new one.
    if (renameat2(folder, entry.temporary, folder, entry.name,
                  RENAME_EXCHANGE) == 0) {
      entry.state = kSwapped;
      continue;
    }
    // A file system without exchanges (or a name gone meanwhile) gets a
    // plain rename, which cannot be taken back.
    if ((errno == EINVAL || errno == ENOSYS || errno == ENOENT) &&
        renameat(folder, entry.temporary, folder, entry.name) == 0) {
      entry.state = kReplaced;
      continue;
    }
    *failed = entry.name;
    return errno;
  }
  committed = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].state == kSwapped) {
      unlinkat(folder, entries[i].temporary, 0);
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
  sigaction(SIGXFSZ, &previousFileSize, nullptr);
  Unblock();
}
