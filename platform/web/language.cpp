#include "language.h"

#include <cstring>

#include "language_calls.h"

// The page speaks for itself, in either language; what the core says is
// the command line's English.
bool OpenCatalog() { return false; }
const char* CatalogText(const char* english) { return english; }

void WriteShown(std::FILE* stream, const char* text, std::size_t length) {
  std::fwrite(text, 1, length, stream);
}

// Names reach the tool as UTF-8 here.
std::size_t LocaleCharacter(const char* /*p*/, char* /*utf8*/) { return 0; }

const char* SystemErrorText(int error) { return std::strerror(error); }
