// The second stage of a cut: what a disk's value says of it, as the
// warnings, the notes and the refusal a person is told.
#include "cut/judge.h"

#include <cstdio>

#include "words/listing.h"

namespace {

using SectorRecord = D88Image::SectorRecord;

// The messages of WarnOfLostData, each out of the plain run's way.

// The note on repeated disks, or on more of them than are read: called
// only where DiskNote has one. Only the last is told with `print`: a
// person would not know of the disks past the 64th, where a listing shows
// the repeats.
[[gnu::cold]] void TellDiskNote(Messages& messages, const char* imageName,
                                const DiskSummary& disks, bool print) {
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
      print && code == Code::kMoreDisksThanRead);
}

[[gnu::cold]] void TellShortfall(Messages& messages, const char* imageName,
                                 const DiskCut& cut, int run, bool print) {
  const D88Image::RunReport& report = cut.reports[run];
  const SectorRun& where = *kRuns[run];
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
      .Number("missing", cut.MissingBytes(run));
  messages.Tell(
      imageName, Code::kRunShort, args,
      [&](Words say, char* out, std::size_t capacity) {
        char state[480];
        DescribeShortfall(report, say, state, sizeof state);
        std::snprintf(out, capacity,
                      onDriver ? say("%s run %s: %d bytes are zeros or the "
                                     "driver's, left in the buffer")
                               : say("%s run %s: %d bytes are zeros"),
                      say(where.label), state, cut.MissingBytes(run));
      },
      print);
}

[[gnu::cold]] void TellDoubtfulSector(Messages& messages, const char* imageName,
                                      const DiskCut& cut, int run, int k,
                                      bool print) {
  const D88Image::RunReport& report = cut.reports[run];
  const SectorRun& where = *kRuns[run];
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
        SectorDoubts(report, k, say, doubts, sizeof doubts);
        std::snprintf(out, capacity,
                      say("%s: C%d H%d R%d: %s; its bytes may be wrong"),
                      say(where.label), sector.c, sector.h, sector.r, doubts);
      },
      print);
}

[[gnu::cold]] void TellOtherDisks(Messages& messages, const char* imageName,
                                  const DiskSummary& disks, const DiskCut& cut,
                                  bool print) {
  MessageArgs args;
  args.Number("disk", cut.disk + 1)
      .Number("disks", disks.distinct)
      .Flag("atLeast", disks.atLeast);
  messages.Tell(
      imageName, Code::kOtherDisks, args,
      [&](Words say, char* out, std::size_t capacity) {
        std::snprintf(out, capacity,
                      disks.atLeast
                          ? say("disk %d of more than %d was cut; -d N cuts "
                                "another, -d all cuts every disk")
                          : say("disk %d of %d was cut; -d N cuts another, -d "
                                "all cuts every disk"),
                      cut.disk + 1, disks.distinct);
      },
      print);
}

// A track whose table entry points outside its disk: read where it points,
// which may be another disk's bytes.
[[gnu::cold]] void TellStray(Messages& messages, const char* imageName,
                             const DiskCut& cut, const DiskCut::Stray& stray,
                             bool print) {
  MessageArgs args;
  args.Number("track", stray.track).Number("disk", cut.disk + 1);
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
                        stray.track, cut.disk + 1, stray.disk + 1);
        } else {
          std::snprintf(out, capacity,
                        say("track %d of disk %d lies outside it, in no "
                            "disk: it is read there all the same"),
                        stray.track, cut.disk + 1);
        }
      },
      print);
}

}  // namespace

bool WarnOfLostData(Messages& messages, const char* imageName,
                    const DiskSummary& disks, const DiskCut& cut, bool print,
                    bool cutOne) {
  const std::size_t before = messages.WarningCount();
  if (disks.repeatAfter >= 0 || disks.atLeast) {
    TellDiskNote(messages, imageName, disks, print);
  }
  for (std::size_t k = 0; k < cut.strayCount; ++k) {
    TellStray(messages, imageName, cut, cut.strays[k], print);
  }
  for (int run = 0; run < kRunCount; ++run) {
    const D88Image::RunReport& report = cut.reports[run];
    if (!report.Complete()) {
      TellShortfall(messages, imageName, cut, run, print);
    }
    for (int k = 0; k < report.RecordsKept(); ++k) {
      char english[240];
      if (SectorDoubts(report, k, Words{false}, english, sizeof english)) {
        TellDoubtfulSector(messages, imageName, cut, run, k, print);
      }
    }
  }
  // A cut of one disk of several says which, and how to reach the others.
  if (cutOne && (disks.distinct > 1 || disks.atLeast)) {
    TellOtherDisks(messages, imageName, disks, cut, print);
  }
  return messages.WarningCount() > before;
}

namespace {

// The refusal of a disk with none of the layout's sectors, in `out`, or
// false when it has some.
bool Refusal(const DiskCut& cut, Words say, char* out, std::size_t capacity) {
  if (cut.FoundAny()) {
    return false;
  }
  std::snprintf(out, capacity,
                say("disk %d holds none of the sectors melsep cuts (not this "
                    "kind of disk?)"),
                cut.disk + 1);
  return true;
}

}  // namespace

bool RefuseDisk(Messages& messages, const char* imageName, const DiskCut& cut,
                char* refusal, std::size_t capacity) {
  if (!Refusal(cut, Words{false}, refusal, capacity)) {
    return false;
  }
  messages.Tell(imageName, Code::kNotThisDisk,
                MessageArgs{}.Number("disk", cut.disk + 1),
                [&](Words say, char* out, std::size_t room) {
                  Refusal(cut, say, out, room);
                });
  return true;
}

void RefuseStrictly(Messages& messages, const char* imageName, char* refusal,
                    std::size_t capacity) {
  const char* const reason =
      N_("--strict refuses an image that warns of what was read: nothing is "
         "written");
  std::snprintf(refusal, capacity, "%s", reason);
  messages.Report(imageName, Code::kStrictRefused, reason);
}
