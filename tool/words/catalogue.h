#ifndef MELSEP_TOOL_WORDS_CATALOGUE_H
#define MELSEP_TOOL_WORDS_CATALOGUE_H

// What a catalogue of a cut reads: a manifest of one sum a file, in the
// form md5sum, sha1sum and sha256sum print and check (--sums); and a
// Logiqx datafile (--dat), as collection managers read it: one `game` per
// folder a cut makes, a `rom` per file.

#include <cstddef>

#include "disk/disk_cut.h"
#include "sums/file_sums.h"
#include "words/text_out.h"

// Where a disk's files go, as a manifest names them: `directory` as
// given (nullptr: none), then `below` (nullptr: none), whose parts are
// joined by `separator`, each joined with '/' on every system.
struct ManifestPlace {
  const char* directory;
  const char* below;
  char separator;
};

// A line for each file of `cut`: the hash of `kind`, two spaces and the
// path. A path holding a backslash or a newline is escaped as the tools
// escape it, the line then starting with a backslash.
void PrintManifest(TextOut& out, const DiskCut& cut, SumKind kind,
                   const ManifestPlace& place);

// The datafile's `game` of one disk's files, on `out`'s kCatalogue
// stream: `name`, the folder below the output folder with '/' between
// its parts, and `description`, the image, each written as messages show
// a name (escaped where it is not UTF-8) and as XML requires.
void PrintDatGame(TextOut& out, const DiskCut& cut, const char* name,
                  const char* description);

// What comes before the games, in `out`: its header, named `name`,
// `date` (YYYYMMDD) its version. Returns the length, or 0 when it does
// not fit.
std::size_t DatHead(const char* name, const char* date, char* out,
                    std::size_t capacity);
// What comes after them.
extern const char kDatTail[];

#endif  // MELSEP_TOOL_WORDS_CATALOGUE_H
