// The output folder through Win32 calls. Fresh names are created with
// CREATE_NEW; a name that exists keeps its file until the run is complete:
// the new one is written as NAME.melsep-PID, and at the commit the old file
// steps aside (NAME.melsep-PID.old) for it, so that a failure can put every
// old file back. Ctrl-C and Ctrl-Break are only noted by their handler,
// which Windows runs on a thread of its own; the run looks after each step.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output_folder.h"
#include "windows/win32.h"

namespace {

wchar_t folder[win32::kPathCapacity];  // with its separator; empty for "."
std::size_t folderLength = 0;
wchar_t first[win32::kPathCapacity];
wchar_t second[win32::kPathCapacity];

// `name` (UTF-8) inside the folder, in `out`.
const wchar_t* InFolder(const char* name, wchar_t* out) {
  std::memcpy(out, folder, folderLength * sizeof(wchar_t));
  if (!win32::Widen(name, out + folderLength,
                    win32::kPathCapacity - folderLength)) {
    out[folderLength] = L'\0';
  }
  return out;
}

bool IsFolder(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Like mkdir -p: each missing component in turn.
int MakeFolders(wchar_t* path) {
  for (wchar_t* p = path + 1;; ++p) {
    if (*p != L'/' && *p != L'\\' && *p != L'\0') {
      continue;
    }
    const wchar_t kept = *p;
    *p = L'\0';
    // "C:" names no folder to make.
    const bool drive = p - path == 2 && path[1] == L':';
    int error = 0;
    if (!drive && CreateDirectoryW(path, nullptr) == 0) {
      // What stands in the way of a folder is no folder.
      error = GetLastError() != ERROR_ALREADY_EXISTS
                  ? win32::ErrnoOf(GetLastError())
              : IsFolder(path) ? 0
                               : ENOTDIR;
    }
    if (error != 0) {
      *p = kept;
      return error;
    }
    *p = kept;
    if (kept == L'\0') {
      return 0;
    }
  }
}

enum State : std::uint8_t {
  kUnused,
  kFresh,     // created under its own name
  kStaged,    // written as the temporary
  kAside,     // the old file has stepped aside; the name is empty
  kSwapped,   // the new file has the name, the old one is aside
  kReplaced,  // in place for good
};

struct Entry {
  char name[8];
  std::uint8_t attempt;
  State state;
};

constexpr std::size_t kMaxEntries = 161;
Entry entries[kMaxEntries];
std::size_t entryCount = 0;
bool committed = false;
const InputFile* input = nullptr;
bool exclusive = false;
volatile LONG caught = 0;

BOOL WINAPI OnControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    InterlockedExchange(&caught, 1);
    return TRUE;
  }
  return FALSE;
}

bool Caught() { return InterlockedCompareExchange(&caught, 0, 0) != 0; }

// The temporary's name, and the old file's while it stands aside.
const wchar_t* Temporary(const Entry& entry, bool old, wchar_t* out) {
  char name[64];
  const unsigned long pid = GetCurrentProcessId();
  if (entry.attempt == 0) {
    std::snprintf(name, sizeof name, "%.7s.melsep-%lu%s", entry.name, pid,
                  old ? ".old" : "");
  } else {
    std::snprintf(name, sizeof name, "%.7s.melsep-%lu-%d%s", entry.name, pid,
                  entry.attempt, old ? ".old" : "");
  }
  return InFolder(name, out);
}

void Remove(const wchar_t* path) {
  // A read-only file (an old one, say) is removed all the same.
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path);
}

void Undo() {
  for (std::size_t i = entryCount; i-- > 0;) {
    Entry& entry = entries[i];
    const wchar_t* name = InFolder(entry.name, first);
    switch (entry.state) {
      case kFresh:
        if (!committed) {
          Remove(name);
        }
        break;
      case kStaged:
        Remove(Temporary(entry, false, second));
        break;
      case kSwapped:
        if (committed) {
          Remove(Temporary(entry, true, second));
          break;
        }
        Remove(name);
        [[fallthrough]];
      case kAside:
        MoveFileExW(Temporary(entry, true, second), name,
                    MOVEFILE_REPLACE_EXISTING);
        Remove(Temporary(entry, false, second));
        break;
      default:
        break;
    }
    entry.state = kUnused;
  }
  entryCount = 0;
}

int WriteAll(HANDLE out, const unsigned char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const std::size_t left = length - done;
    const DWORD ask =
        left > 0x40000000 ? DWORD{0x40000000} : static_cast<DWORD>(left);
    DWORD put = 0;
    const BOOL wrote = WriteFile(out, data + done, ask, &put, nullptr);
    if (Caught()) {
      return kInterrupted;
    }
    if (wrote == 0 || put == 0) {
      return wrote == 0 ? win32::ErrnoOf(GetLastError()) : EIO;
    }
    done += put;
  }
  return 0;
}

