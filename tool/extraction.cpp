// The run over one image of the one layout melsep knows: two sides, five
// 1024-byte sectors numbered 1 to 5 on each track side. A run reads, then
// plans (every file with its bytes, and what was missing), then acts.
#include "extraction.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch.h"
#include "console.h"
#include "d88_image.h"
#include "json.h"
#include "listing.h"
#include "music_cutter.h"
#include "options.h"
#include "output.h"
#include "output_folder.h"

namespace {

D88Image image;

constexpr int kFirstSector = 1;
constexpr int kLastSector = 5;

constexpr SectorRun kDriver = {"driver", 3, 1, 1, 1, 0x1C00, 0};
constexpr SectorRun kMusicPieces[] = {
    {"music 1", 35, 17, 1, 2, 0x2800, 0},
    {"music 2", 58, 29, 0, 3, 0x200, 0x2800},
    {"music 3", 68, 34, 0, 4, 0x600, 0x2A00},
};

// What a run writes to, in one page-aligned block, so that a plain run
// touches no more pages than it fills (each first touch is a page fault).
struct alignas(4096) RunMemory {
  unsigned char workBuffer[0x64000];
  // The driver's bytes, kept from the music runs that land on them, and
  // the plan: two pages.
  unsigned char keptDriver[kDriver.length];
  Plan plan;
  bool used;      // by an earlier run in this process
  int imagesCut;  // by this run
};
static_assert(sizeof(RunMemory::keptDriver) + sizeof(Plan) + sizeof(bool) +
                      sizeof(int) <=
                  std::size_t{3} * 4096,
              "the driver's bytes and the plan fill three pages");
RunMemory memory;
unsigned char (&workBuffer)[sizeof memory.workBuffer] = memory.workBuffer;
unsigned char (&keptDriver)[sizeof memory.keptDriver] = memory.keptDriver;
Plan& plan = memory.plan;

const char kUsage[] = "Usage: melsep [d88file]\n";
const char kHelp[] = N_(
    "Usage: melsep [OPTION]... IMAGE\n"
    "  or:  melsep -b [OPTION]... IMAGE|FOLDER...\n"
    "Cut the driver and the music records out of a D88 disk image: DRIVER,\n"
    "MUS00, MUS01, ... in the current directory. IMAGE - is standard input.\n"
    "\n"
    "  -b, --batch           cut many: each IMAGE into DIR/STEM, each .d88, "
    ".d77,\n"
    "                        .d68 and .d98 below a FOLDER into the same place "
    "of\n"
    "                        its tree below DIR, and - into DIR/stdin\n"
    "  -l, --list            show the disks, sector runs and files; write "
    "nothing\n"
    "  -v, --verbose         with --list, show each sector of the runs too\n"
    "      --json            list (or, after a cut, tell of it) as one JSON "
    "object;\n"
    "                        with --batch, one line per image and a "
    "summary\n"
    "  -d, --disk=N          cut (or list) disk N, counting from 1; default "
    "1;\n"
    "                        all: each disk into a folder disk1, disk2, ...\n"
    "  -C, --directory=DIR   write the files into DIR, made where missing\n"
    "  -n, --no-clobber      write nothing if any of the files exists (with\n"
    "                        --batch, skip that image)\n"
    "      --sync            flush new files and the folder to the disk too\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Exit status is 0 when every file was written (or listed), 1 otherwise.\n"
    "With --batch, 0 when every image was cut; a summary line ends it.\n");
const char kTryHelp[] = N_("Try 'melsep --help' for more information.\n");
// "Cannot open the file." in Shift_JIS, and in UTF-8 for UTF-8 terminals.
const char kCannotOpen[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";
const char kCannotOpenUtf8[] =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE3\x82\xAA"
    "\xE3\x83\xBC\xE3\x83\x97\xE3\x83\xB3\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE"
    "\xE3\x81\x9B\xE3\x82\x93.\n";

void ReportOpenFailure(const char* path) {
  if (image.TooLongStream()) {
    ReportError(path, N_("input larger than 64 MiB cannot be read from a "
                         "pipe; give a file"));
    return;
  }
  // Pipes, logs and scripts get the fixed bytes; a person at a UTF-8
  // terminal gets text it can read, and which file failed and why.
  if (!StandardErrorIsUtf8Terminal()) {
    std::fputs(kCannotOpen, stderr);
    return;
  }
  std::fputs(kCannotOpenUtf8, stderr);
  ReportError(path, ReasonText(image.Error()));
}

// Where indexing came round to disks it had seen: see DiskSummary.
DiskSummary SummarizeDisks() {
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

// The disk index for -d's text, or -1 when it names no disk of the image.
int DiskIndex(const char* text) {
  long number = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return -1;
    }
    number = number * 10 + (*p - '0');
    if (number > D88Image::kMaxDisks) {
      return -1;
    }
  }
  const int index = static_cast<int>(number) - 1;
  return *text != '\0' && index >= 0 && index < plan.disks.distinct ? index
                                                                    : -1;
}

void ReadRun(int slot, const SectorRun& run) {
  plan.runs[slot] = &run;
  // Each run's sector records follow those of the runs before it.
  int before = 0;
  for (int k = 0; k < slot; ++k) {
    before += plan.reports[k].sectorCapacity;
  }
  D88Image::RunReport& report = plan.reports[slot];
  report.sectors = plan.sectors + before;
  report.sectorCapacity =
      (run.length + (128 << kSizeCode) - 1) >> (7 + kSizeCode);
  image.ReadSectors(run.track, run.c, run.h, run.r, kSizeCode,
                    workBuffer + run.bufferOffset, run.length, &report);
}

void MakePlan(int disk) {
  plan.disk = disk;
  image.SetSectorRange(kFirstSector, kLastSector);
  CutFile("DRIVER", kDriver);
  // Missing sectors of the music stay as the bytes already in workBuffer.
  int slot = 1;
  for (const SectorRun& piece : kMusicPieces) {
    ReadRun(slot++, piece);
  }
  plan.music = workBuffer;
  plan.recordCount = FindMusicRecords(workBuffer, kScannedBytes, plan.records);
}

// Progress that never reached its reader is a failed run.
int CheckedExit(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int error = errno != 0                   ? errno
                      : StandardOutputError() != 0 ? StandardOutputError()
                                                   : EIO;
    ReportError("write error", ReasonText(error));
    return 1;
  }
  return status;
}

