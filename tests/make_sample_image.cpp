// Writes the sample D88 image to the path given, for the Quick start run.
#include <cstdio>

#include "d88_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample_image OUTPUT\n", stderr);
    return 1;
  }
  if (!d88::WriteBytes(argv[1], d88::SampleImage().image)) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
