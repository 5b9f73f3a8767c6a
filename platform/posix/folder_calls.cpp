// The output's system calls on POSIX systems. The exchange is Linux's
// renameat2(RENAME_EXCHANGE) or macOS's renamex_np(RENAME_SWAP); elsewhere
// (and in a build with MELSEP_NO_EXCHANGE, which tests the fallback) there
// is none.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <stdio.h>
#include <sys/random.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "error_codes.h"
#include "folder_calls.h"
#include "posix/retry.h"
#include "posix/status.h"

#if defined(__linux__) && !defined(__GLIBC__)
// musl (1.2.3, Debian 12's) wraps neither call: the kernel's own, by number.
#include <sys/syscall.h>
#undef getdents64
namespace {
ssize_t getdents64(int opened, void* buffer, std::size_t size) {
  return syscall(SYS_getdents64, opened, buffer, size);
}
#if !defined(RENAME_NOREPLACE)
constexpr unsigned RENAME_NOREPLACE = 1U << 0U;
constexpr unsigned RENAME_EXCHANGE = 1U << 1U;
int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
              unsigned flags) {
  return static_cast<int>(
      syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}
#endif
}  // namespace
#endif

namespace {

// Each thread's own: a batch's workers each write a folder of their own.
thread_local int folder = AT_FDCWD;

int Result(int status) { return status == 0 ? 0 : errno; }

std::size_t RootLength(const char* path) { return path[0] == '/' ? 1 : 0; }

int CheckFolderName(const char* /*path*/) { return 0; }

// Readable, so that it can be flushed and locked; where only write and
// search permission are given, a path descriptor does all the rest.
int OpenDirectory(int parent, const char* name, int flags) {
  int opened = OpenedWaiting([&] {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
  });
#ifdef O_PATH
  if (opened < 0 && errno == EACCES) {
    opened = OpenedWaiting([&] {
      return openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
    });
  }
#endif
  return opened;
}

int OpenFolder(const char* path, FolderCalls::Handle* handle) {
  const int opened = OpenDirectory(AT_FDCWD, path != nullptr ? path : ".", 0);
  *handle = opened;
  return opened < 0 ? errno : 0;
}

[[gnu::cold]] int OpenSubfolder(FolderCalls::Handle parent, const char* name,
                                bool follow, FolderCalls::Handle* handle) {
  const int opened =
      OpenDirectory(static_cast<int>(parent), name, follow ? 0 : O_NOFOLLOW);
  *handle = opened;
  if (opened >= 0) {
    return 0;
  }
  const int error = errno;
  struct stat status {};
  return (error == ENOTDIR || error == ELOOP) &&
                 fstatat(static_cast<int>(parent), name, &status,
                         AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(status.st_mode)
             ? kIsLink
             : error;
}

[[gnu::cold]] int MakeFolder(FolderCalls::Handle parent, const char* name) {
  return Result(mkdirat(static_cast<int>(parent), name, 0777));
}

[[gnu::cold]] int RemoveFolder(FolderCalls::Handle parent, const char* name) {
  return Result(unlinkat(static_cast<int>(parent), name, AT_REMOVEDIR));
}

void CloseFolder(FolderCalls::Handle handle) {
  if (handle >= 0) {
    CloseTold(static_cast<int>(handle));
  }
}

void UseFolder(FolderCalls::Handle handle) {
  folder = static_cast<int>(handle);
}

int LockFolder(FolderCalls::Handle handle) {
  return Result(flock(static_cast<int>(handle), LOCK_EX));
}

int Create(const char* name, std::uint32_t mode, FolderCalls::Handle* file) {
  // Not waited for here: a transaction first gives up the files it holds.
  const int out = Retried([&] {
    return openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(mode & 0777));
  });
  *file = out;
  return out < 0 ? errno : 0;
}

int Write(FolderCalls::Handle file, const unsigned char* data,
          std::size_t length, std::size_t* written) {
  const ssize_t put = write(static_cast<int>(file), data, length);
  *written = put > 0 ? static_cast<std::size_t>(put) : 0;
  return put < 0 ? errno : 0;
}

[[gnu::cold]] int Flush(FolderCalls::Handle file) {
#if defined(__APPLE__)
  // fsync leaves the bytes in the drive's cache on macOS.
  if (fcntl(static_cast<int>(file), F_FULLFSYNC) == 0) {
    return 0;
  }
#endif
  return Result(fsync(static_cast<int>(file)));
}

int Close(FolderCalls::Handle file) {
  // After EINTR the descriptor is closed all the same.
  const int status = CloseTold(static_cast<int>(file));
  return status != 0 && errno != EINTR ? errno : 0;
}

int IdentityOf(FolderCalls::Handle file, FileIdentity* identity) {
  struct stat status {};
  if (fstat(static_cast<int>(file), &status) != 0) {
    return errno;
  }
  *identity = {static_cast<std::uint64_t>(status.st_dev),
               static_cast<std::uint64_t>(status.st_ino)};
  return 0;
}

// Whether this process could give a file it makes in the folder the owner
// and group of `status`, as fchown would let it: root can; anyone else
// keeps their own user, and gives a group they are in. (A capability
// that lets another user do so goes unseen here; the put itself tries.)
[[gnu::cold]] bool MayGiveOwner(const struct stat& status) {
  if (geteuid() == 0) {
    return true;
  }
  if (status.st_uid != geteuid()) {
    return false;
  }
  if (status.st_gid == getegid()) {
    return true;
  }
  struct stat here {};
  if (fstat(folder, &here) == 0 && (here.st_mode & S_ISGID) != 0 &&
      here.st_gid == status.st_gid) {
    return true;  // a new file takes the folder's group
  }
  gid_t groups[256];
  const int count =
      getgroups(static_cast<int>(sizeof groups / sizeof groups[0]), groups);
  for (int k = 0; k < count; ++k) {
    if (groups[k] == status.st_gid) {
      return true;
    }
  }
  return false;
}

[[gnu::cold]] int TakeAccess(const char* name, FolderCalls::Handle file,
                             bool checkOnly) {
  if (checkOnly && faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return errno;
  }
  struct stat status {};
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return checkOnly && errno == ENOENT ? 0 : errno;
  }
  if (S_ISLNK(status.st_mode)) {
    return kIsLink;
  }
  if (!S_ISREG(status.st_mode)) {
    return kNotRegular;
  }
  // As the process's user and groups, not as whoever started it.
  if (faccessat(folder, name, W_OK, AT_EACCESS) != 0) {
    return errno;
  }
  if (checkOnly) {
    return MayGiveOwner(status) ? 0 : kOwnerNotKept;
  }
  // The owner first: giving one clears the set-ID bits that the mode then
  // gives back. Only where it differs, as some file systems refuse even
  // the owner a file has.
  const int descriptor = static_cast<int>(file);
  struct stat made {};
  if (fstat(descriptor, &made) != 0) {
    return errno;
  }
  if ((made.st_uid != status.st_uid || made.st_gid != status.st_gid) &&
      fchown(descriptor, status.st_uid, status.st_gid) != 0) {
    return errno == EPERM ? kOwnerNotKept : errno;
  }
  return fchmod(descriptor, status.st_mode & 07777) != 0 ? errno : 0;
}

