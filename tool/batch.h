#ifndef MELSEP_TOOL_BATCH_H
#define MELSEP_TOOL_BATCH_H

// Many images in one run (--batch): each operand's images are found (a
// folder is searched for .d88, .d77, .d68 and .d98 files, its tree kept),
// given a folder of their own below the output folder, and cut one by one,
// each all or nothing. A failure is told and the batch goes on; a signal
// undoes the image being cut and stops it. One summary line ends it.

#include <cstddef>

#include "options.h"
#include "run.h"

// How the images of a batch went.
struct BatchTally {
  bool listing;  // --list: the images that would be cut
  int images;    // found
  int cut;       // with or without warnings
  int warned;
  int refused;  // not this kind of disk
  int skipped;  // --no-clobber found their files
  int failed;
  int unreadFolders;      // folders the search could not read
  const char* stoppedAt;  // the image a signal stopped the batch at
  int signal;             // that signal, or 0
};

// Counts `images` more that went as `outcome` (the warned among the cut
// too), for the batch and for the page's list of images.
void CountOutcome(BatchTally& tally, Outcome outcome, int images = 1);

// "120 images: 117 cut (3 with warnings), 2 not this kind of disk, 1
// failed", with where a signal stopped it: the summary line's text, for the
// batch and for the page's list of images.
void ComposeSummary(const BatchTally& tally, Words say, char* line,
                    std::size_t capacity);

// The tally's counts, as the summary's --json object and its message's
// arguments both name them.
MessageArgs TallyCounts(const BatchTally& tally);

// Returns the exit status: 0 when every image was cut, else 1. A signal
// ends the process as that signal, after the summary.
int RunBatch(Run& run, const Options& options);

// The folders a batch gives images of the file names `names`, found side
// by side, in `folders` (nullptr for one it would fail), valid until the
// next call over `*pools` (mapped at the first, for the process): for the
// page, which cuts its images one by one. False when there is no room for
// them.
bool NameFolders(BatchPools** pools, const char* const* names,
                 std::size_t count, const char** folders);

#endif  // MELSEP_TOOL_BATCH_H
