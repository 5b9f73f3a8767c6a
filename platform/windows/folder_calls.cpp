// The output's system calls through Win32. Windows has no exchange of two
// names, so an old file steps aside to its backup name, and the new one
// takes its place; moves go through to the disk before they return.
// Ctrl-C and Ctrl-Break are only noted by their handler, which Windows
// runs on a thread of its own.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "error_codes.h"
#include "folder_calls.h"
#include "windows/win32.h"
// After windows.h, which it needs.
#include <bcrypt.h>

namespace {

wchar_t folder[win32::kPathCapacity];  // with its separator; empty for "."
std::size_t folderLength = 0;
wchar_t first[win32::kPathCapacity];
wchar_t second[win32::kPathCapacity];

HANDLE Native(FolderCalls::Handle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

int LastError() { return win32::ErrnoOf(GetLastError()); }

// `name` (UTF-8) inside the folder, in `out`; empty when it cannot be.
const wchar_t* InFolder(const char* name, wchar_t* out) {
  std::memcpy(out, folder, folderLength * sizeof(wchar_t));
  if (!win32::Widen(name, out + folderLength,
                    win32::kPathCapacity - folderLength)) {
    out[0] = L'\0';
  }
  return out;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The end of "\\server\share\" from the server's first character on.
std::size_t AfterShare(const char* path, std::size_t at) {
  for (int parts = 0; parts < 2 && path[at] != '\0'; ++at) {
    if (IsSeparator(path[at])) {
      ++parts;
    }
  }
  return at;
}

std::size_t RootLength(const char* path) {
  const auto drive = [&](std::size_t at) {
    return path[at] != '\0' && path[at + 1] == ':'
               ? at + (IsSeparator(path[at + 2]) ? 3 : 2)
               : at;
  };
  if (std::strncmp(path, "\\\\?\\", 4) == 0) {
    if (std::strncmp(path + 4, "UNC\\", 4) == 0) {
      return AfterShare(path, 8);
    }
    return drive(4);
  }
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    return AfterShare(path, 2);
  }
  if (IsSeparator(path[0])) {
    return 1;
  }
  return drive(0);
}

int CheckFolderName(const char* path) {
  // A \\?\ path reaches the file system exactly as it is written.
  if (std::strncmp(path, "\\\\?\\", 4) == 0) {
    return 0;
  }
  const char* part = path + RootLength(path);
  while (*part != '\0') {
    std::size_t length = 0;
    while (part[length] != '\0' && !IsSeparator(part[length])) {
      ++length;
    }
    const bool dots = (length == 1 && part[0] == '.') ||
                      (length == 2 && part[0] == '.' && part[1] == '.');
    if (length > 0 && !dots &&
        (part[length - 1] == ' ' || part[length - 1] == '.')) {
      return kTrailingDot;
    }
    if (win32::IsDeviceName(part, length)) {
      return kDeviceName;
    }
    part += length;
    while (IsSeparator(*part)) {
      ++part;
    }
  }
  return 0;
}

// A folder handle numbers one of these, from 1: its path, with its
// separator, in a pool that empties when the last is closed.
struct OpenedFolder {
  std::size_t at;
  std::size_t length;
  HANDLE lock;  // a mutex named after the folder, or nullptr
  bool used;
};
constexpr std::size_t kFolders = 4096;
OpenedFolder openedFolders[kFolders];
std::size_t openedCount = 0;
wchar_t pool[std::size_t{1} << 20U];
std::size_t poolUsed = 0;

OpenedFolder* FolderOf(FolderCalls::Handle handle) {
  const auto index = static_cast<std::size_t>(handle);
  return handle > 0 && index <= kFolders && openedFolders[index - 1].used
             ? &openedFolders[index - 1]
             : nullptr;
}

// `name` (UTF-8, nullptr for none) inside folder `parent`'s path, in `out`;
// false when it does not fit.
bool Inside(FolderCalls::Handle parent, const char* name, wchar_t* out) {
  const OpenedFolder* in = FolderOf(parent);
  if (in == nullptr) {
    return false;
  }
  std::memcpy(out, pool + in->at, in->length * sizeof(wchar_t));
  out[in->length] = L'\0';
  return name == nullptr || win32::Widen(name, out + in->length,
                                         win32::kPathCapacity - in->length);
}

// Takes the folder at `path` (a wide path) as a handle.
int Opened(const wchar_t* path, FolderCalls::Handle* handle) {
  std::size_t length = wcslen(path);
  const bool separated =
      length > 0 && (path[length - 1] == L'\\' || path[length - 1] == L'/');
  std::size_t slot = 0;
  while (slot < kFolders && openedFolders[slot].used) {
    ++slot;
  }
  if (slot == kFolders ||
      poolUsed + length + 2 > sizeof pool / sizeof pool[0]) {
    return EMFILE;
  }
  std::memcpy(pool + poolUsed, path, length * sizeof(wchar_t));
  if (!separated) {
    pool[poolUsed + length++] = L'\\';
  }
  openedFolders[slot] = {poolUsed, length, nullptr, true};
  poolUsed += length;
  ++openedCount;
  *handle = static_cast<FolderCalls::Handle>(slot + 1);
  return 0;
}

// What is at `path`: a folder (0), or why not.
int FolderAt(const wchar_t* path, bool follow) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return LastError();
  }
  if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return kIsLink;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

int OpenFolder(const char* path, FolderCalls::Handle* handle) {
  if (path == nullptr) {
    return Opened(L".\\", handle);
  }
  if (!win32::Widen(path, first, win32::kPathCapacity - 2)) {
    return ENOENT;
  }
  const int error = FolderAt(first, true);
  return error != 0 ? error : Opened(first, handle);
}

int OpenSubfolder(FolderCalls::Handle parent, const char* name, bool follow,
                  FolderCalls::Handle* handle) {
  if (!Inside(parent, name, first)) {
    return ENAMETOOLONG;
  }
  const int error = FolderAt(first, follow);
  return error != 0 ? error : Opened(first, handle);
}

int MakeFolder(FolderCalls::Handle parent, const char* name) {
  if (!Inside(parent, name, first)) {
    return ENAMETOOLONG;
  }
  if (CreateDirectoryW(first, nullptr) != 0) {
    return 0;
  }
  return GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : LastError();
}

int RemoveFolder(FolderCalls::Handle parent, const char* name) {
  if (!Inside(parent, name, first)) {
    return ENAMETOOLONG;
  }
  return RemoveDirectoryW(first) != 0 ? 0 : LastError();
}

void CloseFolder(FolderCalls::Handle handle) {
  OpenedFolder* closing = FolderOf(handle);
  if (closing == nullptr) {
    return;
  }
  if (closing->lock != nullptr) {
    ReleaseMutex(closing->lock);
    CloseHandle(closing->lock);
  }
  *closing = OpenedFolder{};
  if (--openedCount == 0) {
    poolUsed = 0;
  }
}

void UseFolder(FolderCalls::Handle handle) {
  folderLength = 0;
  folder[0] = L'\0';
  if (Inside(handle, nullptr, folder)) {
    folderLength = wcslen(folder);
  }
}

int Caught();
// What is at `path`, as Look tells of a name.
int LookAt(const wchar_t* path, bool follow, NameKind* kind,
           FileIdentity* identity);

// Windows has no lock on a folder that another process's lock call waits
// for; a mutex named after the folder's volume and number is one, and the
// system gives it up with the process.
int LockFolder(FolderCalls::Handle handle) {
  OpenedFolder* locking = FolderOf(handle);
  if (locking == nullptr || !Inside(handle, nullptr, first)) {
    return EBADF;
  }
  NameKind kind = NameKind::kMissing;
  FileIdentity identity{};
  if (LookAt(first, true, &kind, &identity) != 0 || kind != NameKind::kFolder) {
    return 0;  // it cannot be told apart: it goes unlocked
  }
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0],
                L"Local\\melsep-%016llx-%016llx",
                static_cast<unsigned long long>(identity.device),
                static_cast<unsigned long long>(identity.file));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    return 0;
  }
  // In steps, so that Ctrl-C can end the wait.
  for (;;) {
    const DWORD waited = WaitForSingleObject(mutex, 100);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      locking->lock = mutex;
      return 0;
    }
    if (waited != WAIT_TIMEOUT || Caught() != 0) {
      const int error = Caught() != 0 ? kInterrupted : LastError();
      CloseHandle(mutex);
      return error;
    }
  }
}

