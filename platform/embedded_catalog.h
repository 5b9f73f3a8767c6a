#ifndef MELSEP_PLATFORM_EMBEDDED_CATALOG_H
#define MELSEP_PLATFORM_EMBEDDED_CATALOG_H

// The Japanese catalog built into the program (Windows, the page) from the
// same po/ja.po that POSIX installs for gettext: nothing to find beside the
// program, and no libintl. A system's language.cpp holds the table:
//   const CatalogEntry kJapanese[] = {
//   #include "catalog_ja.inc"
//   };

#include <algorithm>
#include <cstddef>
#include <cstring>

struct CatalogEntry {
  const char* english;
  const char* translated;
};

// The translation of `english` in `table`, sorted by the English bytes
// (po/embed_catalog.py), or `english` where it has none.
template <std::size_t kCount>
const char* CatalogLookUp(const CatalogEntry (&table)[kCount],
                          const char* english) {
  const CatalogEntry* const end = table + kCount;
  const CatalogEntry* const found = std::lower_bound(
      table, end, english, [](const CatalogEntry& entry, const char* key) {
        return std::strcmp(entry.english, key) < 0;
      });
  return found != end && std::strcmp(found->english, english) == 0
             ? found->translated
             : english;
}

#endif  // MELSEP_PLATFORM_EMBEDDED_CATALOG_H
