// Writes the fuzzer's seed corpus into the folder given: well-formed images,
// doubtful and odd ones, and broken variants, all from the image builder.
// The --json test checks its listing of each of them.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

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
      d88::WriteBytes(folder + "/header-only.d88",
                      d88::BuildDisk(d88::Disk{})) &&
      d88::WriteBytes(folder + "/sample.d88", d88::SampleImage().image) &&
      d88::WriteBytes(folder + "/smaller.d88", d88::SmallerSample().image) &&
      d88::WriteBytes(folder + "/doubtful.d88", d88::DoubtfulSample().image);
  d88::Disk repeated = plan;
  repeated.sizeField = 0;
  d88::Disk protectedDisk = plan;
  protectedDisk.protection = 0x10;
  protectedDisk.mediaType = 0x30;
  protectedDisk.name = "\x82\xA0\x1B[1m\"\\";
  ok = ok &&
       d88::WriteBytes(folder + "/size-zero.d88",
                       d88::BuildImage({repeated, plan})) &&
       d88::WriteBytes(folder + "/protected.d88",
                       d88::BuildDisk(protectedDisk)) &&
       d88::WriteBytes(folder + "/seventy.d88",
                       d88::BuildImage(std::vector<d88::Disk>(70, plan)));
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
