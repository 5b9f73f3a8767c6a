// libFuzzer target: the whole run of melsep on arbitrary bytes, from
// indexing to the writing of every file, in a private temporary folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "extraction.h"

namespace {

std::string folder;
std::string imagePath;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "melsep-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
    std::perror("melsep fuzz folder");
    std::abort();
  }
  folder = pattern;
  imagePath = folder + "/image.d88";
  std::atexit(RemoveFolder);
  // Progress lines are noise here; the run still checks its stdout.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::FILE* image = std::fopen(imagePath.c_str(), "wb");
  if (image == nullptr ||
      (size != 0 && std::fwrite(data, 1, size, image) != size) ||
      std::fclose(image) != 0) {
    std::abort();
  }
  char program[] = "melsep";
  std::string path = imagePath;
  char* argv[] = {program, path.data(), nullptr};
  const int status = RunExtraction(2, argv);
  if (status != 0 && status != 1) {
    std::abort();
  }
  return 0;
}
