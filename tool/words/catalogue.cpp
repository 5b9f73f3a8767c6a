#include "words/catalogue.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "words/escape.h"

namespace {

// Appends `text`, its `separator`s spelled '/'; false when it does not fit.
bool Append(char* path, std::size_t* used, std::size_t capacity,
            const char* text, char separator) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*used + 1 >= capacity) {
      return false;
    }
    path[(*used)++] = *p == separator ? '/' : *p;
  }
  path[*used] = '\0';
  return true;
}

// The path of a file of the disk; false when it is longer than a path
// can be.
bool ManifestPath(const ManifestPlace& place, const char* name, char* path,
                  std::size_t capacity) {
  std::size_t used = 0;
  path[0] = '\0';
  bool fits = true;
  // -C as given; the folders below it are the run's, in its separators.
  const char* const parts[] = {place.directory, place.below};
  const char separators[] = {'/', place.separator};
  for (int k = 0; k < 2; ++k) {
    if (parts[k] == nullptr || *parts[k] == '\0') {
      continue;
    }
    fits = fits && Append(path, &used, capacity, parts[k], separators[k]);
    if (fits && path[used - 1] != '/' && path[used - 1] != separators[k]) {
      fits = Append(path, &used, capacity, "/", '/');
    }
  }
  return fits && Append(path, &used, capacity, name, place.separator);
}

}  // namespace

[[gnu::cold]] void PrintManifest(TextOut& out, const DiskCut& cut, SumKind kind,
                                 const ManifestPlace& place) {
  char path[16384];
  for (std::size_t k = 0; k < cut.FileCount(); ++k) {
    const PlannedFile file = cut.File(k);
    if (!ManifestPath(place, file.name, path, sizeof path)) {
      continue;  // no such path could have been written
    }
    char hex[FileSums::kHexCapacity];
    SumBytes(file.data, file.length, kind).Hex(kind, hex);
    const bool escaped = std::strpbrk(path, "\\\n") != nullptr;
    if (escaped) {
      out.Put('\\');
    }
    out.Put(hex);
    out.Put("  ");
    for (const char* p = path; *p != '\0'; ++p) {
      if (escaped && *p == '\\') {
        out.Put("\\\\");
      } else if (escaped && *p == '\n') {
        out.Put("\\n");
      } else {
        out.Put(*p);
      }
    }
    out.Put('\n');
  }
}

namespace {

// A name as messages show it, then as XML text or an attribute's value
// takes it: valid UTF-8 with no control byte, and &, <, >, " and '
// spelled as entities.
void PutXmlText(char* out, std::size_t capacity, std::size_t* used,
                const char* text) {
  char shown[4096];
  Escape(text, false, shown, sizeof shown);
  for (const char* p = shown; *p != '\0'; ++p) {
    char one[2] = {*p, '\0'};
    const char* spelled = *p == '&'    ? "&amp;"
                          : *p == '<'  ? "&lt;"
                          : *p == '>'  ? "&gt;"
                          : *p == '"'  ? "&quot;"
                          : *p == '\'' ? "&apos;"
                                       : one;
    const std::size_t length = std::strlen(spelled);
    if (*used + length >= capacity) {
      break;
    }
    std::memcpy(out + *used, spelled, length);
    *used += length;
  }
  out[*used] = '\0';
}

void PutRaw(char* out, std::size_t capacity, std::size_t* used,
            const char* text) {
  const int length = std::snprintf(out + *used, capacity - *used, "%s", text);
  *used = std::min(*used + static_cast<std::size_t>(length), capacity - 1);
}

}  // namespace

const char kDatTail[] = "</datafile>\n";

[[gnu::cold]] std::size_t DatHead(const char* name, const char* date, char* out,
                                  std::size_t capacity) {
  std::size_t used = 0;
  out[0] = '\0';
  PutRaw(out, capacity, &used,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management "
         "Datafile//EN\" \"http://www.logiqx.com/Dats/datafile.dtd\">\n"
         "<datafile>\n\t<header>\n\t\t<name>");
  PutXmlText(out, capacity, &used, name);
  PutRaw(out, capacity, &used, "</name>\n\t\t<description>");
  PutXmlText(out, capacity, &used, name);
  PutRaw(out, capacity, &used, "</description>\n\t\t<version>");
  PutRaw(out, capacity, &used, date);
  PutRaw(out, capacity, &used,
         "</version>\n\t\t<author>melsep " MELSEP_VERSION
         "</author>\n\t</header>\n");
  return used + 1 < capacity ? used : 0;
}

[[gnu::cold]] void PrintDatGame(TextOut& out, const DiskCut& cut,
                                const char* name, const char* description) {
  // Each name at most 4096 bytes shown, six a byte as XML spells it.
  char text[2 * 6 * 4096 + 256];
  std::size_t used = 0;
  PutRaw(text, sizeof text, &used, "\t<game name=\"");
  PutXmlText(text, sizeof text, &used, name);
  PutRaw(text, sizeof text, &used, "\">\n\t\t<description>");
  PutXmlText(text, sizeof text, &used, description);
  PutRaw(text, sizeof text, &used, "</description>\n");
  out.Write(TextStream::kCatalogue, text, used);
  for (std::size_t k = 0; k < cut.FileCount(); ++k) {
    const PlannedFile file = cut.File(k);
    const FileSums sums = SumBytes(file.data, file.length, kEverySum);
    char crc[FileSums::kHexCapacity];
    char md5[FileSums::kHexCapacity];
    char sha1[FileSums::kHexCapacity];
    char sha256[FileSums::kHexCapacity];
    char rom[512];
    const int length = std::snprintf(
        rom, sizeof rom,
        "\t\t<rom name=\"%s\" size=\"%zu\" crc=\"%s\" md5=\"%s\" sha1=\"%s\" "
        "sha256=\"%s\"/>\n",
        file.name, file.length, sums.Hex(kCrc32, crc), sums.Hex(kMd5, md5),
        sums.Hex(kSha1, sha1), sums.Hex(kSha256, sha256));
    out.Write(TextStream::kCatalogue, rom, static_cast<std::size_t>(length));
  }
  static constexpr char kGameEnd[] = "\t</game>\n";
  out.Write(TextStream::kCatalogue, kGameEnd, sizeof kGameEnd - 1);
}