// Each move has gone through to the disk already.
int FlushFolder(FolderCalls::Handle /*handle*/) { return 0; }

// Windows refuses for a moment to open, replace or remove a file that
// another process holds open or is removing (a run beside this one, a
// virus scanner). Such a call is tried again a few times, then fails.
template <class Call>
bool Patiently(Call call) {
  for (DWORD wait = 1;; ++wait) {
    if (call()) {
      return true;
    }
    const DWORD code = GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) ||
        wait > 10) {
      return false;
    }
    Sleep(wait);
    SetLastError(code);
  }
}

// Shared for deleting, as a POSIX file is: a run beside this one that puts
// its own file in this name's place can remove this one while it is open.
int Create(const char* name, std::uint32_t /*mode*/,
           FolderCalls::Handle* file) {
  const wchar_t* path = InFolder(name, first);
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (!Patiently([&] {
        opened = CreateFileW(path, GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return opened != INVALID_HANDLE_VALUE;
      })) {
    return GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : LastError();
  }
  *file = reinterpret_cast<FolderCalls::Handle>(opened);
  return 0;
}

int Write(FolderCalls::Handle file, const unsigned char* data,
          std::size_t length, std::size_t* written) {
  const DWORD ask =
      length > 0x40000000 ? DWORD{0x40000000} : static_cast<DWORD>(length);
  DWORD put = 0;
  const BOOL wrote = WriteFile(Native(file), data, ask, &put, nullptr);
  *written = put;
  return wrote != 0 ? 0 : LastError();
}

int Flush(FolderCalls::Handle file) {
  return FlushFileBuffers(Native(file)) != 0 ? 0 : LastError();
}

int Close(FolderCalls::Handle file) {
  return CloseHandle(Native(file)) != 0 ? 0 : LastError();
}

int IdentityOf(FolderCalls::Handle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(Native(file), &information) == 0) {
    return LastError();
  }
  *identity = {information.dwVolumeSerialNumber,
               (std::uint64_t{information.nFileIndexHigh} << 32U) |
                   information.nFileIndexLow};
  return 0;
}

