#ifndef MELSEP_TOOL_EXTRACTION_H
#define MELSEP_TOOL_EXTRACTION_H

#include <cstdint>

#include "options.h"
#include "plan.h"

// One whole run of melsep: reads the command line and the image, plans the
// files, then writes or lists them. Returns the exit status, 0 or 1.
int RunExtraction(int argc, char** argv);

// Reads `run` into the work buffer and plans the file `name` of its bytes,
// set aside where later runs cannot overwrite them.
bool CutFile(const char* name, const SectorRun& run);

// One image of a run, and where its files go.
struct ImageTask {
  const char* path;       // as given, or as a batch found it; "-": stdin
  const char* directory;  // -C as given; nullptr: the current one
  const char* folder;     // its own folder below that, or nullptr
  bool batch;             // one of many: see CutImage
  bool progress;          // the progress lines (not with --json)
};

enum class Outcome : std::uint8_t {
  kCut,
  kWarned,   // cut, with warnings
  kRefused,  // not this kind of disk
  kSkipped,  // --no-clobber found its files
  kFailed,
};

// Reads, plans and writes (or lists) one image, with -d all each disk into
// a folder diskN of its own. In a batch a failure to open the image is
// told in the one message form, and --no-clobber skips the image.
Outcome CutImage(const Options& options, const ImageTask& task);

#endif  // MELSEP_TOOL_EXTRACTION_H
