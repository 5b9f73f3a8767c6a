// Writes the fuzzer's seed corpus into the folder given: well-formed images
// and broken variants of them, all from the image builder.
#include <cstdio>
#include <random>
#include <string>

#include "d88_builder.h"
#include "image_mutations.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_fuzz_corpus FOLDER\n", stderr);
    return 1;
  }
  const std::string folder = argv[1];
  const d88::Disk plan = d88::PlanTracksDisk();
  d88::Disk second = plan;
  second.name = "SECOND";
  bool ok =
      d88::WriteBytes(folder + "/plan.d88", d88::BuildDisk(plan)) &&
      d88::WriteBytes(folder + "/two-disks.d88",
                      d88::BuildImage({plan, second})) &&
      d88::WriteBytes(folder + "/empty.d88", {}) &&
      d88::WriteBytes(folder + "/header-only.d88", d88::BuildDisk(d88::Disk{}));
  std::mt19937 random(20261222);
  for (int k = 0; ok && k < 64; ++k) {
    ok = d88::WriteBytes(folder + "/mutant-" + std::to_string(k) + ".d88",
                         d88::Mutate(plan, random));
  }
  if (!ok) {
    std::perror(folder.c_str());
    return 1;
  }
  return 0;
}
