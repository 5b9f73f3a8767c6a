#ifndef MELSEP_TOOL_MUSIC_CUTTER_H
#define MELSEP_TOOL_MUSIC_CUTTER_H

#include <cstddef>

// Music records are chains of 128-byte blocks. A chain starts at a block
// whose 16-bit little-endian lead word is 1..0x7FFF and goes on while a
// block's last byte is non-zero. First blocks are looked for in the first
// 0x5000 bytes of `buffer`; a chain never runs past `size`.
//
// Writes the records, in order, to MUS00, MUS01, ... in the current
// directory with one progress line each. False when a file could not be
// written; that failure has been reported and no later file is written.
bool CutMusicRecords(const unsigned char* buffer, std::size_t size);

#endif  // MELSEP_TOOL_MUSIC_CUTTER_H