// Reports an image that did not open: in a batch in the one form of every
// message; alone as the fixed line, or for a person at a terminal, what
// failed and why.
void ReportUnopened(const char* path, bool batch) {
  if (image.TooLongStream()) {
    ReportError(path, N_("input larger than 64 MiB cannot be read from a "
                         "pipe; give a file"));
  } else if (batch) {
    ReportError(path, ReasonText(image.Error()));
  } else {
    ReportOpenFailure(path);
  }
}

// The disk's folder, with several disks cut: the image's, then "diskN";
// nullptr when it is too long a path.
const char* DiskFolder(const char* base, int disk, char* out,
                       std::size_t capacity) {
  char name[16];
  std::snprintf(name, sizeof name, "disk%d", disk + 1);
  const int length =
      std::snprintf(out, capacity, "%s", base != nullptr ? base : "");
  return length >= 0 && AppendPath(out, static_cast<std::size_t>(length),
                                   capacity, name, kPathSeparator) > 0
             ? out
             : nullptr;
}

// What a run writes of the work buffer: every run lands in the music area.
constexpr std::size_t kWrittenBytes = kMusicAreaBytes;
static_assert(kDriver.bufferOffset + kDriver.length <= kWrittenBytes &&
                  kMusicPieces[2].bufferOffset + kMusicPieces[2].length <=
                      kWrittenBytes,
              "the runs land in the music area");

// For another disk or image in this run, which must see none of the bytes
// of the one before: the buffer as a run of its own finds it, and no plan
// or warning. Only what a run writes is cleared, so that a batch touches
// no more of the buffer than a plain run does.
void ForgetPlan() {
  std::memset(workBuffer, 0, kWrittenBytes);
  plan = Plan{};
  ForgetWarnings();
}

// Plans `disk` afresh, as a run of its own would.
void PlanAgain(int disk) {
  const DiskSummary disks = plan.disks;
  ForgetPlan();
  plan.disks = disks;
  image.SelectDisk(disk);
  MakePlan(disk);
}

