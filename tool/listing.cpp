#include "listing.h"

#include <cstdint>
#include <cstdio>

#include "d88_words.h"
#include "escape.h"
#include "messages.h"

namespace {

using Shortfall = D88Image::RunReport::Shortfall;
using SectorRecord = D88Image::SectorRecord;

// The layout's labels, for the catalog, which gives them in the person's
// words (say(label)).
constexpr const char* kLabels[] = {N_("driver"), N_("music 1"), N_("music 2"),
                                   N_("music 3")};

// Compares at compile time, which std::strcmp cannot do in a constant expression. It recurses one
// character at a time and ends at the first difference or at the common terminator.
constexpr bool SameText(const char* a, const char* b) {
  return *a == *b && (*a == '\0' || SameText(a + 1, b + 1));
}
// A label changed in the layout but not in kLabels stops the build here; otherwise
// say(where.label) would ask the catalog for a text it was never given.
static_assert(SameText(kLabels[0], kDriverRun.label) &&
                  SameText(kLabels[1], kMusicRuns[0].label) &&
                  SameText(kLabels[2], kMusicRuns[1].label) &&
                  SameText(kLabels[3], kMusicRuns[2].label),
              "every label of the layout is in the catalog");

// Where a run that fell short did so: "incomplete at C H R (why)", and
// whether it read on past that sector, as it does past one whose record
// promised its bytes and the file's end cut them off.
void DescribeShortfall(const D88Image::RunReport& report, Words say, char* out,
                       std::size_t capacity) {
  // Callers ask Complete() first, as kNone has no text and would leave the parentheses empty.
  // Music 1 stopped at its third sector reads "incomplete at C17 H1 R4 (no such sector)".
  std::snprintf(out, capacity,
                ReadOnPastShortfall(report)
                    ? say("incomplete at C%d H%d R%d (%s; read on past it)")
                    : say("incomplete at C%d H%d R%d (%s)"),
                report.c, report.h, report.r,
                say(ShortfallText(report.shortfall)));
}

// What is doubtful about sector `k` of a run, as phrases joined by ", ";
// false when nothing is.
bool SectorDoubts(const D88Image::RunReport& report, int k, Words say,
                  char* out, std::size_t capacity) {
  // `k` must be below RecordsKept(); then sector 0, which the density test compares against,
  // exists too.
  const SectorRecord& sector = report.sectors[k];
  std::size_t used = 0;
  out[0] = '\0';
  char phrase[360];
  const auto add = [&]() {
    // snprintf returns the length it wanted, not what it wrote, so `used` is held to capacity - 1.
    // With 240 bytes, 200 used and 62 more wanted, it becomes 239; the next phrase then has room
    // for the terminator alone, and `capacity - used` cannot wrap around.
    used += static_cast<std::size_t>(
        std::snprintf(out + used, capacity - used, "%s%s",
                      used > 0 ? say(", ") : "", phrase));
    used = used < capacity ? used : capacity - 1;
  };
  // A status with a name shows both, as in "data CRC error (status 0xB0)"; one without shows just
  // its number, so no unknown code passes as normal.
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
  // Only the usual mark is called deleted data; another nonzero byte is shown as it stands. The
  // listing and the JSON count both as deleted.
  if (sector.deleted == D88Image::kDeletedMark) {
    std::snprintf(phrase, sizeof phrase, "%s", say("marked as deleted data"));
    add();
  } else if (sector.deleted != 0) {
    std::snprintf(phrase, sizeof phrase, say("deleted-data byte 0x%02X"),
                  sector.deleted);
    add();
  }
  // The run's first sector is the yardstick: it never draws this doubt itself, and a run with the
  // same density byte throughout draws none, whichever density that is.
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
  // A record of 2048 bytes gives "size field 2048, not 1024". Without the second test, a short
  // sector that stopped the run would be told of twice.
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

void PrintSector(TextOut& out, const SectorRecord& sector) {
  const char* status = StatusName(sector.status);
  // Shows every field without judging it, and unlike SectorDoubts in English only. The offset is
  // cast because %llX needs exactly an unsigned long long.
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

// A record kept after the one where the run fell short proves that reading went on, so the loop
// leaves out the last record. With R2, R3 and R4 kept, a shortfall at R3 gives true and one at R4
// false; a sector that has no record at all also gives false.
bool ReadOnPastShortfall(const D88Image::RunReport& report) {
  for (int k = 0; k + 1 < report.RecordsKept(); ++k) {
    const SectorRecord& sector = report.sectors[k];
    if (sector.c == report.c && sector.h == report.h && sector.r == report.r) {
      return true;
    }
  }
  return false;
}

// Returns English that is only marked for the catalog: messages pass it through say(), while the
// JSON prints it as it is. There is no default label, so a compiler that checks enum switches can
// point out a new value left unhandled.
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

// These words are for scripts, as "reason" in the JSON and "stop" in a message's arguments, so
// they are never translated, and changing one changes the output format.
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
  // Disks at offsets 0, 1000 and 0 give distinct 2 and repeatAfter 1: "the size field of disk 2
  // points back, so the file holds 2 disks". Offsets 0 and 0 mean a size of zero and one disk.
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
    // The formats for one disk use only the first number; printf ignores arguments left over, so
    // one call serves all four.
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

void PrintListing(TextOut& out, D88Image& image, const Plan& plan,
                  bool verbose) {
  // A byte escapes to four characters at most, such as \x1B, so a name of kNameLength bytes fits
  // without losing its middle.
  char name[4 * 4 * D88Image::kNameLength + 1];
  for (int disk = 0; disk < plan.disks.distinct; ++disk) {
    image.SelectDisk(disk);
    // Escaped with `quoted`, as the line below puts the name in quotes: a quote within it would
    // otherwise seem to end it.
    Escape(image.DiskName(), true, name, sizeof name);
    const char* media = MediaName(image.MediaType());
    out.Print("disk %d%s: name \"%s\", media 0x%02X%s%s, size %lu%s\n",
              disk + 1, disk == plan.disk ? " (cut)" : "", name,
              image.MediaType(), media != nullptr ? " " : "",
              media != nullptr ? media : "",
              static_cast<unsigned long>(
                  static_cast<std::uint32_t>(image.DiskSize())),
              image.WriteProtected() ? ", write-protected" : "");
  }
  char note[200];
  if (DiskNote(plan.disks, Words{false}, note, sizeof note)) {
    out.Print("note: %s\n", note);
  }
  char state[160];
  for (int run = 0; run < kRunCount; ++run) {
    const SectorRun& where = *plan.runs[run];
    const D88Image::RunReport& report = plan.reports[run];
    // The line stays open here and is finished by one of the two branches below, as in "run music
    // 3: C34 H0 R4, 1536 bytes, complete".
    out.Print("run %s: C%d H%d R%d, %d bytes, ", where.label, where.c, where.h,
              where.r, where.length);
    if (report.Complete()) {
      out.Print("complete\n");
    } else {
      DescribeShortfall(report, Words{false}, state, sizeof state);
      out.Print("%s, %d bytes missing\n", state, plan.MissingBytes(run));
    }
    for (int k = 0; verbose && k < report.RecordsKept(); ++k) {
      PrintSector(out, report.sectors[k]);
    }
  }
  // A disk that is refused has no files to show.
  for (std::size_t k = 0; plan.FoundAny() && k < plan.FileCount(); ++k) {
    const PlannedFile file = plan.File(k);
    out.Print("file %s: %zu bytes\n", file.name, file.length);
  }
}

namespace {

// The messages of WarnOfLostData, each out of the plain run's way.

// The note on repeated disks, or on more of them than are read: called
// only where DiskNote has one.
[[gnu::cold]] void TellDiskNote(Messages& messages, const char* imageName,
                                const Plan& plan) {
  // Call it only where DiskNote returns true. The code set first stands for more disks than are
  // indexed; a repeat replaces it and adds the disk whose size field caused it. The final false
  // keeps the note from being printed, whereas the other messages follow their caller's choice.
  const DiskSummary& disks = plan.disks;
  Code code = Code::kMoreDisksThanRead;
  MessageArgs args;
  if (disks.repeatAfter >= 0) {
    code = disks.zeroSize ? Code::kDiskSizeZero : Code::kDiskSizePointsBack;
    args.Number("disk", disks.repeatAfter + 1);
  }
  args.Number("disks", disks.distinct);
  messages.Tell(
      imageName, code, args,
      [&](Words say, char* out, std::size_t capacity) {
        DiskNote(disks, say, out, capacity);
      },
      false);
}

// Tells what the missing bytes hold instead. The driver fills the buffer up to 0x1C00, so only
// music 1, landing at 0, can show its bytes; music 2 at 0x2800 and music 3 at 0x2A00 lie past it.
// Music 1 itself runs on to 0x2800, so its gaps may be zeros as well, and the message names both.
[[gnu::cold]] void TellShortfall(Messages& messages, const char* imageName,
                                 const Plan& plan, int run, bool print) {
  const D88Image::RunReport& report = plan.reports[run];
  const SectorRun& where = *plan.runs[run];
  // The driver is read first, into a zero buffer; music 1 lands on the
  // driver's bytes, the pieces after it on zeros.
  const bool onDriver =
      run > 0 &&
      where.bufferOffset < kDriverRun.bufferOffset + kDriverRun.length;
  MessageArgs args;
  args.Text("run", where.label)
      .Number("c", report.c)
      .Number("h", report.h)
      .Number("r", report.r)
      .Text("stop", ShortfallCode(report.shortfall))
      .Flag("readOn", ReadOnPastShortfall(report))
      .Number("missing", plan.MissingBytes(run));
  // The callback holds references to locals of this function, so it may be used only until Tell
  // returns.
  messages.Tell(
      imageName, Code::kRunShort, args,
      [&](Words say, char* out, std::size_t capacity) {
        char state[480];
        DescribeShortfall(report, say, state, sizeof state);
        std::snprintf(out, capacity,
                      onDriver ? say("%s run %s: %d bytes are zeros or the "
                                     "driver's, left in the buffer")
                               : say("%s run %s: %d bytes are zeros"),
                      say(where.label), state, plan.MissingBytes(run));
      },
      print);
}

// Only for a sector about which SectorDoubts returned true, or the message would have nothing
// between its colon and semicolon. The arguments carry the raw bytes rather than the phrases, so a
// script can judge them for itself.
[[gnu::cold]] void TellDoubtfulSector(Messages& messages, const char* imageName,
                                      const Plan& plan, int run, int k,
                                      bool print) {
  const D88Image::RunReport& report = plan.reports[run];
  const SectorRun& where = *plan.runs[run];
  const SectorRecord& sector = report.sectors[k];
  MessageArgs args;
  args.Text("run", where.label)
      .Number("c", sector.c)
      .Number("h", sector.h)
      .Number("r", sector.r)
      .Number("status", sector.status)
      .Number("deletedByte", sector.deleted)
      .Number("densityByte", sector.density)
      .Number("size", sector.dataSize)
      .Flag("duplicate", sector.duplicate);
  messages.Tell(
      imageName, Code::kSectorDoubtful, args,
      [&](Words say, char* out, std::size_t capacity) {
        char doubts[720];
        // Worked out afresh on each call, as the phrases depend on the words given.
        SectorDoubts(report, k, say, doubts, sizeof doubts);
        std::snprintf(out, capacity,
                      say("%s: C%d H%d R%d: %s; its bytes may be wrong"),
                      say(where.label), sector.c, sector.h, sector.r, doubts);
      },
      print);
}

// Its advice on -d suits a cut of one disk; with -d all the caller turns it off through `cut`.
[[gnu::cold]] void TellOtherDisks(Messages& messages, const char* imageName,
                                  const Plan& plan, bool print) {
  MessageArgs args;
  args.Number("disk", plan.disk + 1)
      .Number("disks", plan.disks.distinct)
      .Flag("atLeast", plan.disks.atLeast);
  messages.Tell(
      imageName, Code::kOtherDisks, args,
      [&](Words say, char* out, std::size_t capacity) {
        std::snprintf(out, capacity,
                      plan.disks.atLeast
                          ? say("disk %d of at least %d was cut; -d N cuts "
                                "another, -d all cuts every disk")
                          : say("disk %d of %d was cut; -d N cuts another, -d "
                                "all cuts every disk"),
                      plan.disk + 1, plan.disks.distinct);
      },
      print);
}

}  // namespace

// A track whose table entry points outside its disk: read where it points,
// which may be another disk's bytes.
[[gnu::cold]] void TellStray(Messages& messages, const char* imageName,
                             const Plan& plan, const Plan::Stray& stray,
                             bool print) {
  MessageArgs args;
  args.Number("track", stray.track).Number("disk", plan.disk + 1);
  if (stray.disk >= 0) {
    args.Number("in", stray.disk + 1);
  }
  messages.Tell(
      imageName, Code::kTrackOutsideDisk, args,
      [&](Words say, char* out, std::size_t capacity) {
        if (stray.disk >= 0) {
          std::snprintf(out, capacity,
                        say("track %d of disk %d lies in disk %d, outside its "
                            "own: it is read there all the same"),
                        stray.track, plan.disk + 1, stray.disk + 1);
        } else {
          std::snprintf(out, capacity,
                        say("track %d of disk %d lies outside it, in no "
                            "disk: it is read there all the same"),
                        stray.track, plan.disk + 1);
        }
      },
      print);
}

void WarnOfLostData(Messages& messages, const char* imageName, const Plan& plan,
                    bool print, bool cut) {
  if (plan.disks.repeatAfter >= 0 || plan.disks.atLeast) {
    TellDiskNote(messages, imageName, plan);
  }
  for (std::size_t k = 0; k < plan.strayCount; ++k) {
    TellStray(messages, imageName, plan, plan.strays[k], print);
  }
  for (int run = 0; run < kRunCount; ++run) {
    const D88Image::RunReport& report = plan.reports[run];
    if (!report.Complete()) {
      TellShortfall(messages, imageName, plan, run, print);
    }
    for (int k = 0; k < report.RecordsKept(); ++k) {
      char english[240];
      if (SectorDoubts(report, k, Words{false}, english, sizeof english)) {
        TellDoubtfulSector(messages, imageName, plan, run, k, print);
      }
    }
  }
  // A cut of one disk of several says which, and how to reach the others.
  if (cut && (plan.disks.distinct > 1 || plan.disks.atLeast)) {
    TellOtherDisks(messages, imageName, plan, print);
  }
}
