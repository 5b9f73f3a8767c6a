/*
 * Walks the buffer in whole blocks and gathers each chain into one Span.
 */
#include "music_cutter.h"

#include "little_endian.h"

namespace {

constexpr std::size_t kBlockSize = kMusicBlock;
constexpr std::int32_t kMaxLeadWord = 0x7FFF;

}  // namespace

std::size_t FindMusicRecords(const unsigned char* buffer, std::size_t size,
                             Span* records) {
  std::size_t count = 0;
  for (std::size_t p = 0; p < kScanLimit && p + kBlockSize <= size;
       p += kBlockSize) {
    const std::int32_t lead = ReadLE16(buffer + p);
    if (lead < 1 || lead > kMaxLeadWord) {
      continue;
    }
    const std::size_t start = p;
    // Asks for a whole next block, so a chain still open at the buffer's end stops at the last
    // full one; the outer step then resumes behind the chain.
    while (buffer[p + kContinuationAt] != 0 && p + 2 * kBlockSize <= size) {
      p += kBlockSize;
    }
    records[count++] = Span{static_cast<std::uint32_t>(start),
                            static_cast<std::uint32_t>(p + kBlockSize - start)};
  }
  return count;
}
