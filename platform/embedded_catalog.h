#ifndef MELSEP_PLATFORM_EMBEDDED_CATALOG_H
#define MELSEP_PLATFORM_EMBEDDED_CATALOG_H

// The Japanese catalog built into the program (Windows, the page) from the
// same po/ja.po that POSIX installs for gettext: nothing to find beside the
// program, and no libintl.

// The translation of `english`, or `english` where the catalog has none.
const char* EmbeddedJapanese(const char* english);

#endif  // MELSEP_PLATFORM_EMBEDDED_CATALOG_H
