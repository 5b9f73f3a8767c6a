// The image through Win32 calls: ReadFile at an offset (OVERLAPPED), and
// from its start on for a pipe or a console.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "error_codes.h"
#include "input_calls.h"
#include "windows/win32.h"

namespace {

HANDLE Native(InputCalls::Handle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

wchar_t widePath[win32::kPathCapacity];

// Standard input as a handle of its own. Read through the handle, the
// bytes never meet the C library's text mode, which would eat every 0x1A
// and CR of the image.
int OpenStandardInput(InputCalls::Handle* file) {
  HANDLE opened = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &opened,
                      0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return EBADF;
  }
  *file = reinterpret_cast<InputCalls::Handle>(opened);
  return 0;
}

int Open(const char* path, bool regularOnly, InputCalls::Handle* file) {
  if (path == nullptr) {
    return OpenStandardInput(file);
  }
  if (!win32::Widen(path, widePath, win32::kPathCapacity)) {
    return ENOENT;
  }
  // Opening a device would read from it (AUX, COM1) and never end; a
  // \\?\ path reaches the file system as it is written.
  const char* last = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || (*p == ':' && p == path + 1)) {
      last = p + 1;
    }
  }
  if (std::strncmp(path, "\\\\?\\", 4) != 0 &&
      win32::IsDeviceName(last, std::strlen(last))) {
    return kDeviceName;
  }
  const HANDLE opened =
      CreateFileW(widePath, GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return win32::ErrnoOf(GetLastError());
  }
  const DWORD type = GetFileType(opened);
  if (type == FILE_TYPE_CHAR || (regularOnly && type != FILE_TYPE_DISK)) {
    CloseHandle(opened);
    return type == FILE_TYPE_CHAR ? kDeviceName : kNotRegular;
  }
  *file = reinterpret_cast<InputCalls::Handle>(opened);
  return 0;
}

bool IsStream(InputCalls::Handle file) {
  return GetFileType(Native(file)) != FILE_TYPE_DISK;
}

// ReadFile takes a 32-bit count.
DWORD Ask(std::size_t count) {
  return count > 0x40000000 ? DWORD{0x40000000} : static_cast<DWORD>(count);
}

int ReadAt(InputCalls::Handle file, unsigned char* dest, std::size_t count,
           std::int64_t offset, std::size_t* got) {
  const auto at = static_cast<std::uint64_t>(offset);
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFU);
  where.OffsetHigh = static_cast<DWORD>(at >> 32U);
  DWORD read = 0;
  *got = 0;
  if (ReadFile(Native(file), dest, Ask(count), &read, &where) == 0) {
    const DWORD code = GetLastError();
    return code == ERROR_HANDLE_EOF ? 0 : win32::ErrnoOf(code);
  }
  *got = read;
  return 0;
}

int ReadNext(InputCalls::Handle file, unsigned char* dest, std::size_t count,
             std::size_t* got) {
  DWORD read = 0;
  *got = 0;
  if (ReadFile(Native(file), dest, Ask(count), &read, nullptr) == 0) {
    return win32::ErrnoOf(GetLastError());  // 0 for a closed pipe
  }
  *got = read;
  return 0;
}

int StatusOf(InputCalls::Handle file, FileStatus* status) {
  return win32::StatusOfHandle(Native(file), status);
}

void Close(InputCalls::Handle file) { CloseHandle(Native(file)); }

}  // namespace

const InputCalls kSystemInputCalls = MELSEP_INPUT_CALLS;
