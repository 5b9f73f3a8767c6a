#include "music_cutter.h"

#include <cstdio>

#include "little_endian.h"
#include "output.h"

namespace {

constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kScanLimit = 0x5000;
constexpr std::int32_t kMaxLeadWord = 0x7FFF;

}  // namespace

bool CutMusicRecords(const unsigned char* buffer, std::size_t size) {
  int fileNumber = 0;
  for (std::size_t p = 0; p < kScanLimit && p + kBlockSize <= size;
       p += kBlockSize) {
    const std::int32_t lead = ReadLE16(buffer + p);
    if (lead < 1 || lead > kMaxLeadWord) {
      continue;
    }
    const std::size_t start = p;
    while (buffer[p + kBlockSize - 1] != 0 && p + 2 * kBlockSize <= size) {
      p += kBlockSize;
    }
    char name[16];
    std::snprintf(name, sizeof name, "MUS%02d", fileNumber);
    ++fileNumber;
    std::printf("cutting ... %5s\n", name);
    if (!WriteOutputFile(name, buffer + start, p + kBlockSize - start)) {
      return false;
    }
  }
  return true;
}
