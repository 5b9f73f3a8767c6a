#ifndef MELSEP_TOOL_MUSIC_CUTTER_H
#define MELSEP_TOOL_MUSIC_CUTTER_H

#include <cstddef>
#include <cstdint>

// Music records are chains of 128-byte blocks. A chain starts at a block
// whose 16-bit little-endian lead word is 1..0x7FFF and goes on while a
// block's last byte is non-zero. First blocks are looked for in the first
// 0x5000 bytes of the buffer; a chain never runs past its end.

struct Span {
  std::uint32_t offset;
  std::uint32_t length;
};

// The most records `size` bytes can hold: one per scanned block position.
constexpr std::size_t MusicRecordCapacity(std::size_t size) {
  return (size < 0x5000 ? size : 0x5000) / 128;
}
constexpr std::size_t kMaxMusicRecords = MusicRecordCapacity(0x5000);

// Stores the records of `buffer`, in order, in `records` (which holds
// MusicRecordCapacity(size)) and returns how many there are.
std::size_t FindMusicRecords(const unsigned char* buffer, std::size_t size,
                             Span* records);

#endif  // MELSEP_TOOL_MUSIC_CUTTER_H
