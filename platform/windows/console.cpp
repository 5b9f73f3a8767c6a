#include "console.h"

#include "windows/win32.h"

// A console in code page 65001 reads UTF-8; any other console (932 among
// them), a file or a pipe gets the fixed Shift_JIS bytes.
bool StandardErrorIsUtf8Terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0 &&
         GetConsoleOutputCP() == CP_UTF8;
}
