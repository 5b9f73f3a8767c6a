// The floor for a batch: what any tool that cuts a collection in one
// process must do, and no more. It reads each image of the list whole,
// makes its folder, and writes the files that melsep cut from an image of
// that kind (read once, beforehand, from KINDS/kK/), with the same
// progress lines.
//   batch_floor LIST KINDS OUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct File {
  std::string name;
  std::vector<char> bytes;
};

// Makes each folder of `path` below the current one that is missing.
void MakeFolders(const std::string& path) {
  for (std::size_t at = path.find('/'); at != std::string::npos;
       at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0777);
  }
  mkdir(path.c_str(), 0777);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: batch_floor LIST KINDS OUT\n", stderr);
    return 2;
  }
  std::vector<std::vector<File>> kinds;
  for (int k = 0;; ++k) {
    const std::string folder = std::string(argv[2]) + "/k" + std::to_string(k);
    if (!std::filesystem::is_directory(folder)) {
      break;
    }
    std::vector<File> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files.push_back({entry.path().filename().string(),
                       {std::istreambuf_iterator<char>(in), {}}});
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.name < b.name; });
    kinds.push_back(std::move(files));
  }
  std::ifstream list(argv[1]);
  static char image[1 << 20];
  std::size_t kind = 0;
  std::string path;
  std::string folder;
  while (list >> kind >> path >> folder) {
    const int input = open(path.c_str(), O_RDONLY);
    if (input < 0 || kind >= kinds.size()) {
      return 1;
    }
    while (read(input, image, sizeof image) > 0) {
    }
    close(input);
    const std::string out = std::string(argv[3]) + "/" + folder;
    MakeFolders(out);
    for (const File& file : kinds[kind]) {
      std::printf("cutting ... %s/%s\n", folder.c_str(), file.name.c_str());
      const int fd = open((out + "/" + file.name).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 ||
          write(fd, file.bytes.data(), file.bytes.size()) !=
              static_cast<ssize_t>(file.bytes.size()) ||
          close(fd) != 0) {
        return 1;
      }
    }
  }
  return 0;
}
