#ifndef MELSEP_TOOL_WORDS_NAMES_H
#define MELSEP_TOOL_WORDS_NAMES_H

// Names as the file systems that ignore case compare them (NTFS, APFS):
// by Unicode simple case folding; and as a terminal shows them. Both come
// from tables made from Unicode's data files at build time. Bytes that
// are not UTF-8 compare as themselves.

#include <cstddef>
#include <cstdint>

// The code point of the valid UTF-8 sequence at `p` in `*point`, and its
// length; 0 where the byte there starts none (a stray continuation, an
// overlong form, a surrogate, a code point past U+10FFFF, or the string's
// end inside it).
std::size_t DecodeUtf8(const unsigned char* p, std::uint32_t* point);

// How many columns a terminal gives the code point, by Unicode's data:
// none for a mark that combines with the character before and for the
// invisible format characters, two for East Asia's wide characters (a file
// name in Japanese) and emoji shown as pictures, else one.
int TerminalColumns(std::uint32_t point);

// The simple case folding of one code point.
std::uint32_t FoldCase(std::uint32_t point);

// Writes the `length` bytes of `text` case-folded into `out` (at least
// 4 * length + 1 bytes), terminated; returns the folded length.
std::size_t FoldName(const char* text, std::size_t length, char* out);

// Whether the first `count` bytes of `name` (which has that many) are
// those of `word`, an ASCII word of the layout's, in either case.
bool SameWordAnyCase(const char* name, const char* word, std::size_t count);

#endif  // MELSEP_TOOL_WORDS_NAMES_H
