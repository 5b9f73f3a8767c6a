// Writes ordinary.d88 (the sample) and worst.d88 (its worst case) into the
// folder given, for the whole-process comparison; with COUNT, also a
// collection of COUNT images for the batch comparison:
//   collection-COUNT/setS/imgNNNNN.d88  copies of the five kinds in turn
//   collection-COUNT.list               "KIND PATH FOLDER" for each image
//   kinds/kK.d88                        each kind once, for the floor
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "d88_builder.h"

namespace {

std::vector<d88::Bytes> Kinds() {
  d88::Disk second = d88::SmallerSample().disk;
  second.name = "SECOND";
  return {d88::SampleImage().image, d88::SmallerSample().image,
          d88::RecordsSample(96).image, d88::RecordsSample(3).image,
          d88::BuildImage({d88::SampleImage().disk, second})};
}

bool WriteCollection(const std::string& folder, int count) {
  const std::vector<d88::Bytes> kinds = Kinds();
  std::filesystem::create_directories(folder + "/kinds");
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    if (!d88::WriteBytes(folder + "/kinds/k" + std::to_string(k) + ".d88",
                         kinds[k])) {
      return false;
    }
  }
  const std::string name = "collection-" + std::to_string(count);
  std::FILE* list = std::fopen((folder + "/" + name + ".list").c_str(), "w");
  if (list == nullptr) {
    return false;
  }
  // Ten sets, as a collection sorted by series might be.
  for (int i = 0; i < count; ++i) {
    char image[32];
    std::snprintf(image, sizeof image, "set%d/img%05d", i % 10, i);
    const std::string path = folder + "/" + name + "/" + image + ".d88";
    std::filesystem::create_directories(
        std::filesystem::path(path).parent_path());
    const std::size_t kind = static_cast<std::size_t>(i) % kinds.size();
    if (!d88::WriteBytes(path, kinds[kind])) {
      std::fclose(list);
      return false;
    }
    std::fprintf(list, "%zu %s %s\n", kind, path.c_str(), image);
  }
  return std::fclose(list) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: make_bench_images FOLDER [COUNT]\n", stderr);
    return 1;
  }
  // The folder is made where missing, as melsep -C makes its own; a file
  // that cannot be written is named with the system's reason.
  const std::string folder = argv[1];
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    std::fprintf(stderr, "make_bench_images: %s: %s\n", folder.c_str(),
                 made.message().c_str());
    return 1;
  }
  for (const auto& [name, image] :
       {std::pair{"ordinary.d88", d88::SampleImage().image},
        std::pair{"worst.d88", d88::WorstCaseSample().image}}) {
    const std::string path = folder + "/" + name;
    if (!d88::WriteBytes(path, image)) {
      std::perror(("make_bench_images: " + path).c_str());
      return 1;
    }
  }
  if (argc == 3 && !WriteCollection(folder, std::atoi(argv[2]))) {
    std::perror(("make_bench_images: " + folder).c_str());
    return 1;
  }
  return 0;
}
