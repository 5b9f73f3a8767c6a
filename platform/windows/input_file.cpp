// The image through Win32 calls: ReadFile at an offset (OVERLAPPED), and a
// pipe or console read whole into memory reserved and committed at once,
// whose pages cost nothing until they are written.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "error_codes.h"
#include "files.h"
#include "windows/win32.h"

namespace {

HANDLE Native(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

wchar_t widePath[win32::kPathCapacity];

}  // namespace

bool InputFile::Open(const char* path) {
  Close();
  if (!win32::Widen(path, widePath, win32::kPathCapacity)) {
    error = ENOENT;
    return false;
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
    error = kDeviceName;
    return false;
  }
  const HANDLE opened =
      CreateFileW(widePath, GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    error = win32::ErrnoOf(GetLastError());
    return false;
  }
  if (GetFileType(opened) == FILE_TYPE_CHAR) {
    CloseHandle(opened);
    error = kDeviceName;
    return false;
  }
  return Adopt(reinterpret_cast<std::intptr_t>(opened));
}

bool InputFile::OpenStandardInput() {
  Close();
  // A handle of its own, so that closing the image leaves standard input
  // alone. Read through the handle, the bytes never meet the C library's
  // text mode, which would eat every 0x1A and CR of the image.
  HANDLE opened = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &opened,
                      0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    error = EBADF;
    return false;
  }
  return Adopt(reinterpret_cast<std::intptr_t>(opened));
}

bool InputFile::Adopt(std::intptr_t opened) {
  handle = opened;
  if (GetFileType(Native(handle)) != FILE_TYPE_DISK) {
    return ReadWholeStream();
  }
  StartWindow();
  return true;
}

bool InputFile::ReadWholeStream() {
  // One byte past the limit tells a stream that is too long.
  const std::size_t mapped = kStreamLimit + 1;
  void* region =
      VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (region == nullptr) {
    Close();
    error = ENOMEM;
    return false;
  }
  memory = static_cast<unsigned char*>(region);
  memoryCapacity = mapped;
  int failure = 0;
  while (memoryLength < mapped) {
    const std::size_t left = mapped - memoryLength;
    DWORD got = 0;
    const DWORD ask =
        left > 0x40000000 ? DWORD{0x40000000} : static_cast<DWORD>(left);
    if (ReadFile(Native(handle), memory + memoryLength, ask, &got, nullptr) ==
        0) {
      failure = win32::ErrnoOf(GetLastError());  // 0 for a closed pipe
      break;
    }
    if (got == 0) {
      break;
    }
    memoryLength += got;
  }
  CloseHandle(Native(handle));
  handle = kNoHandle;
  return KeepStream(failure);
}

bool InputFile::Identity(std::uint64_t* device, std::uint64_t* file) const {
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == kNoHandle ||
      GetFileInformationByHandle(Native(handle), &information) == 0) {
    return false;
  }
  *device = information.dwVolumeSerialNumber;
  *file = (std::uint64_t{information.nFileIndexHigh} << 32U) |
          information.nFileIndexLow;
  return true;
}

void InputFile::Release() {
  if (handle != kNoHandle) {
    CloseHandle(Native(handle));
    handle = kNoHandle;
  }
  if (memory != nullptr) {
    VirtualFree(memory, 0, MEM_RELEASE);
    memory = nullptr;
    memoryLength = 0;
    memoryCapacity = 0;
  }
}

// Reads until `count` bytes or the end of the file; any other failure is
// kept in `error`, the first one only.
std::size_t InputFile::ReadFileAt(unsigned char* dest, std::size_t count,
                                  std::int64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const auto at = static_cast<std::uint64_t>(offset) + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFU);
    where.OffsetHigh = static_cast<DWORD>(at >> 32U);
    const std::size_t left = count - done;
    const DWORD ask =
        left > 0x40000000 ? DWORD{0x40000000} : static_cast<DWORD>(left);
    DWORD got = 0;
    if (ReadFile(Native(handle), dest + done, ask, &got, &where) == 0) {
      const DWORD code = GetLastError();
      if (code != ERROR_HANDLE_EOF && error == 0) {
        error = win32::ErrnoOf(code);
      }
      break;
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}
