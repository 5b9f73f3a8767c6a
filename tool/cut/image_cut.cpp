// The cut of one image of the one layout melsep knows (layout.h): it
// reads, then judges (what was missing or doubtful), then acts.
#include "cut/image_cut.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "cut/judge.h"
#include "cut/read_disks.h"
#include "d88_image.h"
#include "error_codes.h"
#include "words/catalogue.h"
#include "words/escape.h"
#include "words/json.h"
#include "words/listing.h"
#include "words/messages.h"
#include "write/paths.h"
#include "write/plan_writer.h"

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

// The cut of one image: its disks read, then listed or refused, or
// written as one transaction.
class ImageCut {
 public:
  ImageCut(Run& state, const Options& chosen, const ImageTask& one)
      : run(state), options(chosen), task(one) {}

  CutResult Cut();
  Outcome ReadChosen();

 private:
  Outcome Open();
  bool Read();
  const char* BelowFolder(int disk, char* out, std::size_t capacity) const;
  Outcome ListOrRefuse(const DiskCut& cut);
  bool StrictlyRefused(const DiskCut& cut);
  Outcome ListOrRefuseAll();
  Outcome Write();
  Outcome TellWritten(PlanWriter& writer);
  Outcome Told(WriteResult result) const;
  void TellCatalogue(int disk);

  Run& run;
  const Options& options;
  const ImageTask& task;
  ImageDisks& disks = run.disks;
  D88Image& image = run.image;
  const bool list = options.action == Options::Action::kList;
  const bool catalogue = options.sums != 0 || options.dat != nullptr;
  bool jsonPrinted = false;
};

// Opens the image and finds the disks to cut; kCut when there are some.
Outcome ImageCut::Open() {
  const char* path = task.path;
  disks.summary = DiskSummary{};
  disks.summed = false;
  disks.first = 0;
  disks.last = 0;
  const bool opened = std::strcmp(path, "-") == 0
                          ? image.OpenStandardInput()
                          : image.Open(path, task.opening);
  if (!opened) {
    ReportUnopened(run, path, task.batch);
    return Outcome::kFailed;
  }
  // A failing disk is no missing sector: nothing may be cut from it.
  if (image.Error() != 0) {
    run.messages.ReportError(path, Code::kReadFailed, image.Error());
    return Outcome::kFailed;
  }
  disks.summary = SummarizeDisks(image);
  if (options.disk != nullptr) {
    disks.first = DiskIndex(options.disk, disks.summary);
    if (disks.first < 0) {
      disks.first = 0;
      ReportNoSuchDisk(run, path, options.disk, disks.summary);
      return Outcome::kFailed;
    }
  }
  // An open file with no complete disk header would otherwise "succeed"
  // with an all-zero driver.
  if (!image.SelectDisk(disks.first)) {
    run.messages.Report(path, Code::kNoD88Disk, N_("no D88 disk in this file"));
    return Outcome::kRefused;
  }
  disks.last = options.allDisks ? disks.summary.distinct - 1 : disks.first;
  return Outcome::kCut;
}