// Shared for deleting, as a POSIX file is: a run beside this one that puts
// its own file in this name's place can remove this one while it is open.
HANDLE CreateExclusive(const wchar_t* path) {
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsInput(const wchar_t* path) {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  if (input == nullptr || !input->Identity(&device, &file)) {
    return false;
  }
  const HANDLE named = CreateFileW(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool same = GetFileInformationByHandle(named, &information) != 0 &&
                    information.dwVolumeSerialNumber == device &&
                    ((std::uint64_t{information.nFileIndexHigh} << 32U) |
                     information.nFileIndexLow) == file;
  CloseHandle(named);
  return same;
}

}  // namespace

int UseOutputFolder(const char* path) {
  folderLength = 0;
  folder[0] = L'\0';
  if (path == nullptr) {
    return 0;
  }
  if (!win32::Widen(path, folder, win32::kPathCapacity - 2)) {
    return ENOENT;
  }
  const DWORD attributes = GetFileAttributesW(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const int made = MakeFolders(folder);
    if (made != 0) {
      folder[0] = L'\0';
      return made;
    }
  }
  if (!IsFolder(folder)) {
    folder[0] = L'\0';
    return ENOTDIR;
  }
  folderLength = wcslen(folder);
  if (folder[folderLength - 1] != L'\\' && folder[folderLength - 1] != L'/') {
    folder[folderLength++] = L'\\';
    folder[folderLength] = L'\0';
  }
  return 0;
}

bool OutputNameExists(const char* name) {
  return GetFileAttributesW(InFolder(name, first)) != INVALID_FILE_ATTRIBUTES;
}

void BeginOutput(const InputFile* image, bool refuseExisting) {
  input = image;
  exclusive = refuseExisting;
  entryCount = 0;
  committed = false;
  InterlockedExchange(&caught, 0);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

int StageFile(const char* name, const unsigned char* data, std::size_t length) {
  if (entryCount >= kMaxEntries ||
      std::strlen(name) >= sizeof entries[0].name) {
    return ENAMETOOLONG;
  }
  Entry& entry = entries[entryCount];
  std::snprintf(entry.name, sizeof entry.name, "%s", name);
  entry.attempt = 0;
  const wchar_t* path = InFolder(name, first);
  HANDLE out = CreateExclusive(path);
  if (out != INVALID_HANDLE_VALUE) {
    entry.state = kFresh;
  } else {
    const DWORD code = GetLastError();
    if (IsFolder(path)) {
      return EISDIR;
    }
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      return win32::ErrnoOf(code);
    }
    if (exclusive) {
      return EEXIST;
    }
    if (IsInput(path)) {
      return kIsInput;
    }
    for (; entry.attempt < 100; ++entry.attempt) {
      out = CreateExclusive(Temporary(entry, false, second));
      if (out != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
        break;
      }
    }
    if (out == INVALID_HANDLE_VALUE) {
      return win32::ErrnoOf(GetLastError());
    }
    entry.state = kStaged;
  }
  ++entryCount;
  int error = WriteAll(out, data, length);
  if (CloseHandle(out) == 0 && error == 0) {
    error = win32::ErrnoOf(GetLastError());
  }
  return Caught() ? kInterrupted : error;
}

int CommitOutput(const char** failed) {
  for (std::size_t i = 0; i < entryCount; ++i) {
    Entry& entry = entries[i];
    *failed = entry.name;
    if (Caught()) {
      return kInterrupted;
    }
    if (entry.state != kStaged) {
      continue;
    }
    const wchar_t* name = InFolder(entry.name, first);
    if (MoveFileExW(name, Temporary(entry, true, second), 0) == 0) {
      return win32::ErrnoOf(GetLastError());
    }
    entry.state = kAside;
    // Replacing: a run beside this one may have made the name anew
    // meanwhile, and the name then holds one whole file or the other.
    if (MoveFileExW(Temporary(entry, false, second), name,
                    MOVEFILE_REPLACE_EXISTING) == 0) {
      return win32::ErrnoOf(GetLastError());
    }
    entry.state = kSwapped;
  }
  committed = true;
  for (std::size_t i = 0; i < entryCount; ++i) {
    if (entries[i].state == kSwapped) {
      Remove(Temporary(entries[i], true, second));
      entries[i].state = kReplaced;
    }
  }
  return 0;
}

void AbandonOutput() { Undo(); }

void EndOutput() {
  entryCount = 0;
  SetConsoleCtrlHandler(OnControl, FALSE);
  // A Ctrl-C that came in ends the process now, with the status Windows
  // gives a process that Ctrl-C ends.
  if (Caught()) {
    ExitProcess(0xC000013AU);
  }
}
