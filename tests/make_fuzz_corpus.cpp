// Writes the fuzzer's seed corpus into the folder given: well-formed images,
// doubtful and odd ones, and broken variants, all from the image builder.
// The --json test checks its listing of each of them.
#include <cstdio>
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
  for (const auto& [name, bytes] : d88::CorpusImages()) {
    if (!d88::WriteBytes(folder + "/" + name, bytes)) {
      std::perror(folder.c_str());
      return 1;
    }
  }
  return 0;
}
