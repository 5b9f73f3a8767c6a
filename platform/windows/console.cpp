#include "console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "windows/win32.h"

// A console in code page 65001 reads UTF-8; any other console (932 among
// them), a file or a pipe gets the fixed Shift_JIS bytes.
bool StandardErrorIsUtf8Terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0 &&
         GetConsoleOutputCP() == CP_UTF8;
}

int StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// A process has one console: two handles that are consoles are both it.
bool StandardOutputIsErrorTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 &&
         GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void BufferStandardOutput() {}

void StandardOutputTakesBytes() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

long long MonotonicMilliseconds() {
  return static_cast<long long>(GetTickCount64());
}
