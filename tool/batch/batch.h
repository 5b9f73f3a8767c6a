#ifndef MELSEP_TOOL_BATCH_BATCH_H
#define MELSEP_TOOL_BATCH_BATCH_H

// Many images in one run (--batch): each operand's images are found (a
// folder is searched for .d88, .d77, .d68 and .d98 files, its tree kept),
// given a folder of their own below the output folder, and cut one by one,
// each all or nothing. A failure is told and the batch goes on; a signal
// undoes the image being cut and stops it. One summary line ends it.

#include <cstddef>

#include "run/options.h"
#include "run/run.h"
#include "words/summary.h"

// Counts `images` more that went as `outcome` (the warned among the cut
// too), for the batch and for the page's list of images.
void CountOutcome(BatchTally& tally, Outcome outcome, int images = 1);

// Returns the exit status: 0 when every image was cut, else 1. A signal
// ends the process as that signal, after the summary.
int RunBatch(Run& run, const Options& options);

// Whether the last batch's folders take `name` in the output folder, in
// any case; `pools` is that run's Run::pools.
bool BatchKeepsName(const char* name, const void* pools);

// The folders a batch gives images of the file names `names`, found side
// by side, in `folders` (nullptr for one it would fail), valid until the
// next call over `*pools` (mapped at the first, for the process): for the
// page, which cuts its images one by one. False when there is no room for
// them.
bool NameFolders(BatchPools** pools, const char* const* names,
                 std::size_t count, const char** folders);

#endif  // MELSEP_TOOL_BATCH_BATCH_H
