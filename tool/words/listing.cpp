#include "words/listing.h"

#include <cstdint>
#include <cstdio>

#include "d88_words.h"
#include "sums/file_sums.h"
#include "words/escape.h"
#include "words/messages.h"

namespace {

using Shortfall = D88Image::RunReport::Shortfall;
using SectorRecord = D88Image::SectorRecord;

// The layout's labels, for the catalog, which gives them in the person's
// words (say(label)).
constexpr const char* kLabels[] = {N_("driver"), N_("music 1"), N_("music 2"),
                                   N_("music 3")};

constexpr bool SameText(const char* a, const char* b) {
  return *a == *b && (*a == '\0' || SameText(a + 1, b + 1));
}
static_assert(SameText(kLabels[0], kDriverRun.label) &&
                  SameText(kLabels[1], kMusicRuns[0].label) &&
                  SameText(kLabels[2], kMusicRuns[1].label) &&
                  SameText(kLabels[3], kMusicRuns[2].label),
              "every label of the layout is in the catalog");

}  // namespace

void DescribeShortfall(const D88Image::RunReport& report, Words say, char* out,
                       std::size_t capacity) {
  std::snprintf(out, capacity,
                ReadOnPastShortfall(report)
                    ? say("incomplete at C%d H%d R%d (%s; read on past it)")
                    : say("incomplete at C%d H%d R%d (%s)"),
                report.c, report.h, report.r,
                say(ShortfallText(report.shortfall)));
}

bool SectorDoubts(const D88Image::RunReport& report, int k, Words say,
                  char* out, std::size_t capacity) {
  const SectorRecord& sector = report.sectors[k];
  std::size_t used = 0;
  out[0] = '\0';
  char phrase[360];
  const auto add = [&]() {
    used += static_cast<std::size_t>(
        std::snprintf(out + used, capacity - used, "%s%s",
                      used > 0 ? say(", ") : "", phrase));
    used = used < capacity ? used : capacity - 1;
  };
  if (sector.status != 0) {
    const char* name = StatusName(sector.status);
    if (name != nullptr) {
      std::snprintf(phrase, sizeof phrase, say("%s (status 0x%02X)"), say(name),
                    sector.status);
      add();
    } else {
      std::snprintf(phrase, sizeof phrase, say("status 0x%02X from the drive"),
                    sector.status);
      add();
    }
  }
  if (sector.deleted == D88Image::kDeletedMark) {
    std::snprintf(phrase, sizeof phrase, "%s", say("marked as deleted data"));
    add();
  } else if (sector.deleted != 0) {
    std::snprintf(phrase, sizeof phrase, say("deleted-data byte 0x%02X"),
                  sector.deleted);
    add();
  }
  if (sector.density != report.sectors[0].density) {
    std::snprintf(phrase, sizeof phrase, "%s",
                  IsSingleDensity(sector.density)
                      ? say("single density, unlike the run's first sector")
                      : say("double density, unlike the run's first sector"));
    add();
  }
  // A sector shorter than its step has said so as the run's shortfall.
  const bool toldShort = report.shortfall == Shortfall::kShort &&
                         report.c == sector.c && report.h == sector.h &&
                         report.r == sector.r;
  const int expected = kSectorBytes;
  if (sector.dataSize != expected && !toldShort) {
    std::snprintf(phrase, sizeof phrase, say("size field %d, not %d"),
                  sector.dataSize, expected);
    add();
  }
  if (sector.duplicate) {
    std::snprintf(phrase, sizeof phrase, "%s",
                  say("another record on its track has the same ID"));
    add();
  }
  return used > 0;
}

namespace {

void PrintSector(TextOut& out, const SectorRecord& sector) {
  const char* status = StatusName(sector.status);
  out.Print(
      "  sector C%d H%d R%d N%d: offset 0x%llX, size %d, %s density, status "
      "0x%02X (%s)%s%s\n",
      sector.c, sector.h, sector.r, sector.n,
      static_cast<unsigned long long>(sector.offset), sector.dataSize,
      DensityName(sector.density), sector.status,
      status != nullptr ? status : "unknown",
      sector.deleted != 0 ? ", deleted" : "",
      sector.duplicate ? ", duplicate ID" : "");
}

}  // namespace

