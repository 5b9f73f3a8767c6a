// Writes ordinary.d88 (the sample) and worst.d88 (its worst case) into the
// folder given, for the whole-process comparison.
#include <cstdio>
#include <string>

#include "d88_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_bench_images FOLDER\n", stderr);
    return 1;
  }
  const std::string folder = argv[1];
  if (!d88::WriteBytes(folder + "/ordinary.d88", d88::SampleImage().image) ||
      !d88::WriteBytes(folder + "/worst.d88", d88::WorstCaseSample().image)) {
    std::perror(folder.c_str());
    return 1;
  }
  return 0;
}
