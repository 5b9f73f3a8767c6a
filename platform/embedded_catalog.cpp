/*
 * Translates an English text by binary search in a table compiled into the program.
 */
#include "embedded_catalog.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct Entry {
  const char* english;
  const char* translated;
};

// Sorted by the English bytes (po/embed_catalog.py), for a binary search.
const Entry kJapanese[] = {
#include "catalog_ja.inc"
};

}  // namespace

const char* EmbeddedJapanese(const char* english) {
  const Entry* const end = std::end(kJapanese);
  const Entry* const found =
      std::lower_bound(std::begin(kJapanese), end, english,
                       [](const Entry& entry, const char* key) {
                         // Must order as the table is sorted, by unsigned bytes, or present
                         // entries are missed.
                         return std::strcmp(entry.english, key) < 0;
                       });
  // A missing key lands on the next greater entry or the end, which must not be dereferenced.
  return found != end && std::strcmp(found->english, english) == 0
             ? found->translated
             : english;
}