// The refusal of a disk with none of the layout's sectors, in `out`, or
// false when it has some.
bool Refusal(Words say, char* out, std::size_t capacity) {
  if (plan.FoundAny()) {
    return false;
  }
  std::snprintf(out, capacity,
                say("disk %d holds none of the sectors melsep cuts (not this "
                    "kind of disk?)"),
                plan.disk + 1);
  return true;
}

// The disk's folder below the output folder: the image's own, then
// "diskN" with several disks; nullptr when that is too long a path.
const char* BelowFolder(const ImageTask& task, bool several, int disk,
                        char* out, std::size_t capacity) {
  return several ? DiskFolder(task.folder, disk, out, capacity) : task.folder;
}

// Lists the disk planned, or refuses it: it holds none of the layout's
// sectors. kCut when it was listed.
Outcome ListOrRefuse(const Options& options, const ImageTask& task,
                     bool several) {
  const char* path = task.path;
  char folder[8192];
  const char* const below =
      BelowFolder(task, several, plan.disk, folder, sizeof folder);
  // Not one sector where the layout has them: this is some other kind of
  // disk, or no disk at all, and a cut would be all zeros.
  char refusal[80];
  const bool refused = Refusal(Words{false}, refusal, sizeof refusal);
  const char* const error = refused ? refusal : nullptr;
  WarnOfLostData(path, plan, false);
  if (options.json) {
    PrintJson(image, plan, path, below, false, error);
  } else if (options.action == Options::Action::kList) {
    if (task.batch || several) {
      char shown[4096];
      Escape(path, false, shown, sizeof shown);
      char shownFolder[4096];
      Escape(below != nullptr ? below : ".", false, shownFolder,
             sizeof shownFolder);
      std::printf("image %s: folder %s\n", shown, shownFolder);
    }
    PrintListing(image, plan, options.verbose);
  }
  if (refused) {
    ReportError(path, [](Words say, char* out, std::size_t capacity) {
      Refusal(say, out, capacity);
    });
    return Outcome::kRefused;
  }
  return Outcome::kCut;
}

// Plans disk `k` of the image, unless it is the one planned already.
bool PlanDisk(int k, bool several, const char* path) {
  if (several) {
    PlanAgain(k);
  }
  if (image.Error() != 0) {
    ReportError(path, ReasonText(image.Error()));
    return false;
  }
  return true;
}

// Writes the disks from `first` to `last`, every one planned and found to
// be of this kind, as one transaction: all of them, or none.
Outcome WriteDisks(const Options& options, const ImageTask& task, int first,
                   int last) {
  const bool several = last > first;
  const char* path = task.path;
  char folder[8192];
  const auto outcome = [&](WriteResult result) {
    return result == WriteResult::kExisting && task.batch ? Outcome::kSkipped
                                                          : Outcome::kFailed;
  };
  BeginWrite(image.File(), options, task.batch);
  for (int k = first; k <= last; ++k) {
    if (!PlanDisk(k, several, path)) {
      AbandonWrite();
      return Outcome::kFailed;
    }
    const char* below = BelowFolder(task, several, k, folder, sizeof folder);
    if (several && below == nullptr) {
      AbandonWrite();
      ReportError(path, ReasonText(ENAMETOOLONG));
      return Outcome::kFailed;
    }
    const WriteResult result =
        OpenDestination(plan, Destination{task.directory, below});
    if (result != WriteResult::kWritten) {
      return outcome(result);
    }
  }
  for (int k = first; k <= last; ++k) {
    if (!PlanDisk(k, several, path)) {
      AbandonWrite();
      return Outcome::kFailed;
    }
    const char* below = BelowFolder(task, several, k, folder, sizeof folder);
    const WriteResult result = WriteDisk(plan, k - first, below, task.progress);
    if (result != WriteResult::kWritten) {
      return outcome(result);
    }
  }
  const WriteResult result = FinishWrite();
  if (result != WriteResult::kWritten) {
    return outcome(result);
  }
  // Complete: each disk is told of as a cut of its own would tell of it.
  Outcome cut = WarningCount() > 0 ? Outcome::kWarned : Outcome::kCut;
  for (int k = first; k <= last; ++k) {
    if (several) {
      PlanAgain(k);
    }
    WarnOfEarlierCut(k - first);
    WarnOfLostData(path, plan, true);
    if (options.json) {
      const char* below = BelowFolder(task, several, k, folder, sizeof folder);
      PrintJson(image, plan, path, below, true, nullptr);
    }
    cut = std::max(cut, WarningCount() > 0 ? Outcome::kWarned : Outcome::kCut);
  }
  EndWrite();
  return cut;
}

