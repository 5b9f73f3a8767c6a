/*
 * Opens the message catalog at the first lookup and keeps the outcome, success or failure, for
 * later ones.
 */
#include "language.h"

#include "language_calls.h"

namespace {

enum class Catalog : unsigned char { kUnopened, kEnglish, kOpen };
Catalog catalog = Catalog::kUnopened;

}  // namespace

const char* Translated(const char* english) {
  if (catalog == Catalog::kUnopened) {
    catalog = OpenCatalog() ? Catalog::kOpen : Catalog::kEnglish;
  }
  return catalog == Catalog::kOpen ? CatalogText(english) : english;
}

void OpenLanguage() {
  // Called only for the opening it triggers; the returned text is dropped.
  Translated("");
  SystemErrorText(0);
}
