#include "listing.h"

#include <cstdint>
#include <cstdio>

#include "escape.h"
#include "messages.h"

namespace {

using Shortfall = D88Image::RunReport::Shortfall;
using SectorRecord = D88Image::SectorRecord;

bool IsSingleDensity(int density) {
  return (density & D88Image::kSingleDensity) != 0;
}

// Where a run that fell short did so: "incomplete at C H R (why)".
void DescribeShortfall(const D88Image::RunReport& report, Words say, char* out,
                       std::size_t capacity) {
  std::snprintf(out, capacity, say("incomplete at C%d H%d R%d (%s)"), report.c,
                report.h, report.r, say(ShortfallText(report.shortfall)));
}

// What is doubtful about sector `k` of a run, as phrases joined by ", ";
// false when nothing is.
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

void PrintSector(const SectorRecord& sector) {
  const char* status = StatusName(sector.status);
  std::printf(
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

const char* MediaName(int mediaType) {
  switch (mediaType) {
    case 0x00:
      return "2D";
    case 0x10:
      return "2DD";
    case 0x20:
      return "2HD";
    case 0x30:
      return "1D";
    case 0x40:
      return "1DD";
    default:
      return nullptr;
  }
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

const char* DensityName(int density) {
  return IsSingleDensity(density) ? "single" : "double";
}

const char* StatusName(int status) {
  switch (status) {
    case 0x00:
      return "normal";
    case 0xA0:
      return N_("ID CRC error");
    case 0xB0:
      return N_("data CRC error");
    case 0xE0:
      return N_("no address mark");
    case 0xF0:
      return N_("no data mark");
    default:
      return nullptr;
  }
}

bool DiskNote(const DiskSummary& disks, char* out, std::size_t capacity) {
  char holds[32];
  if (disks.distinct == 1) {
    std::snprintf(holds, sizeof holds, "one disk");
  } else {
    std::snprintf(holds, sizeof holds, "%d disks", disks.distinct);
  }
  if (disks.repeatAfter >= 0) {
    std::snprintf(out, capacity,
                  "the size field of disk %d %s, so the file "
                  "holds %s",
                  disks.repeatAfter + 1,
                  disks.zeroSize ? "is 0" : "points back", holds);
    return true;
  }
  if (disks.atLeast) {
    std::snprintf(out, capacity,
                  "the file holds more than %d disks; melsep sees the first "
                  "%d",
                  disks.distinct, disks.distinct);
    return true;
  }
  return false;
}

void PrintListing(D88Image& image, const Plan& plan, bool verbose) {
  char name[4 * 4 * D88Image::kNameLength + 1];
  for (int disk = 0; disk < plan.disks.distinct; ++disk) {
    image.SelectDisk(disk);
    Escape(image.DiskName(), true, name, sizeof name);
    const char* media = MediaName(image.MediaType());
    std::printf("disk %d%s: name \"%s\", media 0x%02X%s%s, size %lu%s\n",
                disk + 1, disk == plan.disk ? " (cut)" : "", name,
                image.MediaType(), media != nullptr ? " " : "",
                media != nullptr ? media : "",
                static_cast<unsigned long>(
                    static_cast<std::uint32_t>(image.DiskSize())),
                image.WriteProtected() ? ", write-protected" : "");
  }
  char note[200];
  if (DiskNote(plan.disks, note, sizeof note)) {
    std::printf("note: %s\n", note);
  }
  char state[160];
  for (int run = 0; run < kRunCount; ++run) {
    const SectorRun& where = *plan.runs[run];
    const D88Image::RunReport& report = plan.reports[run];
    std::printf("run %s: C%d H%d R%d, %d bytes, ", where.label, where.c,
                where.h, where.r, where.length);
    if (report.Complete()) {
      std::printf("complete\n");
    } else {
      DescribeShortfall(report, Words{false}, state, sizeof state);
      std::printf("%s, %d bytes missing\n", state, plan.MissingBytes(run));
    }
    for (int k = 0; verbose && k < report.RecordsKept(); ++k) {
      PrintSector(report.sectors[k]);
    }
  }
  // A disk that is refused has no files to show.
  for (std::size_t k = 0; plan.FoundAny() && k < plan.FileCount(); ++k) {
    const PlannedFile file = plan.File(k);
    std::printf("file %s: %zu bytes\n", file.name, file.length);
  }
}

void WarnOfLostData(Messages& messages, const char* imageName, const Plan& plan,
                    bool print) {
  bool warned = false;
  for (int run = 0; run < kRunCount; ++run) {
    const D88Image::RunReport& report = plan.reports[run];
    const char* label = plan.runs[run]->label;
    if (!report.Complete()) {
      // The driver is read first, into a zero buffer; a music piece leaves
      // whatever an earlier run put there.
      messages.Warn(
          imageName,
          [&](Words say, char* out, std::size_t capacity) {
            char state[480];
            DescribeShortfall(report, say, state, sizeof state);
            std::snprintf(out, capacity,
                          run == 0 ? say("%s run %s: %d bytes are zeros")
                                   : say("%s run %s: %d bytes are zeros or "
                                         "earlier bytes"),
                          label, state, plan.MissingBytes(run));
          },
          print);
      warned = true;
    }
    for (int k = 0; k < report.RecordsKept(); ++k) {
      const SectorRecord& sector = report.sectors[k];
      char english[240];
      if (SectorDoubts(report, k, Words{false}, english, sizeof english)) {
        messages.Warn(
            imageName,
            [&](Words say, char* out, std::size_t capacity) {
              char doubts[720];
              SectorDoubts(report, k, say, doubts, sizeof doubts);
              std::snprintf(out, capacity,
                            say("%s: C%d H%d R%d: %s; its bytes may be wrong"),
                            label, sector.c, sector.h, sector.r, doubts);
            },
            print);
        warned = true;
      }
    }
  }
  if (warned && (plan.disks.distinct > 1 || plan.disks.atLeast)) {
    messages.Warn(
        imageName,
        [&](Words say, char* out, std::size_t capacity) {
          std::snprintf(out, capacity,
                        plan.disks.atLeast
                            ? say("this file holds at least %d disks; --list "
                                  "shows them and --disk N cuts another")
                            : say("this file holds %d disks; --list shows "
                                  "them and --disk N cuts another"),
                        plan.disks.distinct);
        },
        print);
  }
}