[[gnu::cold]] int StatusOf(const char* name, FileStatus* status) {
  struct stat stated {};
  if (fstatat(folder, name, &stated, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  *status = StatusOfStat(stated);
  return 0;
}

[[gnu::cold]] int Look(const char* name, bool follow, NameKind* kind,
                       FileIdentity* identity) {
  struct stat status {};
  if (fstatat(folder, name, &status, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    *kind = NameKind::kMissing;
    return errno == ENOENT ? 0 : errno;
  }
  *kind = S_ISDIR(status.st_mode) ? NameKind::kFolder : NameKind::kOther;
  *identity = {static_cast<std::uint64_t>(status.st_dev),
               static_cast<std::uint64_t>(status.st_ino)};
  return 0;
}

[[gnu::cold]] int Exchange(const char* first, const char* second) {
#if defined(MELSEP_NO_EXCHANGE)
  static_cast<void>(first);
  static_cast<void>(second);
  return ENOSYS;
#elif defined(__linux__)
  return Result(renameat2(folder, first, folder, second, RENAME_EXCHANGE));
#elif defined(__APPLE__)
  return Result(renameatx_np(folder, first, folder, second, RENAME_SWAP));
#else
  (void)first;
  (void)second;
  return ENOSYS;
#endif
}

[[gnu::cold]] int Rename(const char* from, const char* to) {
  return Result(renameat(folder, from, folder, to));
}

[[gnu::cold]] int Link(const char* existing, const char* link) {
  return Result(linkat(folder, existing, folder, link, 0));
}

[[gnu::cold]] int Remove(const char* name) {
  return Result(unlinkat(folder, name, 0));
}

[[gnu::cold]] int RenameNoReplace(const char* from, const char* to) {
#if defined(__linux__)
  return Result(renameat2(folder, from, folder, to, RENAME_NOREPLACE));
#elif defined(__APPLE__)
  return Result(renameatx_np(folder, from, folder, to, RENAME_EXCL));
#else
  (void)from;
  (void)to;
  return ENOSYS;
#endif
}

[[gnu::cold]] int FlushFolder(FolderCalls::Handle handle) {
  return Result(fsync(static_cast<int>(handle)));
}

[[gnu::cold]] void Random(unsigned char* out, std::size_t length) {
  if (getentropy(out, length) != 0) {
    // The counter and the PID still tell the names apart.
    for (std::size_t i = 0; i < length; ++i) {
      out[i] = 0;
    }
  }
}

[[gnu::cold]] unsigned long ProcessId() {
  return static_cast<unsigned long>(getpid());
}

// The name of an entry of the user or group database, or its number: the
// reentrant lookups, into the stack, as the others keep static buffers
// that a batch's threads would share.
template <class Entry, class Id, class Lookup>
[[gnu::cold]] void NameOf(Id id, Lookup lookup, char* const Entry::*name,
                          char* out, std::size_t capacity) {
  char buffer[4096];
  Entry entry{};
  Entry* found = nullptr;
  if (lookup(id, &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    std::snprintf(out, capacity, "%s", found->*name);
  } else {
    std::snprintf(out, capacity, "%lu", static_cast<unsigned long>(id));
  }
}

[[gnu::cold]] void OwnerName(std::uint32_t owner, std::uint32_t group,
                             char* out, std::size_t capacity) {
  char user[64];
  char team[64];
  NameOf<struct passwd>(static_cast<uid_t>(owner), getpwuid_r, &passwd::pw_name,
                        user, sizeof user);
  NameOf<struct group>(static_cast<gid_t>(group), getgrgid_r, &group::gr_name,
                       team, sizeof team);
  std::snprintf(out, capacity, "%s:%s", user, team);
}

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kHandledCount = sizeof kHandled / sizeof kHandled[0];
struct sigaction previous[kHandledCount];

// The handler only notes the signal; the run looks after every step and
// takes itself back in its own time, so no state is ever half changed.
// Without SA_RESTART a write the signal lands in returns at once. Any
// thread may take the signal, and every one looks.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may store it");

extern "C" void OnSignal(int signal) {
  caught.store(signal, std::memory_order_relaxed);
}

void CatchSignals() {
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

int Caught() { return caught.load(std::memory_order_relaxed); }

void ReleaseSignals() {
  for (std::size_t i = 0; i < kHandledCount; ++i) {
    sigaction(kHandled[i], &previous[i], nullptr);
  }
  // A signal that came in ends the process now, as that signal, as the
  // shell expects; but a closed pipe, which the write it failed tells of
  // (EPIPE), so that files that stand are said to stand.
  if (Caught() != 0 && Caught() != SIGPIPE) {
    raise(Caught());
  }
}

// Hands `visit` each name of the open folder `opened` with its d_type
// (DT_UNKNOWN where the file system does not say), and closes it.
template <class Visit>
int EachName(int opened, Visit visit) {
#if defined(__linux__)
  // Straight from the kernel, into the stack: no DIR to allocate.
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t got = getdents64(opened, buffer, sizeof buffer);
    if (got <= 0) {
      const int error = got < 0 ? errno : 0;
      CloseTold(opened);
      return error;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      visit(entry->d_name, entry->d_type);
      at += entry->d_reclen;
    }
  }
#else
  DIR* const listing = fdopendir(opened);
  if (listing == nullptr) {
    const int error = errno;
    CloseTold(opened);
    return error;
  }
  errno = 0;
  for (const dirent* entry = nullptr; (entry = readdir(listing)) != nullptr;) {
    visit(entry->d_name, entry->d_type);
  }
  const int error = errno;
  closedir(listing);
  DescriptorClosed();
  return error;
#endif
}

int ListNames(const char* prefix,
              void (*visit)(const char* name, void* context), void* context) {
  // "." of a path descriptor gives one that can be read, where allowed.
  const int opened = OpenedWaiting(
      [&] { return openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (opened < 0) {
    return errno;
  }
  const std::size_t length = std::strlen(prefix);
  return EachName(opened, [&](const char* name, unsigned char /*type*/) {
    if (std::strncmp(name, prefix, length) == 0) {
      visit(name, context);
    }
  });
}

EntryKind KindOf(const struct stat& status) {
  return S_ISDIR(status.st_mode)   ? EntryKind::kFolder
         : S_ISREG(status.st_mode) ? EntryKind::kFile
                                   : EntryKind::kOther;
}

int ListFolder(const char* path,
               void (*visit)(const char* name, EntryKind kind, void* context),
               void* context) {
  const int opened = OpenedWaiting(
      [&] { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (opened < 0) {
    return errno;
  }
  // Only names that the type does not settle cost a look: a link, to see
  // whether it leads to a file, and any name where the file system gives
  // no types.
  return EachName(opened, [&](const char* name, unsigned char type) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      return;
    }
    EntryKind kind = type == DT_DIR   ? EntryKind::kFolder
                     : type == DT_REG ? EntryKind::kFile
                                      : EntryKind::kOther;
    struct stat status {};
    if (type == DT_UNKNOWN) {
      kind = fstatat(opened, name, &status, AT_SYMLINK_NOFOLLOW) != 0
                 ? EntryKind::kOther
                 : KindOf(status);
      if (S_ISLNK(status.st_mode)) {
        type = DT_LNK;
      }
    }
    // A link is followed to a file only, never into a folder.
    if (type == DT_LNK) {
      kind = fstatat(opened, name, &status, 0) == 0 &&
                     KindOf(status) == EntryKind::kFile
                 ? EntryKind::kFile
                 : EntryKind::kOther;
    }
    visit(name, kind, context);
  });
}

int KindOfPath(const char* path, EntryKind* kind) {
  struct stat status {};
  if (stat(path, &status) != 0) {
    return errno;
  }
  *kind = KindOf(status);
  return 0;
}

}  // namespace

bool RunSignalCaught() { return Caught() != 0; }

// At most 32 fresh files held open until the commit, far below any
// descriptor limit.
const FolderCalls kSystemFolderCalls = MELSEP_FOLDER_CALLS(32);
