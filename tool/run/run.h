#ifndef MELSEP_TOOL_RUN_RUN_H
#define MELSEP_TOOL_RUN_RUN_H

// One run's whole state, in one object: the entry point's static, passed
// on to everything that reads, plans, writes or tells. Plain data besides
// the image reader, so that it costs nothing until used; and laid out so
// that a plain run touches as few pages as it can, each page first touched
// being a fault: the small parts first, then the page-aligned disks, of
// which a plain run fills the first, then what only a failing run or a
// batch reaches.

#include <cstddef>
#include <cstdint>

#include "d88_image.h"
#include "disk/disk_cut.h"
#include "disk/layout.h"
#include "folder_calls.h"
#include "input_calls.h"
#include "words/messages.h"
#include "words/progress.h"
#include "words/text_out.h"
#include "write/datafile.h"
#include "write/plan_writer.h"

struct BatchPools;  // a batch's search, mapped only by a batch

// What a run's commits left standing, for a failure to tell once they
// stand.
enum class Written : std::uint8_t { kNothing, kFiles, kImage };

// How one image went.
enum class Outcome : std::uint8_t {
  kCut,
  kWarned,   // cut, with warnings
  kRefused,  // not this kind of disk
  kSkipped,  // --no-clobber found its files
  kFailed,
};

struct Run {
  // Makes the run one that has done nothing yet, over the system's calls
  // or a test's: clears only what an earlier run in this process wrote.
  void Reset(const FolderCalls& output, const InputCalls& input);

  const FolderCalls* folders;
  const InputCalls* inputs;
  TextOut text;       // where everything it tells goes
  bool used;          // by an earlier run in this process
  int imagesCut;      // by this run
  Outcome outcome;    // of the last image (or failed, for none)
  Written written;    // by this run's commits
  bool signalsHeld;   // by a batch, across its images
  BatchPools* pools;  // kept from run to run, mapped once
  ProgressBar progress;
  D88Image image;
  Messages messages;
  alignas(4096) ImageDisks disks;  // the image being cut
  PlanWriter::Space writing;
  Datafile datafile;  // with --dat
};
static_assert(sizeof(DiskCut) <= std::size_t{6} * 4096,
              "a disk's cut fills at most six pages");

#endif  // MELSEP_TOOL_RUN_RUN_H
