#ifndef MELSEP_TOOL_EXTRACTION_H
#define MELSEP_TOOL_EXTRACTION_H

#include "folder_calls.h"
#include "input_calls.h"
#include "options.h"
#include "run.h"

// One whole run of melsep: reads the command line and the image, plans the
// files, then writes or lists them, through the system's calls or a
// test's. Returns the exit status, 0 or 1.
int RunExtraction(int argc, char** argv,
                  const FolderCalls& folders = kSystemFolderCalls,
                  const InputCalls& input = kSystemInputCalls);

// The process's one run, as the last RunExtraction left it: for a caller
// that reads what it told (the page).
const Run& ProcessRun();

// A run of `image` refused before it starts, as melsep --json would tell
// it, `subject` its message's: for the page, which hands a put its files
// one by one, so that one given twice is told as any refusal is. Returns
// the exit status, 1.
int RefuseRun(const char* image, const char* subject, Code code,
              const char* english);

// Plans disk `disk` (counted from 0, selected) of `image` in `memory`, as
// a cut reads it: the reports, the driver, the music area and its records.
void PlanFromImage(D88Image& image, RunMemory& memory, int disk);

// One image of a run, and where its files go.
struct ImageTask {
  const char* path;       // as given, or as a batch found it; "-": stdin
  const char* directory;  // -C as given; nullptr: the current one
  const char* folder;     // its own folder below that, or nullptr
  bool batch;             // one of many: see CutImage
  bool progress;          // the progress lines (not with --json)
  // How the image is opened (InputFile::Open): a regular file only, for
  // one found rather than given, or to be replaced; its status kept, for
  // one whose change must be seen. A pipe given is read.
  unsigned opening = 0;
};

// What a cut did, for a batch to count and record.
struct CutResult {
  Outcome outcome;
  bool jsonPrinted;    // an object of --json told of it
  const char* reason;  // the last failure told, in English; "" for none
};

// Reads, plans and writes (or lists) one image, with -d all each disk into
// a folder diskN of its own. In a batch a failure to open the image is
// told in the one message form, and --no-clobber skips the image.
CutResult CutImage(Run& run, const Options& options, const ImageTask& task);

// The disk among the first `distinct` whose bytes, as its size field
// gives them, hold the byte at `offset`; -1 for none.
int DiskHolding(const D88Image& image, int distinct, std::int64_t offset);

// Opens the image and plans the one disk -d chose, telling, as a cut
// does, what failed and what was lost: kCut (or kWarned) when the plan in
// run.memory is there to work on, whole and of this kind of disk.
Outcome PlanChosenDisk(Run& run, const Options& options, const ImageTask& task);

#endif  // MELSEP_TOOL_EXTRACTION_H
