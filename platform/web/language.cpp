#include "language.h"

#include <cstring>

#include "embedded_catalog.h"
#include "language_calls.h"
#include "web/page_language.h"

namespace {

const CatalogEntry kJapanese[] = {
#include "catalog_ja.inc"
};

bool japanese = false;

}  // namespace

void ChooseLanguage(bool inJapanese) { japanese = inJapanese; }

// The page says which language it shows, and may change it between runs:
// the catalog stays open, and each text is looked up in the language of
// the moment.
bool OpenCatalog() { return true; }
const char* CatalogText(const char* english) {
  return japanese ? CatalogLookUp(kJapanese, english) : english;
}

void WriteShown(std::FILE* stream, const char* text, std::size_t length) {
  std::fwrite(text, 1, length, stream);
}

// Names reach the tool as UTF-8 here.
std::size_t LocaleCharacter(const char* /*p*/, char* /*utf8*/) { return 0; }

// The page shows text as it is.
bool ShownAsItself(const char* /*p*/, std::size_t /*length*/) { return true; }

const char* SystemErrorText(int error) { return std::strerror(error); }
