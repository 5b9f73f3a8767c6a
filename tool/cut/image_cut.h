#ifndef MELSEP_TOOL_CUT_IMAGE_CUT_H
#define MELSEP_TOOL_CUT_IMAGE_CUT_H

// The cut of one image, in three stages: read (read_disks.h) into a value
// per disk, with no word said; judge (judge.h) each value, for its
// warnings, notes and refusal; then act on the values: list them, tell of
// them as JSON, or write every chosen disk's files as one transaction.

#include "run/options.h"
#include "run/run.h"
#include "words/message_codes.h"

// One image of a run, and where its files go.
struct ImageTask {
  const char* path;       // as given, or as a batch found it; "-": stdin
  const char* directory;  // -C as given; nullptr: the current one
  const char* folder;     // its own folder below that, or nullptr
  bool batch;             // one of many: see CutImage
  bool progress;          // the progress lines: not with --json, nor where the
                          // catalogue takes standard output (--sums, --dat -)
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

// Reads, judges and writes (or lists) one image, with -d all each disk
// into a folder diskN of its own. In a batch a failure to open the image
// is told in the one message form, and --no-clobber skips the image.
CutResult CutImage(Run& run, const Options& options, const ImageTask& task);

// Opens the image and reads the one disk -d chose, telling, as a cut
// does, what failed and what was lost: kCut (or kWarned) when its value,
// run.disks.Chosen(), is there to work on, whole and of this kind of disk.
Outcome ReadChosenDisk(Run& run, const Options& options, const ImageTask& task);

#endif  // MELSEP_TOOL_CUT_IMAGE_CUT_H
