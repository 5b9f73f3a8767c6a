#ifndef MELSEP_TOOL_DISK_MUSIC_CUTTER_H
#define MELSEP_TOOL_DISK_MUSIC_CUTTER_H

#include <cstddef>
#include <cstdint>

#include "disk/layout.h"
#include "little_endian.h"

// Music records are chains of kMusicBlock-byte blocks. A chain starts at a
// block whose 16-bit little-endian lead word is 1 to kMaxLeadWord and goes
// on while a block's last byte is non-zero. First blocks are looked for in the
// first kScanLimit bytes of the buffer; a chain never runs past its end.

// A block's continuation byte is its last; its lead word, its first two.
constexpr std::size_t kContinuationAt = kMusicBlock - 1;

// The rule of a record, which the cutter finds records by and the put
// holds its files to.
inline std::int32_t LeadWord(const unsigned char* block) {
  return ReadLE16(block);
}
inline bool StartsRecord(const unsigned char* block) {
  const std::int32_t lead = LeadWord(block);
  return lead >= 1 && lead <= kMaxLeadWord;
}
inline bool GoesOn(const unsigned char* block) {
  return block[kContinuationAt] != 0;
}

struct Span {
  std::uint32_t offset;
  std::uint32_t length;
};

// The most records any buffer can hold.
constexpr std::size_t kMaxMusicRecords = MusicRecordCapacity(kScanLimit);

// Stores the records of `buffer`, in order, in `records` (which holds
// MusicRecordCapacity(size)) and returns how many there are.
std::size_t FindMusicRecords(const unsigned char* buffer, std::size_t size,
                             Span* records);

#endif  // MELSEP_TOOL_DISK_MUSIC_CUTTER_H
