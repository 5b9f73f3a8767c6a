// The entry of a run: the command line's actions, and the one Run a
// process has.
#include "cli/entry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "batch/batch.h"
#include "cli/parse_options.h"
#include "cut/image_cut.h"
#include "memory.h"
#include "put/put.h"
#include "words/json.h"
#include "words/messages.h"
#include "write/datafile.h"
#include "write/paths.h"

namespace {

// The process's one Run and its reader's window, mapped at the first run
// rather than held in the program's zero pages: a program that only tells
// its version starts in little memory, and the mapping costs a plain run
// no page more than those zero pages did.
struct RunSpace {
  Run run;
  InputFile::Window window;
};
RunSpace* theSpace;

Run* TheRun() {
  if (theSpace == nullptr) {
    void* mapped = MapZeroedMemory(sizeof(RunSpace));
    if (mapped == nullptr) {
      return nullptr;
    }
    theSpace = new (mapped) RunSpace;
    theSpace->run.image.ReadsInto(&theSpace->window);
  }
  return &theSpace->run;
}

// No Run to tell it through: the one line it would say.
int NoRoomForRun() {
  std::fprintf(stderr, "melsep: %s\n", ReasonText(ENOMEM));
  return 1;
}

const char kUsage[] = "Usage: melsep [d88file]\n";
const char kHelp[] = N_(
    "Usage: melsep [OPTION]... IMAGE\n"
    "  or:  melsep -b [OPTION]... IMAGE|FOLDER...\n"
    "  or:  melsep -p [--repack] [-o NEW] [OPTION]... IMAGE\n"
    "Cut the driver and the music records out of a D88 disk image: %s,\n"
    "MUS00, MUS01, ... in the current directory. IMAGE - is standard input.\n"
    "\n"
    "  -b, --batch           cut many: each IMAGE into DIR/STEM, each .d88, "
    ".d77,\n"
    "                        .d68 and .d98 below a FOLDER into the same place "
    "of\n"
    "                        its tree below DIR, and - into DIR/stdin\n"
    "  -j, --jobs=N          with --batch, cut N images at once (default: one\n"
    "                        per processor, at most 8)\n"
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
    "      --strict          refuse an image that warns of what was read, and\n"
    "                        fail on any warning\n"
    "  -q, --quiet           no progress lines, bar or notes; warnings stay\n"
    "      --progress        with --batch, draw the bar even where standard\n"
    "                        error is no terminal\n"
    "      --sums=ALGO       print a manifest of the files (md5, sha1 or "
    "sha256)\n"
    "                        that md5sum -c and the like check, in place of\n"
    "                        the progress lines; with --list, of what a cut\n"
    "                        would write\n"
    "      --dat=FILE        write a Logiqx XML datafile of the files cut "
    "(or,\n"
    "                        with --list, to be cut) to FILE, - for "
    "standard\n"
    "                        output\n"
    "      --image-sums      with --json, the sums of the image and its "
    "disks\n"
    "  -p, --put             put %s and MUS00, MUS01, ... (from DIR) back\n"
    "                        into the disk, replacing IMAGE all or nothing\n"
    "      --repack          with --put, pack records of new lengths anew\n"
    "  -o, --output=NEW      with --put, write the new image to NEW instead\n"
    "                        (- for standard output)\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Exit status is 0 when every file was written (or listed), 1 otherwise.\n"
    "With --batch, 0 when every image was cut; a summary line ends it.\n");
const char kTryHelp[] = N_("Try 'melsep --help' for more information.\n");

// Progress that never reached its reader is a failed run, though what was
// committed stands: the message says so.
int CheckedExit(const Run& run, Messages& messages, int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int earlier = messages.Text().StandardOutputError();
    const int error = errno != 0 ? errno : earlier != 0 ? earlier : EIO;
    const char* reason = ReasonText(error);
    const Written written = run.written;
    messages.Tell("write error", Code::kOutputFailed,
                  MessageArgs{}.Text("reason", reason),
                  [&](Words say, char* out, std::size_t capacity) {
                    if (written == Written::kFiles) {
                      std::snprintf(out, capacity,
                                    say("%s; the files were written all the "
                                        "same"),
                                    say(reason));
                    } else if (written == Written::kImage) {
                      std::snprintf(out, capacity,
                                    say("%s; the image was written all the "
                                        "same"),
                                    say(reason));
                    } else {
                      std::snprintf(out, capacity, "%s", say(reason));
                    }
                  });
    return 1;
  }
  return status;
}

int CutOrList(Run& run, const Options& options);
int CutWithDatafile(Run& run, const Options& options);