bool ReadOnPastShortfall(const D88Image::RunReport& report) {
  for (int k = 0; k + 1 < report.RecordsKept(); ++k) {
    const SectorRecord& sector = report.sectors[k];
    if (sector.c == report.c && sector.h == report.h && sector.r == report.r) {
      return true;
    }
  }
  return false;
}

const char* ShortfallText(Shortfall shortfall) {
  switch (shortfall) {
    case Shortfall::kMissing:
      return N_("no such sector");
    case Shortfall::kShort:
      return N_("sector shorter than asked");
    case Shortfall::kCutOff:
      return N_("sector cut off by the end of the file");
    case Shortfall::kFileEnds:
      return N_("the file ends before this sector");
    case Shortfall::kNone:
      break;
  }
  return "";
}

const char* ShortfallCode(Shortfall shortfall) {
  switch (shortfall) {
    case Shortfall::kMissing:
      return "missing";
    case Shortfall::kShort:
      return "short";
    case Shortfall::kCutOff:
      return "cut-off";
    case Shortfall::kFileEnds:
      return "file-ends";
    case Shortfall::kNone:
      break;
  }
  return "";
}

bool DiskNote(const DiskSummary& disks, Words say, char* out,
              std::size_t capacity) {
  if (disks.repeatAfter >= 0) {
    const char* format =
        disks.zeroSize
            ? (disks.distinct == 1 ? say("the size field of disk %d is 0, so "
                                         "the file holds one disk")
                                   : say("the size field of disk %d is 0, so "
                                         "the file holds %d disks"))
            : (disks.distinct == 1 ? say("the size field of disk %d points "
                                         "back, so the file holds one disk")
                                   : say("the size field of disk %d points "
                                         "back, so the file holds %d disks"));
    std::snprintf(out, capacity, format, disks.repeatAfter + 1, disks.distinct);
    return true;
  }
  if (disks.atLeast) {
    std::snprintf(out, capacity,
                  say("the file holds more than %d disks; melsep sees the "
                      "first %d"),
                  disks.distinct, disks.distinct);
    return true;
  }
  return false;
}

void PrintListing(TextOut& out, const ImageDisks& disks, const DiskCut& cut,
                  bool verbose) {
  char name[4 * 4 * D88Image::kNameLength + 1];
  for (int disk = 0; disk < disks.summary.distinct; ++disk) {
    const DiskHeader& header = disks.At(disk).header;
    Escape(header.name, true, name, sizeof name);
    const char* media = MediaName(header.media);
    out.Print("disk %d%s: name \"%s\", media 0x%02X%s%s, size %lu%s\n",
              disk + 1, disk == cut.disk ? " (would be cut)" : "", name,
              header.media, media != nullptr ? " " : "",
              media != nullptr ? media : "",
              static_cast<unsigned long>(header.size),
              header.writeProtected ? ", write-protected" : "");
  }
  char note[200];
  if (DiskNote(disks.summary, Words{false}, note, sizeof note)) {
    out.Print("note: %s\n", note);
  }
  char state[160];
  for (int run = 0; run < kRunCount; ++run) {
    const SectorRun& where = *kRuns[run];
    const D88Image::RunReport& report = cut.reports[run];
    out.Print("run %s: C%d H%d R%d, %d bytes, ", where.label, where.c, where.h,
              where.r, where.length);
    if (report.Complete()) {
      out.Print("complete\n");
    } else {
      DescribeShortfall(report, Words{false}, state, sizeof state);
      out.Print("%s, %d bytes missing\n", state, cut.MissingBytes(run));
    }
    for (int k = 0; verbose && k < report.RecordsKept(); ++k) {
      PrintSector(out, report.sectors[k]);
    }
  }
  // A disk that is refused has no files to show.
  for (std::size_t k = 0; cut.FoundAny() && k < cut.FileCount(); ++k) {
    const PlannedFile file = cut.File(k);
    char sha256[FileSums::kHexCapacity];
    out.Print("file %s: %zu bytes, sha256 %s\n", file.name, file.length,
              SumBytes(file.data, file.length, kSha256).Hex(kSha256, sha256));
  }
}