int Extract(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  switch (options.action) {
    case Options::Action::kHelp:
      ShowText(stdout, kHelp);
      return 0;
    case Options::Action::kVersion:
      std::printf("melsep %s\n", MELSEP_VERSION);
      return 0;
    case Options::Action::kWrongCount:
      std::fputs(kUsage, stderr);
      return 1;
    case Options::Action::kBadOption:
      ReportError(options.offender, options.complaint);
      std::fputs(kUsage, stderr);
      ShowText(stderr, kTryHelp);
      return 1;
    case Options::Action::kCut:
    case Options::Action::kList:
      break;
  }
  if (options.batch) {
    return RunBatch(options);
  }
  const ImageTask task{options.image, options.directory, nullptr, false,
                       !options.json};
  const Outcome outcome = CutImage(options, task);
  return outcome == Outcome::kCut || outcome == Outcome::kWarned ? 0 : 1;
}

}  // namespace

Outcome CutImage(const Options& options, const ImageTask& task) {
  // The next image of a batch starts as a run of its own would.
  if (memory.imagesCut++ > 0) {
    ForgetPlan();
  }
  const char* path = task.path;
  const bool opened = std::strcmp(path, "-") == 0 ? image.OpenStandardInput()
                                                  : image.Open(path);
  if (!opened) {
    ReportUnopened(path, task.batch);
    return Outcome::kFailed;
  }
  // A failing disk is no missing sector: nothing may be cut from it.
  if (image.Error() != 0) {
    ReportError(path, ReasonText(image.Error()));
    return Outcome::kFailed;
  }
  plan.disks = SummarizeDisks();
  int disk = 0;
  if (options.disk != nullptr) {
    disk = DiskIndex(options.disk);
    if (disk < 0) {
      ReportError(path, [&](Words say, char* out, std::size_t capacity) {
        std::snprintf(out, capacity,
                      plan.disks.atLeast
                          ? say("no disk %.40s in this file (it holds at "
                                "least %d)")
                          : say("no disk %.40s in this file (it holds %d)"),
                      options.disk, plan.disks.distinct);
      });
      return Outcome::kFailed;
    }
  }
  // An open file with no complete disk header would otherwise "succeed"
  // with an all-zero driver.
  if (!image.SelectDisk(disk)) {
    ReportError(path, N_("no D88 disk in this file"));
    return Outcome::kRefused;
  }
  const int last = options.allDisks ? plan.disks.distinct - 1 : disk;
  const bool several = last > disk;
  const bool list = options.action == Options::Action::kList;
  // Every disk is planned before any is written: one that is not this kind
  // of disk refuses the image whole.
  Outcome listed = Outcome::kCut;
  bool refused = false;
  for (int k = disk; k <= last; ++k) {
    if (several) {
      PlanAgain(k);
    } else {
      MakePlan(k);
    }
    if (image.Error() != 0) {
      ReportError(path, ReasonText(image.Error()));
      return Outcome::kFailed;
    }
    if (list) {
      listed = std::max(listed, ListOrRefuse(options, task, several));
    } else if (!plan.FoundAny()) {
      ListOrRefuse(options, task, several);
      refused = true;
    }
  }
  if (list) {
    return listed;
  }
  if (refused) {
    return Outcome::kRefused;
  }
  return WriteDisks(options, task, disk, last);
}

bool CutFile(const char* name, const SectorRun& run) {
  ReadRun(0, run);
  std::memcpy(keptDriver, workBuffer + run.bufferOffset, sizeof keptDriver);
  plan.firstName = name;
  plan.firstData = keptDriver;
  plan.firstLength = sizeof keptDriver;
  return true;
}

int RunExtraction(int argc, char** argv) {
  // A process runs this once, on a zero buffer; a caller that runs it again
  // (the fuzzer) must not see an earlier image's bytes.
  if (memory.used) {
    std::memset(workBuffer, 0, sizeof workBuffer);
    plan = Plan{};
    image.Open(nullptr);
    ForgetMessages();
    memory.imagesCut = 0;
  }
  memory.used = true;
  return CheckedExit(Extract(argc, argv));
}
