// The command line in UTF-8, from the wide command line, and what the rest
// of the Windows side shares.
#include "arguments.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "windows/win32.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace win32 {

// The -1 makes the call convert the terminator too, so `capacity` must count it, and an empty text
// still yields length 1 and succeeds. Malformed UTF-8 or too little room gives false.
bool Widen(const char* text, wchar_t* out, std::size_t capacity) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text,
                                         -1, out, static_cast<int>(capacity));
  return length > 0;
}

int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    // The end of a pipe or file maps to 0, the value for no error.
    case ERROR_BROKEN_PIPE:
    case ERROR_HANDLE_EOF:
      return 0;
    default:
      return EIO;
  }
}

namespace {

// A FILETIME's 100-nanosecond ticks, as seconds and nanoseconds.
FileTime TimeOf(LARGE_INTEGER ticks) {
  const auto count = static_cast<std::uint64_t>(ticks.QuadPart);
  return {static_cast<std::int64_t>(count / 10000000U),
          static_cast<std::uint32_t>(count % 10000000U * 100U)};
}

}  // namespace

int StatusOfHandle(HANDLE handle, FileStatus* status) {
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO times{};
  if (GetFileInformationByHandle(handle, &information) == 0 ||
      GetFileInformationByHandleEx(handle, FileBasicInfo, &times,
                                   sizeof times) == 0) {
    return ErrnoOf(GetLastError());
  }
  const DWORD attributes = information.dwFileAttributes;
  FileType type = FileType::kRegular;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    type = FileType::kLink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    type = FileType::kFolder;
  } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0 ||
             GetFileType(handle) != FILE_TYPE_DISK) {
    type = FileType::kOther;
  }
  *status = {{information.dwVolumeSerialNumber,
              (std::uint64_t{information.nFileIndexHigh} << 32U) |
                  information.nFileIndexLow},
             static_cast<std::int64_t>(
                 (std::uint64_t{information.nFileSizeHigh} << 32U) |
                 information.nFileSizeLow),
             TimeOf(times.LastWriteTime),
             TimeOf(times.ChangeTime),
             information.nNumberOfLinks,
             0,
             0,
             0,
             type};
  return 0;
}

// Only the stem before the first dot counts, without its trailing spaces and in either case: "nul
// .txt" has stem "nul" and matches. `part` needs no terminator, as `length` bounds it.
bool IsDeviceName(const char* part, std::size_t length) {
  std::size_t stem = 0;
  while (stem < length && part[stem] != '.') {
    ++stem;
  }
  while (stem > 0 && part[stem - 1] == ' ') {
    --stem;
  }
  char upper[4] = {};
  if (stem < 3 || stem > 4) {
    return false;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = part[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (stem == 3) {
    return std::strcmp(upper, "CON") == 0 || std::strcmp(upper, "PRN") == 0 ||
           std::strcmp(upper, "AUX") == 0 || std::strcmp(upper, "NUL") == 0;
  }
  // "com1.log" matches; "COM0" fails the digit range, and "COM10" was turned away above with a
  // stem of five.
  return (std::strcmp(upper, "COM") == 0 || std::strcmp(upper, "LPT") == 0) &&
         part[3] >= '1' && part[3] <= '9';
}

}  // namespace win32

namespace {

// Room for the longest command line Windows has, in UTF-8.
char text[3 * 32768];
char* pointers[16384];

}  // namespace

// All or nothing: `argc` and `argv` change only once every argument is converted. The new strings
// lie in static storage, so they outlive this call.
void UseUtf8Arguments(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return;  // keep the ANSI ones
  }
  std::size_t used = 0;
  int kept = 0;
  // Stops one short of the table's end, which leaves a slot for the closing nullptr.
  for (; kept < count &&
         kept + 1 < static_cast<int>(sizeof pointers / sizeof pointers[0]);
       ++kept) {
    const int length = WideCharToMultiByte(
        CP_UTF8, 0, wide[kept], -1, text + used,
        static_cast<int>(sizeof text - used), nullptr, nullptr);
    if (length <= 0) {
      break;
    }
    // `length` includes the terminator: after "a" and "bc", `used` is 2 + 3 = 5.
    pointers[kept] = text + used;
    used += static_cast<std::size_t>(length);
  }
  LocalFree(wide);
  if (kept != count) {
    return;
  }
  pointers[kept] = nullptr;
  *argc = kept;
  *argv = pointers;
}
