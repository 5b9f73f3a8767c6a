// A run's state made new, for a process that runs more than once.
#include "run/run.h"

#include <cstring>

void Run::Reset(const FolderCalls& output, const InputCalls& input) {
  folders = &output;
  inputs = &input;
  outcome = Outcome::kFailed;
  image.ReadThrough(input);
  // A process runs once, on zero memory; a caller that runs again (the
  // fuzzer, the page, a test) must not see an earlier run's bytes.
  if (used) {
    disks.summary = DiskSummary{};
    disks.first = 0;
    disks.last = 0;
    std::memset(&disks.one, 0, sizeof disks.one);
    image.Open(nullptr);
    messages = Messages{};
    text = TextOut{};
    progress = ProgressBar{};
    imagesCut = 0;
    written = Written::kNothing;
    signalsHeld = false;
  }
  messages.WritesTo(&text);
  used = true;
}
