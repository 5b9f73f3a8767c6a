#ifndef MELSEP_TOOL_ESCAPE_H
#define MELSEP_TOOL_ESCAPE_H

#include <cstddef>
#include <cstdint>

// Copies `text` into `out` (capacity bytes, terminated) as a terminal may
// show it: C0, DEL and C1 controls and bytes that are not valid UTF-8
// become escapes (\n, \t, \x1B, \xC2\x85), valid UTF-8 stays as it is,
// and with `quoted` '"' and '\\' are escaped too. What does not fit loses
// its middle to "...". Returns the length written.
std::size_t Escape(const char* text, bool quoted, char* out,
                   std::size_t capacity);

// The same, but with `locale`, a character of the locale's own multibyte
// encoding (Shift_JIS, EUC-JP) shows as itself: for a message's subject.
std::size_t EscapeIn(const char* text, bool quoted, bool locale, char* out,
                     std::size_t capacity);

// How many columns a terminal gives the code point: two for the wide
// scripts of East Asia (a file name in Japanese), else one.
int TerminalColumns(std::uint32_t point);

#endif  // MELSEP_TOOL_ESCAPE_H