// The read stage; false (told) when the image failed to read, or there
// was no room for its disks.
bool ImageCut::Read() {
  int error = ReadDisks(image, disks);
  if (error == 0 && options.imageSums) {
    error = SumImage(image, disks);
  }
  if (error == ENOMEM && image.Error() == 0) {
    run.messages.Report(task.path, Code::kOutOfMemory, ReasonText(ENOMEM));
    return false;
  }
  if (error != 0) {
    run.messages.ReportError(task.path, Code::kReadFailed, error);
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

// Lists `cut`, or refuses it: it holds none of the layout's sectors, or,
// with --strict, it was warned of. kCut when it was listed.
Outcome ImageCut::ListOrRefuse(const DiskCut& cut) {
  const char* path = task.path;
  char folder[8192];
  const char* const below = BelowFolder(cut.disk, folder, sizeof folder);
  run.messages.About(cut.disk);
  const bool warned =
      WarnOfLostData(run.messages, path, disks.summary, cut, false, !list);
  // Not one sector where the layout has them: this is some other kind of
  // disk, or no disk at all, and a cut would be all zeros.
  char refusal[160];
  const bool refused =
      RefuseDisk(run.messages, path, cut, refusal, sizeof refusal);
  const bool strictly = options.strict && !refused && warned;
  if (strictly) {
    RefuseStrictly(run.messages, path, refusal, sizeof refusal);
  }
  if (options.json) {
    PrintJson(run.messages, disks, cut, path, below, false,
              refused || strictly ? refusal : nullptr);
    jsonPrinted = true;
  } else if (list && !refused && !options.CatalogueOnStandardOutput()) {
    if (task.batch || options.allDisks) {
      char shown[4096];
      Escape(path, false, shown, sizeof shown);
      char shownFolder[4096];
      Escape(below != nullptr ? below : ".", false, shownFolder,
             sizeof shownFolder);
      run.text.Print("image %s: folder %s\n", shown, shownFolder);
    }
    PrintListing(run.text, disks, cut, options.verbose);
  }
  if (options.allDisks) {
    run.messages.ForgetDisk(cut.disk);
  }
  run.messages.About(-1);
  return refused    ? Outcome::kRefused
         : strictly ? Outcome::kFailed
                    : Outcome::kCut;
}

// With --strict, whether `cut` was warned of, which refuses the image:
// then the warnings are told, and the refusal after them. They are told
// again once the files stand where it was not, as a cut tells them.
bool ImageCut::StrictlyRefused(const DiskCut& cut) {
  run.messages.About(cut.disk);
  const bool warned = WarnOfLostData(run.messages, task.path, disks.summary,
                                     cut, false, !options.allDisks);
  run.messages.ForgetDisk(cut.disk);
  if (warned) {
    WarnOfLostData(run.messages, task.path, disks.summary, cut, true,
                   !options.allDisks);
    char refusal[160];
    RefuseStrictly(run.messages, task.path, refusal, sizeof refusal);
    if (options.json) {
      char folder[8192];
      PrintJson(run.messages, disks, cut, task.path,
                BelowFolder(cut.disk, folder, sizeof folder), false, refusal);
      jsonPrinted = true;
    }
  }
  run.messages.About(-1);
  return warned;
}

// Every disk is read before any is written: one that is not this kind of
// disk refuses the image whole, as, with --strict, does one warned of.
// kCut when all are to be written.
Outcome ImageCut::ListOrRefuseAll() {
  Outcome worst = Outcome::kCut;
  for (int k = disks.first; k <= disks.last; ++k) {
    const DiskCut& cut = disks.At(k);
    if (list || !cut.FoundAny()) {
      worst = std::max(worst, ListOrRefuse(cut));
    } else if (options.strict && StrictlyRefused(cut)) {
      worst = Outcome::kFailed;
    }
  }
  // A listing's catalogue is of what a cut would write: every disk, or
  // none.
  for (int k = disks.first;
       catalogue && list && worst == Outcome::kCut && k <= disks.last; ++k) {
    TellCatalogue(k);
  }
  return worst;
}

Outcome ImageCut::Told(WriteResult result) const {
  return result == WriteResult::kExisting && task.batch ? Outcome::kSkipped
                                                        : Outcome::kFailed;
}

// Writes the chosen disks, every one of this kind, as one transaction:
// all of them, or none.
Outcome ImageCut::Write() {
  char folder[8192];
  PlanWriter writer(*run.folders, run.writing, run.messages, image.File(),
                    WriteChoices{options.noClobber, options.sync}, task.batch,
                    run.signalsHeld, task.path);
  for (int k = disks.first; k <= disks.last; ++k) {
    const char* below = BelowFolder(k, folder, sizeof folder);
    if (options.allDisks && below == nullptr) {
      run.messages.Report(task.path, Code::kNameTooLong,
                          ReasonText(ENAMETOOLONG));
      writer.Abandon();
      return Outcome::kFailed;
    }
    const WriteResult result =
        writer.Open(disks.At(k), Destination{task.directory, below});
    if (result != WriteResult::kWritten) {
      return Told(result);
    }
  }
  for (int k = disks.first; k <= disks.last; ++k) {
    const WriteResult result = writer.Write(disks.At(k), k - disks.first);
    if (result != WriteResult::kWritten) {
      return Told(result);
    }
  }
  const WriteResult result = writer.Finish();
  if (result != WriteResult::kWritten) {
    return Told(result);
  }
  run.written = Written::kFiles;
  return TellWritten(writer);
}

// The catalogue of a disk whose files stand (or, listed, would): with
// --sums, its manifest; with --dat, its game, named by its folder below
// the output folder, or where it has none, as a batch would name it, by
// the image's stem.
[[gnu::cold]] void ImageCut::TellCatalogue(int disk) {
  const DiskCut& cut = disks.At(disk);
  char folder[8192];
  const char* below = BelowFolder(disk, folder, sizeof folder);
  if (options.sums != 0) {
    PrintManifest(run.text, cut, static_cast<SumKind>(options.sums),
                  ManifestPlace{task.directory, below, kPathSeparator});
  }
  if (options.dat == nullptr) {
    return;
  }
  char name[8192];
  if (below != nullptr) {
    std::snprintf(name, sizeof name, "%s", below);
    std::replace(name, name + std::strlen(name), kPathSeparator, '/');
  } else {
    ImageStem(task.path, name, sizeof name);
  }
  char description[8192];
  std::snprintf(description, sizeof description,
                options.allDisks ? "%s (disk %d)" : "%s", task.path,
                cut.disk + 1);
  PrintDatGame(run.text, cut, name, description);
}

// Once every file stands: the progress lines, then each disk told of as a
// cut of its own would tell of it, with what the commit told of them all.
Outcome ImageCut::TellWritten(PlanWriter& writer) {
  char folder[8192];
  for (int k = disks.first; k <= disks.last; ++k) {
    if (task.progress) {
      writer.TellWritten(k - disks.first,
                         BelowFolder(k, folder, sizeof folder));
    }
    if (catalogue) {
      TellCatalogue(k);
    }
  }
  for (int k = disks.first; k <= disks.last; ++k) {
    const DiskCut& cut = disks.At(k);
    run.messages.About(k);
    writer.WarnOfEarlierCut(k - disks.first);
    WarnOfLostData(run.messages, task.path, disks.summary, cut, true,
                   !options.allDisks);
    if (options.json) {
      PrintJson(run.messages, disks, cut, task.path,
                BelowFolder(k, folder, sizeof folder), true, nullptr);
      jsonPrinted = true;
    }
    if (options.allDisks) {
      run.messages.ForgetDisk(k);
    }
  }
  run.messages.About(-1);
  return run.messages.WarningCount() > 0 ? Outcome::kWarned : Outcome::kCut;
}

// Reads the one disk chosen, telling what it lost; kCut or kWarned when it
// is of this kind.
Outcome ImageCut::ReadChosen() {
  const Outcome opened = Open();
  if (opened != Outcome::kCut) {
    return opened;
  }
  if (!Read()) {
    return Outcome::kFailed;
  }
  const DiskCut& cut = disks.Chosen();
  const bool warned =
      WarnOfLostData(run.messages, task.path, disks.summary, cut, true, false);
  char refusal[160];
  if (RefuseDisk(run.messages, task.path, cut, refusal, sizeof refusal)) {
    return Outcome::kRefused;
  }
  if (options.strict && warned) {
    RefuseStrictly(run.messages, task.path, refusal, sizeof refusal);
    return Outcome::kFailed;
  }
  return run.messages.WarningCount() > 0 ? Outcome::kWarned : Outcome::kCut;
}

CutResult ImageCut::Cut() {
  Outcome outcome = Open();
  if (outcome == Outcome::kCut) {
    outcome = Read() ? ListOrRefuseAll() : Outcome::kFailed;
    if (outcome == Outcome::kCut && !list) {
      outcome = Write();
    }
  }
  return {outcome, jsonPrinted, run.messages.LastReason()};
}

}  // namespace

CutResult CutImage(Run& run, const Options& options, const ImageTask& task) {
  // The next image of a batch starts as a run of its own would.
  if (run.imagesCut++ > 0) {
    run.messages.Forget();
  }
  run.messages.QuietNotes(options.quiet);
  const CutResult cut = ImageCut(run, options, task).Cut();
  run.outcome = cut.outcome;
  return cut;
}

Outcome ReadChosenDisk(Run& run, const Options& options,
                       const ImageTask& task) {
  return ImageCut(run, options, task).ReadChosen();
}