int Extract(Run& run, int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  switch (options.action) {
    case Options::Action::kHelp: {
      // The help names the driver's file as the layout does.
      char help[8192];
      const int length = std::snprintf(help, sizeof help, Translated(kHelp),
                                       kDriverName, kDriverName);
      WriteShown(stdout, help,
                 length > 0 && static_cast<std::size_t>(length) < sizeof help
                     ? static_cast<std::size_t>(length)
                     : 0);
      return 0;
    }
    case Options::Action::kVersion:
      std::printf(
          "melsep %s\n"
          "Copyright (C) 2026 The melsep developers\n"
          "License MIT: <https://opensource.org/license/mit>\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n",
          MELSEP_VERSION);
      return 0;
    case Options::Action::kWrongCount:
      std::fputs(kUsage, stderr);
      return 1;
    case Options::Action::kBadOption:
      run.messages.Report(options.offender, options.complaintCode,
                          options.complaint);
      ShowText(stderr, kTryHelp);
      return 1;
    case Options::Action::kCut:
    case Options::Action::kList:
      break;
  }
  run.messages.QuietNotes(options.quiet);
  return options.dat != nullptr ? CutWithDatafile(run, options)
                                : CutOrList(run, options);
}

// A run with --dat: its games kept as the images commit, then the
// datafile written once, unless a signal came.
[[gnu::cold]] int CutWithDatafile(Run& run, const Options& options) {
  char date[16];
  DatafileDate(date, sizeof date);
  // The header is named by the output folder's last part.
  char name[4096] = "melsep";
  if (options.directory != nullptr && *options.directory != '\0') {
    std::snprintf(name, sizeof name, "%s", BaseName(options.directory));
    for (std::size_t length = std::strlen(name);
         length > 1 && IsSeparator(name[length - 1]); --length) {
      name[length - 1] = '\0';
    }
  }
  DatTarget target{};
  target.path = options.dat;
  target.name = name;
  target.date = date;
  target.sync = options.sync;
  target.directory = options.directory;
  target.operands = options.operands;
  target.operandCount = options.operandCount;
  Datafile& datafile = run.datafile;
  target.image = &run.image.File();
  // A signal ends the process where the writing lets it go; where it
  // did not (a batch holds them), the run is cut short all the same.
  if (!datafile.Check(*run.folders, run.writing, run.messages, target) ||
      run.folders->Caught() != 0) {
    return 1;
  }
  datafile.Start(run.text);
  int status = CutOrList(run, options);
  if (run.folders->Caught() != 0) {
    return 1;
  }
  // A run of one image that failed before its files stood (or, listed,
  // was refused) has nothing to list; one that failed after them, as
  // --strict fails on a warning then, lists them. A batch's lists what
  // committed, which may be nothing.
  const bool stand = run.written == Written::kFiles ||
                     (options.action == Options::Action::kList && status == 0);
  if (!options.batch && !stand) {
    return status;
  }
  if (options.batch) {
    target.reserved = BatchKeepsName;
    target.context = run.pools;
  }
  if (!datafile.Write(*run.folders, run.writing, run.messages, target)) {
    status = 1;
  }
  return status;
}

int CutOrList(Run& run, const Options& options) {
  if (options.batch) {
    return RunBatch(run, options);
  }
  if (options.put) {
    const int status = RunPut(run, options);
    if (options.json && status != 0) {
      PrintJsonFailure(run.messages, options.image, nullptr);
    }
    return status;
  }
  const ImageTask task{
      options.image, options.directory, nullptr, false,
      !options.json && !options.quiet && !options.CatalogueOnStandardOutput()};
  const CutResult cut = CutImage(run, options, task);
  // An image that failed before its object still tells scripts why.
  if (options.json && !cut.jsonPrinted) {
    PrintJsonFailure(run.messages, options.image, nullptr);
  }
  // With --strict, a warning told once the files stand fails the run too.
  return cut.outcome == Outcome::kCut ||
                 (cut.outcome == Outcome::kWarned && !options.strict)
             ? 0
             : 1;
}

}  // namespace

const Run& ProcessRun() { return *TheRun(); }

int RefuseRun(const char* image, const char* subject, Code code,
              const char* english) {
  Run* const run = TheRun();
  if (run == nullptr) {
    return NoRoomForRun();
  }
  run->Reset(kSystemFolderCalls, kSystemInputCalls);
  run->messages.Report(subject, code, english);
  PrintJsonFailure(run->messages, image, nullptr);
  return CheckedExit(*run, run->messages, 1);
}

int RunExtraction(int argc, char** argv, const FolderCalls& folders,
                  const InputCalls& input) {
  Run* const run = TheRun();
  if (run == nullptr) {
    return NoRoomForRun();
  }
  run->Reset(folders, input);
  const int status = Extract(*run, argc, argv);
  return CheckedExit(*run, run->messages, status);
}

int RefusePutOfFileGivenTwice(const char* image, const char* name) {
  return RefuseRun(image, name, Code::kFileGivenTwice,
                   N_("given twice: give each file once"));
}
