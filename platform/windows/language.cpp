#include "language.h"

#include <cstring>

#include "windows/win32.h"

namespace {

struct Entry {
  const char* english;
  const char* translated;
};

// The Japanese catalog, built into the program from the same catalog that
// POSIX installs (sorted by the English bytes): a static build needs no
// libintl, and no file has to be found beside the program.
const Entry kJapanese[] = {
#include "catalog_ja.inc"
};

enum class Shown : unsigned char { kUnknown, kEnglish, kUtf8, kCodePage };
Shown shown = Shown::kUnknown;
UINT codePage = CP_UTF8;

// Japanese for a user whose Windows speaks it, when what the text goes to
// reads UTF-8 or the Japanese code page; English otherwise.
Shown Start() {
  if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_JAPANESE) {
    return Shown::kEnglish;
  }
  codePage = GetConsoleOutputCP();
  if (codePage == 0) {
    codePage = GetACP();  // no console: a file or a pipe
  }
  if (codePage == CP_UTF8) {
    return Shown::kUtf8;
  }
  return codePage == 932 ? Shown::kCodePage : Shown::kEnglish;
}

}  // namespace

const char* Translated(const char* english) {
  if (shown == Shown::kUnknown) {
    shown = Start();
  }
  if (shown == Shown::kEnglish) {
    return english;
  }
  std::size_t low = 0;
  std::size_t high = sizeof kJapanese / sizeof kJapanese[0];
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = std::strcmp(kJapanese[middle].english, english);
    if (order == 0) {
      return kJapanese[middle].translated;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return english;
}

void WriteShown(std::FILE* stream, const char* text, std::size_t length) {
  if (shown != Shown::kCodePage) {
    std::fwrite(text, 1, length, stream);
    return;
  }
  // Through UTF-16, a piece at a time, each cut at a character's start.
  wchar_t wide[2048];
  char narrow[2 * sizeof wide / sizeof wide[0]];
  while (length > 0) {
    std::size_t piece = length < 2048 ? length : 2048;
    while (piece < length && piece > 0 &&
           (static_cast<unsigned char>(text[piece]) & 0xC0U) == 0x80U) {
      --piece;
    }
    const int count = MultiByteToWideChar(CP_UTF8, 0, text,
                                          static_cast<int>(piece), wide, 2048);
    const int bytes =
        WideCharToMultiByte(codePage, 0, wide, count, narrow,
                            static_cast<int>(sizeof narrow), nullptr, nullptr);
    std::fwrite(narrow, 1, static_cast<std::size_t>(bytes > 0 ? bytes : 0),
                stream);
    text += piece;
    length -= piece;
  }
}

const char* SystemErrorText(int error) { return std::strerror(error); }
