// The floor for a batch: what any tool that cuts a collection in one
// process must do, and no more. It reads each image of the list whole,
// makes its folder, and writes the files that melsep cut from an image of
// that kind (read once, beforehand, from KINDS/kK/), with the same
// progress lines. With --threads N, N threads each take the next image of
// the list, as a batch's workers do (their lines in no order).
//   batch_floor [--threads N] LIST KINDS OUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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

struct Entry {
  std::size_t kind;
  std::string path;
  std::string folder;
};

// Reads the image whole and writes its kind's files; false on a failure.
bool Cut(const Entry& entry, const std::vector<std::vector<File>>& kinds,
         const std::string& root, std::vector<char>& image) {
  const int input = open(entry.path.c_str(), O_RDONLY);
  if (input < 0 || entry.kind >= kinds.size()) {
    return false;
  }
  while (read(input, image.data(), image.size()) > 0) {
  }
  close(input);
  const std::string out = root + "/" + entry.folder;
  MakeFolders(out);
  for (const File& file : kinds[entry.kind]) {
    std::printf("cutting ... %s/%s\n", entry.folder.c_str(), file.name.c_str());
    const int fd = open((out + "/" + file.name).c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 ||
        write(fd, file.bytes.data(), file.bytes.size()) !=
            static_cast<ssize_t>(file.bytes.size()) ||
        close(fd) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  if (argc == 6 && std::strcmp(argv[1], "--threads") == 0) {
    threads = std::max(1, std::atoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc != 4) {
    std::fputs("usage: batch_floor [--threads N] LIST KINDS OUT\n", stderr);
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
  std::vector<Entry> entries;
  for (Entry entry; list >> entry.kind >> entry.path >> entry.folder;) {
    entries.push_back(entry);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    std::vector<char> image(std::size_t{1} << 20U);
    for (std::size_t k; (k = next++) < entries.size();) {
      if (!Cut(entries[k], kinds, argv[3], image)) {
        failed = true;
      }
    }
  };
  std::vector<std::thread> workers;
  for (int k = 1; k < threads; ++k) {
    workers.emplace_back(work);
  }
  work();
  for (std::thread& worker : workers) {
    worker.join();
  }
  return failed ? 1 : 0;
  return 0;
}
