// Writes the sample D88 image to the path given, for the Quick start run.
#include <cstdio>

#include "d88_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample_image OUTPUT\n", stderr);
    return 1;
  }
  const d88::Bytes image = d88::SampleImage().image;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(image.data(), 1, image.size(), out) ==
                  image.size();
  if (std::fclose(out) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
