// libFuzzer target: the put, over the page's folder in memory rather than
// a disk. The input is an image; it is cut, its files are changed as the
// input's last bytes say (bytes anywhere, a record grown, shrunk, dropped
// or added), and put back, in place or into a new image, with or without
// --repack. Whenever a put succeeds, the identities must hold:
//  - the image's own cut, put back as it is, gives the image again;
//  - a cut of what a put made gives back every file put (with --repack,
//    exactly the records put; without, the old cut's for those not given).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "disk/layout.h"
#include "folder_calls.h"
#include "input_calls.h"
#include "web/memory_files.h"

// The page's tables of calls, built here under names of their own.
extern const FolderCalls kMemoryFolderCalls;
extern const InputCalls kMemoryInputCalls;

namespace {

using Bytes = std::vector<unsigned char>;
using Files = std::map<std::string, Bytes>;

// How often each identity was checked, told at the end where
// MELSEP_FUZZ_TALLY is set: a target that never reaches a put that
// succeeds checks nothing.
struct Tally {
  unsigned long inputs = 0, cut = 0, ownCut = 0, changed = 0;
  ~Tally() {
    if (std::getenv("MELSEP_FUZZ_TALLY") != nullptr) {
      std::printf(
          "inputs %lu, cut %lu, own cut put back %lu, changed files put %lu\n",
          inputs, cut, ownCut, changed);
    }
  }
} tally;

constexpr char kImage[] = "image.d88";
constexpr char kNewImage[] = "new.d88";

int Run(std::vector<std::string> words) {
  words.insert(words.begin(), "melsep");
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const int status = RunExtraction(static_cast<int>(words.size()), argv.data(),
                                   kMemoryFolderCalls, kMemoryInputCalls);
  if (status != 0 && status != 1) {
    std::abort();
  }
  return status;
}

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "melsep put fuzz: %s\n", what);
    std::abort();
  }
}

bool Reserve(const Bytes& image) {
  unsigned char* room = ReserveImage(kImage, image.size());
  if (room == nullptr) {
    return false;
  }
  if (!image.empty()) {
    std::memcpy(room, image.data(), image.size());
  }
  return true;
}

Files Folder() {
  Files files;
  for (std::size_t k = 0; k < MemoryFileCount(); ++k) {
    const MemoryFile file = MemoryFileAt(k);
    files[file.name] = Bytes(file.data, file.data + file.length);
  }
  return files;
}

// The cut of `image`: its files, or false where it cuts nothing.
bool CutOf(const Bytes& image, Files* files) {
  ClearMemoryFolder();
  if (!Reserve(image) || Run({kImage}) != 0) {
    return false;
  }
  *files = Folder();
  return files->count("DRIVER") == 1;
}

// Puts `files` into `image`; the image made, or false where it refused.
bool Put(const Bytes& image, const Files& files, bool newImage, bool repack,
         Bytes* made) {
  ClearMemoryFolder();
  if (!Reserve(image)) {
    return false;
  }
  for (const auto& [name, bytes] : files) {
    unsigned char* room = AddMemoryFile(name.c_str(), bytes.size());
    if (room == nullptr) {
      return false;
    }
    if (!bytes.empty()) {
      std::memcpy(room, bytes.data(), bytes.size());
    }
  }
  std::vector<std::string> words = {"-p"};
  if (repack) {
    words.emplace_back("--repack");
  }
  if (newImage) {
    words.insert(words.end(), {"-o", kNewImage});
  }
  words.emplace_back(kImage);
  if (Run(words) != 0) {
    return false;
  }
  const Files after = Folder();
  const auto at = after.find(newImage ? kNewImage : kImage);
  Check(at != after.end(), "a put that succeeded left no image");
  *made = at->second;
  return true;
}

std::string MusicName(std::size_t k) {
  char name[8];
  std::snprintf(name, sizeof name, "MUS%02zu", k);
  return name;
}

// Edits as a person with a hex tool would, keeping each record a record:
// bytes of the driver, and of each record's blocks but its lead word and
// continuation bytes, and not its block of zeros past the music area.
void Edit(Files& files, std::mt19937& random) {
  for (auto& [name, bytes] : files) {
    std::size_t editable = bytes.size();
    const bool music = name != "DRIVER";
    if (music && editable >= kMusicBlock &&
        std::all_of(bytes.end() - kMusicBlock, bytes.end(),
                    [](unsigned char b) { return b == 0; })) {
      editable -= kMusicBlock;
    }
    for (std::size_t k = random() % 4; k > 0 && editable > 0; --k) {
      const std::size_t at = random() % editable;
      if (!music ||
          (at % kMusicBlock >= 2 && at % kMusicBlock != kMusicBlock - 1)) {
        bytes[at] = static_cast<unsigned char>(random());
      }
    }
  }
}

// Changes the files as `random` says, in ways a put may well refuse.
void Change(Files& files, std::mt19937& random) {
  const std::size_t changes = 1 + random() % 4;
  for (std::size_t c = 0; c < changes; ++c) {
    auto file = files.begin();
    std::advance(file, static_cast<long>(random() % files.size()));
    Bytes& bytes = file->second;
    const bool music = file->first != "DRIVER";
    switch (random() % 6) {
      case 0:
      case 1:
        if (!bytes.empty()) {
          bytes[random() % bytes.size()] = static_cast<unsigned char>(random());
        }
        break;
      case 2:
        if (music) {
          bytes.resize(bytes.size() + 1 + random() % 600,
                       static_cast<unsigned char>(random()));
        }
        break;
      case 3:
        if (music && !bytes.empty()) {
          bytes.resize(random() % bytes.size());
        }
        break;
      case 4:
        if (music) {
          files.erase(file);
        }
        break;
      default: {
        std::size_t records = 0;
        while (files.count(MusicName(records)) == 1) {
          ++records;
        }
        if (records < 98) {
          files[MusicName(records)] = Bytes(
              256 * (1 + random() % 8), static_cast<unsigned char>(random()));
        }
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // Progress and listings are noise here; the run still checks its stdout.
  if (std::getenv("MELSEP_FUZZ_TALLY") == nullptr &&
      std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const Bytes image(data, data + size);
  const std::uint8_t pick = data[size - 1];
  const bool newImage = (pick & 1U) != 0;
  const bool repack = (pick & 2U) != 0;
  ++tally.inputs;
  Files cut;
  if (!CutOf(image, &cut)) {
    return 0;
  }
  ++tally.cut;
  Bytes made;
  if (!repack && Put(image, cut, newImage, false, &made)) {
    Check(made == image, "its own cut, put back, changed the image");
    ++tally.ownCut;
  }
  std::mt19937 random(static_cast<std::uint32_t>(data[size - 2]) << 8U | pick);
  Files changed = cut;
  if ((pick & 4U) != 0) {
    Change(changed, random);
  } else {
    Edit(changed, random);
  }
  if (changed.count("DRIVER") == 0 ||
      !Put(image, changed, newImage, repack, &made)) {
    return 0;
  }
  ++tally.changed;
  Files again;
  Check(CutOf(made, &again), "what a put made does not cut");
  Files expected = changed;
  if (!repack) {
    for (const auto& [name, bytes] : cut) {
      expected.emplace(name, bytes);
    }
  }
  for (const auto& [name, bytes] : expected) {
    const auto at = again.find(name);
    Check(at != again.end() && at->second == bytes,
          "a cut of what a put made does not give back a file");
  }
  if (repack) {
    Check(again.size() == expected.size(), "--repack cut gives other records");
  }
  return 0;
}
