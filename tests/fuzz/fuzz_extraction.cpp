// libFuzzer target: the whole run of melsep on arbitrary bytes, from the
// options and indexing to the writing (or listing) of every file, in a
// private temporary folder. The input's last byte picks the command line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/entry.h"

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
  // Progress and listings are noise here; the run still checks its stdout.
  // (run_fuzzer.sh has libFuzzer close the target's stderr, keeping its own
  // and the sanitizers' reports.)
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
  // Command lines that reach every stage; "@" is the image.
  static const std::vector<std::vector<std::string>> kCommandLines = {
      {"@"},
      {"-l", "@"},
      {"-lv", "@"},
      {"--json", "@"},
      {"-l", "--json", "-d", "2", "@"},
      {"-d", "2", "@"},
      {"--list", "--disk=3", "@"},
      {"-n", "-C", "out", "@"},
      {"-d", "all", "-C", "all", "@"},
      {"-b", "-C", "batch", "@", "@"},
      {"-lb", "--json", "-d", "all", "@"},
      {"-d", "0x", "@"},
      {"--bogus", "@"},
      {"-l"},
  };
  const std::size_t pick =
      size == 0 ? 0 : data[size - 1] % kCommandLines.size();
  std::vector<std::string> words = {"melsep"};
  for (const std::string& word : kCommandLines[pick]) {
    words.push_back(word == "@" ? imagePath : word);
  }
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const int status = RunExtraction(static_cast<int>(words.size()), argv.data());
  if (status != 0 && status != 1) {
    std::abort();
  }
  return 0;
}
