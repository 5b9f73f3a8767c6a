// The cut of one image of the one layout melsep knows (layout.h): it
// reads, then plans (every file with its bytes, and what was missing),
// then acts.
#include "extraction.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "d88_image.h"
#include "error_codes.h"
#include "escape.h"
#include "json.h"
#include "listing.h"
#include "messages.h"
#include "music_cutter.h"
#include "paths.h"
#include "plan_writer.h"

namespace {

// "Cannot open the file." in Shift_JIS, and in UTF-8 for UTF-8 terminals.
const char kCannotOpen[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";
const char kCannotOpenUtf8[] =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE3\x82\xAA"
    "\xE3\x83\xBC\xE3\x83\x97\xE3\x83\xB3\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE"
    "\xE3\x81\x9B\xE3\x82\x93.\n";
const char kTooLongStream[] =
    N_("input larger than 64 MiB cannot be read from a pipe; give a file");

// Where indexing came round to disks it had seen: see DiskSummary.
DiskSummary SummarizeDisks(const D88Image& image) {
  DiskSummary disks{image.DiskCount(), -1, false, false};
  for (int disk = 1; disk < image.DiskCount(); ++disk) {
    if (image.DiskOffset(disk) <= image.DiskOffset(disk - 1)) {
      disks.distinct = disk;
      disks.repeatAfter = disk - 1;
      disks.zeroSize = image.DiskOffset(disk) == image.DiskOffset(disk - 1);
      return disks;
    }
  }
  disks.atLeast = image.MoreThanIndexed();
  return disks;
}

// The disk index for -d's number, which the options took as digits that
// are not all zeros, or -1 when the file holds no such disk.
int DiskIndex(const char* digits, const DiskSummary& disks) {
  long number = 0;
  for (const char* p = digits; *p != '\0' && number <= D88Image::kMaxDisks;
       ++p) {
    number = number * 10 + (*p - '0');
  }
  return number <= disks.distinct ? static_cast<int>(number) - 1 : -1;
}

void ReadRun(D88Image& image, RunMemory& memory, int slot,
             const SectorRun& sectors) {
  Plan& plan = memory.plan;
  plan.runs[slot] = &sectors;
  // Each run's sector records follow those of the runs before it.
  int before = 0;
  for (int k = 0; k < slot; ++k) {
    before += plan.reports[k].sectorCapacity;
  }
  D88Image::RunReport& report = plan.reports[slot];
  report.sectors = plan.sectors + before;
  report.sectorCapacity = SectorsOf(sectors);
  image.ReadSectors(sectors.track, sectors.c, sectors.h, sectors.r, kSizeCode,
                    memory.workBuffer + sectors.bufferOffset, sectors.length,
                    &report);
}

// Reads `sectors` and plans the first file, `name`, of its bytes, set
// aside where the music runs cannot overwrite them.
void CutFirstFile(D88Image& image, RunMemory& memory, const char* name,
                  const SectorRun& sectors) {
  ReadRun(image, memory, 0, sectors);
  std::memcpy(memory.keptDriver, memory.workBuffer + sectors.bufferOffset,
              sizeof memory.keptDriver);
  memory.plan.firstName = name;
  memory.plan.firstData = memory.keptDriver;
  memory.plan.firstLength = sizeof memory.keptDriver;
}

// For another disk or image in this run, which must see none of the bytes
// of the one before: the buffer as a run of its own finds it, and no plan
// or warning. Only what a run writes is cleared, so that a batch touches
// no more of the buffer than a plain run does.
void ForgetPlan(Run& run) {
  std::memset(run.memory.workBuffer, 0, kMusicAreaBytes);
  run.memory.plan = Plan{};
  run.messages.Forget();
}

// Reports an image that did not open: in a batch in the one form of every
// message; alone as the fixed line, or for a person at a terminal, what
// failed and why.
[[gnu::cold]] void ReportUnopened(Run& run, const char* path, bool batch) {
  if (run.image.TooLongStream()) {
    run.messages.Report(path, Code::kStreamTooLong, kTooLongStream);
    return;
  }
  // Found in a batch's search: what took an image's place is no image.
  if (run.image.Error() == kNotRegular) {
    run.messages.Report(path, Code::kNotARegularFile, ReasonText(kNotRegular));
    return;
  }
  // Pipes, logs and scripts get the fixed bytes; a person at a terminal
  // gets which file failed and why too, and at a UTF-8 one the line in
  // text it can read.
  bool print = true;
  if (!batch) {
    run.text.PutError(StandardErrorIsUtf8Terminal() ? kCannotOpenUtf8
                                                    : kCannotOpen);
    print = StandardErrorColumns() != 0;
  }
  // Kept all the same, for --json.
  run.messages.ReportError(path, Code::kCannotOpen, run.image.Error(), print);
}

// A disk that failed to read: nothing may be cut from it.
[[gnu::cold]] void ReportReadFailure(Run& run, const char* path) {
  run.messages.ReportError(path, Code::kReadFailed, run.image.Error());
}

// -d named a disk the file does not have.
[[gnu::cold]] void ReportNoSuchDisk(Run& run, const char* path,
                                    const char* disk,
                                    const DiskSummary& disks) {
  MessageArgs args;
  args.Text("disk", disk)
      .Number("disks", disks.distinct)
      .Flag("atLeast", disks.atLeast);
  run.messages.Tell(path, Code::kNoSuchDisk, args,
                    [&](Words say, char* out, std::size_t capacity) {
                      std::snprintf(
                          out, capacity,
                          disks.atLeast
                              ? say("no disk %.40s in this file (it holds at "
                                    "least %d)")
                              : say("no disk %.40s in this file (it holds %d)"),
                          disk, disks.distinct);
                    });
}

// The refusal of a disk with none of the layout's sectors, in `out`, or
// false when it has some.
bool Refusal(const Plan& plan, Words say, char* out, std::size_t capacity) {
  if (plan.FoundAny()) {
    return false;
  }
  std::snprintf(out, capacity,
                say("disk %d holds none of the sectors melsep cuts (not this "
                    "kind of disk?)"),
                plan.disk + 1);
  return true;
}

// Refuses the disk planned, in `refusal`, when it holds none of the
// layout's sectors; false when it holds some.
bool Refuse(Run& run, const char* path, char* refusal, std::size_t capacity) {
  const Plan& plan = run.memory.plan;
  if (!Refusal(plan, Words{false}, refusal, capacity)) {
    return false;
  }
  run.messages.Tell(path, Code::kNotThisDisk,
                    MessageArgs{}.Number("disk", plan.disk + 1),
                    [&](Words say, char* out, std::size_t room) {
                      Refusal(plan, say, out, room);
                    });
  return true;
}

// The cut of one image: its disks, planned, then listed or refused, or
// written as one transaction.
class ImageCut {
 public:
  ImageCut(Run& state, const Options& chosen, const ImageTask& one)
      : run(state), options(chosen), task(one) {}

  CutResult Cut();
  Outcome PlanChosen();

 private:
  Outcome Open();
  Outcome PlanAll(int from, int to);
  void Replan(int k);
  bool PlanDisk(int k);
  const char* BelowFolder(int disk, char* out, std::size_t capacity) const;
  Outcome ListOrRefuse();
  Outcome WriteDisks(int from, int to);
  Outcome Told(WriteResult result) const;

  Run& run;
  const Options& options;
  const ImageTask& task;
  Plan& plan = run.memory.plan;
  D88Image& image = run.image;
  bool jsonPrinted = false;
  int first = 0;  // the disks cut, the first and the last
  int last = 0;
};

// Opens the image and finds the disks to cut; kCut when there are some.
Outcome ImageCut::Open() {
  const char* path = task.path;
  const bool opened = std::strcmp(path, "-") == 0
                          ? image.OpenStandardInput()
                          : image.Open(path, task.opening);
  if (!opened) {
    ReportUnopened(run, path, task.batch);
    return Outcome::kFailed;
  }
  // A failing disk is no missing sector: nothing may be cut from it.
  if (image.Error() != 0) {
    ReportReadFailure(run, path);
    return Outcome::kFailed;
  }
  plan.disks = SummarizeDisks(image);
  if (options.disk != nullptr) {
    first = DiskIndex(options.disk, plan.disks);
    if (first < 0) {
      ReportNoSuchDisk(run, path, options.disk, plan.disks);
      return Outcome::kFailed;
    }
  }
  // An open file with no complete disk header would otherwise "succeed"
  // with an all-zero driver.
  if (!image.SelectDisk(first)) {
    run.messages.Report(path, Code::kNoD88Disk, N_("no D88 disk in this file"));
    return Outcome::kRefused;
  }
  last = options.allDisks ? plan.disks.distinct - 1 : first;
  return Outcome::kCut;
}

// Plans disk `k` afresh, as a run of its own would.
void ImageCut::Replan(int k) {
  if (options.allDisks) {
    const DiskSummary disks = plan.disks;
    ForgetPlan(run);
    plan.disks = disks;
    image.SelectDisk(k);
  }
  PlanFromImage(image, run.memory, k);
}

// The same; false (told) when the image failed to read.
bool ImageCut::PlanDisk(int k) {
  Replan(k);
  if (image.Error() != 0) {
    ReportReadFailure(run, task.path);
    return false;
  }
  return true;
}

// The disk's folder below the output folder: the image's own, then
// "diskN" with -d all; nullptr when that is too long a path.
const char* ImageCut::BelowFolder(int disk, char* out,
                                  std::size_t capacity) const {
  if (!options.allDisks) {
    return task.folder;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%s%d", kDiskFolderPrefix, disk + 1);
  return JoinPath(task.folder, name, out, capacity);
}

// Lists the disk planned, or refuses it: it holds none of the layout's
// sectors. kCut when it was listed.
Outcome ImageCut::ListOrRefuse() {
  const char* path = task.path;
  char folder[8192];
  const char* const below = BelowFolder(plan.disk, folder, sizeof folder);
  const bool list = options.action == Options::Action::kList;
  WarnOfLostData(run.messages, path, plan, false, !list);
  // Not one sector where the layout has them: this is some other kind of
  // disk, or no disk at all, and a cut would be all zeros.
  char refusal[80];
  const bool refused = Refuse(run, path, refusal, sizeof refusal);
  if (options.json) {
    PrintJson(run.messages, image, plan, path, below, false,
              refused ? refusal : nullptr);
    jsonPrinted = true;
  } else if (list) {
    if (task.batch || options.allDisks) {
      char shown[4096];
      Escape(path, false, shown, sizeof shown);
      char shownFolder[4096];
      Escape(below != nullptr ? below : ".", false, shownFolder,
             sizeof shownFolder);
      run.text.Print("image %s: folder %s\n", shown, shownFolder);
    }
    PrintListing(run.text, image, plan, options.verbose);
  }
  return refused ? Outcome::kRefused : Outcome::kCut;
}

// Every disk is planned before any is written: one that is not this kind
// of disk refuses the image whole. kCut when all are to be written.
Outcome ImageCut::PlanAll(int from, int to) {
  const bool list = options.action == Options::Action::kList;
  Outcome worst = Outcome::kCut;
  for (int k = from; k <= to; ++k) {
    if (!PlanDisk(k)) {
      return Outcome::kFailed;
    }
    if (list || !plan.FoundAny()) {
      worst = std::max(worst, ListOrRefuse());
    }
  }
  return worst;
}

Outcome ImageCut::Told(WriteResult result) const {
  return result == WriteResult::kExisting && task.batch ? Outcome::kSkipped
                                                        : Outcome::kFailed;
}

// Writes the disks from `from` to `to`, every one planned and found to be
// of this kind, as one transaction: all of them, or none. Only the plain
// run's one disk is planned once; a disk of -d all is planned again for
// each pass, as the work buffer holds one. The progress lines come once
// every file stands.
Outcome ImageCut::WriteDisks(int from, int to) {
  char folder[8192];
  PlanWriter writer(*run.folders, run.writing, run.messages, image.File(),
                    options, task.batch, run.signalsHeld, task.path);
  for (int k = from; k <= to; ++k) {
    if (options.allDisks && !PlanDisk(k)) {
      writer.Abandon();
      return Outcome::kFailed;
    }
    const char* below = BelowFolder(k, folder, sizeof folder);
    if (options.allDisks && below == nullptr) {
      run.messages.Report(task.path, Code::kNameTooLong,
                          ReasonText(ENAMETOOLONG));
      writer.Abandon();
      return Outcome::kFailed;
    }
    const WriteResult result =
        writer.Open(plan, Destination{task.directory, below});
    if (result != WriteResult::kWritten) {
      return Told(result);
    }
  }
  for (int k = from; k <= to; ++k) {
    if (options.allDisks && !PlanDisk(k)) {
      writer.Abandon();
      return Outcome::kFailed;
    }
    const WriteResult result = writer.Write(plan, k - from);
    if (result != WriteResult::kWritten) {
      return Told(result);
    }
  }
  const WriteResult result = writer.Finish();
  if (result != WriteResult::kWritten) {
    return Told(result);
  }
  run.written = Written::kFiles;
  for (int k = from; k <= to && task.progress; ++k) {
    writer.TellWritten(k - from, BelowFolder(k, folder, sizeof folder));
  }
  // Complete: each disk is told of as a cut of its own would tell of it.
  Outcome cut =
      run.messages.WarningCount() > 0 ? Outcome::kWarned : Outcome::kCut;
  for (int k = from; k <= to; ++k) {
    if (options.allDisks) {
      Replan(k);
    }
    writer.WarnOfEarlierCut(k - from);
    WarnOfLostData(run.messages, task.path, plan, true, !options.allDisks);
    if (options.json) {
      PrintJson(run.messages, image, plan, task.path,
                BelowFolder(k, folder, sizeof folder), true, nullptr);
      jsonPrinted = true;
    }
    cut = std::max(cut, run.messages.WarningCount() > 0 ? Outcome::kWarned
                                                        : Outcome::kCut);
  }
  return cut;
}

// Plans the one disk chosen, telling what it lost; kCut or kWarned when it
// is of this kind.
Outcome ImageCut::PlanChosen() {
  const Outcome opened = Open();
  if (opened != Outcome::kCut) {
    return opened;
  }
  if (!PlanDisk(first)) {
    return Outcome::kFailed;
  }
  WarnOfLostData(run.messages, task.path, plan, true, false);
  char refusal[80];
  if (Refuse(run, task.path, refusal, sizeof refusal)) {
    return Outcome::kRefused;
  }
  return run.messages.WarningCount() > 0 ? Outcome::kWarned : Outcome::kCut;
}

CutResult ImageCut::Cut() {
  Outcome outcome = Open();
  if (outcome == Outcome::kCut) {
    outcome = PlanAll(first, last);
    if (outcome == Outcome::kCut && options.action != Options::Action::kList) {
      outcome = WriteDisks(first, last);
    }
  }
  return {outcome, jsonPrinted, run.messages.LastReason()};
}

}  // namespace

int DiskHolding(const D88Image& image, int distinct, std::int64_t offset) {
  for (int k = 0; k < distinct && k < image.DiskCount(); ++k) {
    if (offset >= image.DiskOffset(k) && offset < image.DiskEnd(k)) {
      return k;
    }
  }
  return -1;
}

namespace {

// Notes each track read whose records lie outside the disk's own bytes: a
// track offset may point anywhere, before the disk too (a signed
// comparison lets a negative one through), and is read where it points.
void NoteStrays(const D88Image& image, Plan& plan) {
  plan.strayCount = 0;
  const std::int64_t start = image.DiskOffset(plan.disk);
  const std::int64_t end = image.DiskEnd(plan.disk);
  for (const D88Image::RunReport& report : plan.reports) {
    for (int k = 0; k < report.RecordsKept(); ++k) {
      const D88Image::SectorRecord& sector = report.sectors[k];
      // As far as a cut reads it: a size field past a sector's bytes is
      // told of as doubtful already.
      const std::int64_t last = sector.offset + D88Image::kRecordHeaderSize +
                                std::min<int>(sector.dataSize, kSectorBytes);
      if (sector.offset >= start && last <= end) {
        continue;
      }
      bool seen = false;
      for (std::size_t i = 0; i < plan.strayCount && !seen; ++i) {
        seen = plan.strays[i].track == sector.track;
      }
      if (!seen) {
        // Where it runs out of the disk: its start, or its end.
        const std::int64_t out = sector.offset >= start && sector.offset < end
                                     ? last - 1
                                     : sector.offset;
        const int in = DiskHolding(image, plan.disks.distinct, out);
        plan.strays[plan.strayCount++] = {sector.track,
                                          static_cast<std::int8_t>(in)};
      }
    }
  }
}

}  // namespace

void PlanFromImage(D88Image& image, RunMemory& memory, int disk) {
  Plan& plan = memory.plan;
  plan.disk = disk;
  image.SetSectorRange(kFirstSector, kLastSector);
  CutFirstFile(image, memory, kDriverName, kDriverRun);
  // Missing sectors of the music stay as the bytes already in the buffer.
  int slot = 1;
  for (const SectorRun& piece : kMusicRuns) {
    ReadRun(image, memory, slot++, piece);
  }
  NoteStrays(image, plan);
  plan.music = memory.workBuffer;
  plan.recordCount =
      FindMusicRecords(memory.workBuffer, kScannedBytes, plan.records);
}

CutResult CutImage(Run& run, const Options& options, const ImageTask& task) {
  // The next image of a batch starts as a run of its own would.
  if (run.imagesCut++ > 0) {
    ForgetPlan(run);
  }
  const CutResult cut = ImageCut(run, options, task).Cut();
  run.outcome = cut.outcome;
  return cut;
}

Outcome PlanChosenDisk(Run& run, const Options& options,
                       const ImageTask& task) {
  return ImageCut(run, options, task).PlanChosen();
}
