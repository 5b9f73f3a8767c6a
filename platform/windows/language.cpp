#include "language.h"

#include <cstring>

#include "embedded_catalog.h"
#include "language_calls.h"

#include "windows/win32.h"

namespace {

const CatalogEntry kJapanese[] = {
#include "catalog_ja.inc"
};

UINT codePage = CP_UTF8;  // of what the messages go to

}  // namespace

// Japanese for a user whose Windows speaks it, when what the text goes to
// reads UTF-8 or the Japanese code page; English otherwise.
bool OpenCatalog() {
  if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_JAPANESE) {
    return false;
  }
  codePage = GetConsoleOutputCP();
  if (codePage == 0) {
    codePage = GetACP();  // no console: a file or a pipe
  }
  return codePage == CP_UTF8 || codePage == 932;
}

const char* CatalogText(const char* english) {
  return CatalogLookUp(kJapanese, english);
}

void WriteShown(std::FILE* stream, const char* text, std::size_t length) {
  // Before the catalog is open (or where it stays shut), codePage is UTF-8.
  if (codePage != 932) {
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

// Names reach the tool as UTF-8 here.
std::size_t LocaleCharacter(const char* /*p*/, char* /*utf8*/) { return 0; }

// A character the code page lacks becomes one "?", no wider than itself.
bool ShownAsItself(const char* /*p*/, std::size_t /*length*/) { return true; }

const char* SystemErrorText(int error) { return std::strerror(error); }