int LookAt(const wchar_t* path, bool follow, NameKind* kind,
           FileIdentity* identity) {
  *kind = NameKind::kMissing;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                      (follow ? DWORD{0} : DWORD{FILE_FLAG_OPEN_REPARSE_POINT});
  HANDLE named = INVALID_HANDLE_VALUE;
  if (!Patiently([&] {
        named =
            CreateFileW(path, FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, flags, nullptr);
        return named != INVALID_HANDLE_VALUE;
      })) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
               ? 0
               : win32::ErrnoOf(code);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const BOOL known = GetFileInformationByHandle(named, &information);
  const int error = known != 0 ? 0 : LastError();
  CloseHandle(named);
  if (error != 0) {
    return error;
  }
  *kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
              ? NameKind::kFolder
              : NameKind::kOther;
  *identity = {information.dwVolumeSerialNumber,
               (std::uint64_t{information.nFileIndexHigh} << 32U) |
                   information.nFileIndexLow};
  return 0;
}

int Look(const char* name, bool follow, NameKind* kind,
         FileIdentity* identity) {
  return LookAt(InFolder(name, first), follow, kind, identity);
}

int StatusOf(const char* name, FileStatus* status) {
  const wchar_t* path = InFolder(name, first);
  HANDLE named = INVALID_HANDLE_VALUE;
  if (!Patiently([&] {
        named = CreateFileW(
            path, FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return named != INVALID_HANDLE_VALUE;
      })) {
    return LastError();
  }
  const int error = win32::StatusOfHandle(named, status);
  CloseHandle(named);
  return error;
}

// Windows keeps no permission bits: the read-only attribute is what a
// user protects a file with, and a file has it anew from its creation.
// Nor an owner that a program gives a file: a new one is its maker's, as
// a copy's is.
int TakeAccess(const char* name, FolderCalls::Handle /*file*/, bool checkOnly) {
  const DWORD attributes = GetFileAttributesW(InFolder(name, first));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const int error = LastError();
    return checkOnly && error == ENOENT ? 0 : error;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return kIsLink;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return kNotRegular;
  }
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? EACCES : 0;
}

int Exchange(const char* /*first*/, const char* /*second*/) { return ENOSYS; }

