#ifndef MELSEP_TOOL_WORDS_ESCAPE_H
#define MELSEP_TOOL_WORDS_ESCAPE_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>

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

// Text as a JSON string, each byte through put(char). It is UTF-8 already
// (Escape made it so), and only what JSON itself forbids, or a terminal
// would act on, is escaped.
template <class Put>
void AppendJsonString(const char* text, const Put& put) {
  static const char kHex[] = "0123456789ABCDEF";
  put('"');
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;
       ++p) {
    const bool c1 = p[0] == 0xC2 && p[1] >= 0x80 && p[1] < 0xA0;
    if (*p == '"' || *p == '\\') {
      put('\\');
      put(static_cast<char>(*p));
    } else if (*p < 0x20 || *p == 0x7F || c1) {
      const unsigned char byte = c1 ? p[1] : *p;
      for (const char c : {'\\', 'u', '0', '0'}) {
        put(c);
      }
      put(kHex[byte >> 4U]);
      put(kHex[byte & 0x0FU]);
      p += c1 ? 1 : 0;
    } else {
      put(static_cast<char>(*p));
    }
  }
  put('"');
}

#endif  // MELSEP_TOOL_WORDS_ESCAPE_H
