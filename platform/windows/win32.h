#ifndef MELSEP_PLATFORM_WINDOWS_WIN32_H
#define MELSEP_PLATFORM_WINDOWS_WIN32_H

// What the Windows side of the platform shares: names in UTF-16, and the
// system's error codes as the errno values the tool reports.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

#include "file_identity.h"

namespace win32 {

// The longest path the wide API takes (with the \\?\ form, which the tool
// does not use, 32767; a normal path is far shorter).
constexpr std::size_t kPathCapacity = 32768;

// `text` (UTF-8) in UTF-16 in `out`; false when it does not fit or is not
// UTF-8.
bool Widen(const char* text, wchar_t* out, std::size_t capacity);

// The errno value that stands for a Win32 error code.
int ErrnoOf(DWORD code);

// Whether the `length` bytes of `part`, one part of a path, name a device
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, whatever the case, the
// extension or the spaces after it), which Windows opens in any folder.
bool IsDeviceName(const char* part, std::size_t length);

// How the file open as `handle` stands: 0, or the errno value.
int StatusOfHandle(HANDLE handle, FileStatus* status);

}  // namespace win32

#endif  // MELSEP_PLATFORM_WINDOWS_WIN32_H
