#include "disk/music_cutter.h"

namespace {

constexpr std::size_t kBlockSize = kMusicBlock;

}  // namespace

std::size_t FindMusicRecords(const unsigned char* buffer, std::size_t size,
                             Span* records) {
  std::size_t count = 0;
  for (std::size_t p = 0; p < kScanLimit && p + kBlockSize <= size;
       p += kBlockSize) {
    if (!StartsRecord(buffer + p)) {
      continue;
    }
    const std::size_t start = p;
    while (GoesOn(buffer + p) && p + 2 * kBlockSize <= size) {
      p += kBlockSize;
    }
    records[count++] = Span{static_cast<std::uint32_t>(start),
                            static_cast<std::uint32_t>(p + kBlockSize - start)};
  }
  return count;
}