int Rename(const char* from, const char* to) {
  const wchar_t* source = InFolder(from, first);
  const wchar_t* target = InFolder(to, second);
  return Patiently([&] {
    return MoveFileExW(source, target,
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  })
             ? 0
             : LastError();
}

// No second link: a read-only old file could then not be replaced, where
// moving it aside works for every file.
int Link(const char* /*existing*/, const char* /*link*/) { return ENOTSUP; }

int Remove(const char* name) {
  const wchar_t* path = InFolder(name, first);
  // A read-only file (an old one, say) is removed all the same.
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  return Patiently([&] { return DeleteFileW(path) != 0; }) ? 0 : LastError();
}

int RenameNoReplace(const char* from, const char* to) {
  const wchar_t* source = InFolder(from, first);
  const wchar_t* target = InFolder(to, second);
  if (Patiently([&] {
        return MoveFileExW(source, target, MOVEFILE_WRITE_THROUGH) != 0;
      })) {
    return 0;
  }
  const DWORD code = GetLastError();
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
             ? EEXIST
             : win32::ErrnoOf(code);
}

void Random(unsigned char* out, std::size_t length) {
  if (BCryptGenRandom(nullptr, out, static_cast<ULONG>(length),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    // The counter and the process still tell the names apart.
    std::memset(out, 0, length);
  }
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

// Never asked: TakeAccess gives no owner.
void OwnerName(std::uint32_t owner, std::uint32_t group, char* out,
               std::size_t capacity) {
  std::snprintf(out, capacity, "%lu:%lu", static_cast<unsigned long>(owner),
                static_cast<unsigned long>(group));
}

volatile LONG caught = 0;

BOOL WINAPI OnControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    InterlockedExchange(&caught, 1);
    return TRUE;
  }
  return FALSE;
}

void CatchSignals() {
  InterlockedExchange(&caught, 0);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

int Caught() { return InterlockedCompareExchange(&caught, 0, 0); }

void ReleaseSignals() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  // A Ctrl-C that came in ends the process now, with the status Windows
  // gives a process that Ctrl-C ends.
  if (Caught() != 0) {
    ExitProcess(0xC000013AU);
  }
}

// Hands `visit` each name that `pattern` matches, in UTF-8, with its
// attributes.
template <class Visit>
int EachFound(const wchar_t* pattern, Visit visit) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : LastError();
  }
  static char name[4 * MAX_PATH];
  do {
    if (WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name, sizeof name,
                            nullptr, nullptr) > 0) {
      visit(name, found.dwFileAttributes);
    }
  } while (FindNextFileW(search, &found) != 0);
  const DWORD code = GetLastError();
  FindClose(search);
  return code == ERROR_NO_MORE_FILES ? 0 : win32::ErrnoOf(code);
}

int ListNames(const char* prefix,
              void (*visit)(const char* name, void* context), void* context) {
  char pattern[64];
  const std::size_t length = std::strlen(prefix);
  if (length + 2 > sizeof pattern) {
    return EINVAL;
  }
  std::memcpy(pattern, prefix, length);
  pattern[length] = '*';
  pattern[length + 1] = '\0';
  return EachFound(
      InFolder(pattern, first),
      [&](const char* name, DWORD /*attributes*/) { visit(name, context); });
}

int ListFolder(const char* path,
               void (*visit)(const char* name, EntryKind kind, void* context),
               void* context) {
  static char pattern[win32::kPathCapacity];
  const std::size_t length = std::strlen(path);
  if (length + 3 > sizeof pattern) {
    return ENAMETOOLONG;
  }
  std::memcpy(pattern, path, length);
  const bool separated =
      length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/');
  std::memcpy(pattern + length, separated ? "*" : "\\*", separated ? 2 : 3);
  static wchar_t wide[win32::kPathCapacity];
  if (!win32::Widen(pattern, wide, win32::kPathCapacity)) {
    return EINVAL;
  }
  return EachFound(wide, [&](const char* name, DWORD attributes) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      return;
    }
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A junction or a link to a folder is not followed.
    visit(name,
          isFolder ? (link ? EntryKind::kOther : EntryKind::kFolder)
                   : EntryKind::kFile,
          context);
  });
}

int KindOfPath(const char* path, EntryKind* kind) {
  static wchar_t wide[win32::kPathCapacity];
  if (!win32::Widen(path, wide, win32::kPathCapacity)) {
    return EINVAL;
  }
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return LastError();
  }
  *kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder
                                                       : EntryKind::kFile;
  return 0;
}

}  // namespace

// No fresh file held open: an open file cannot be replaced.
const FolderCalls kSystemFolderCalls = MELSEP_FOLDER_CALLS(0);
