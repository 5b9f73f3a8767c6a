// Text from outside (names, disk names) as a terminal may show it.
#include "words/escape.h"

#include <cstdint>
#include <cstring>

#include "language.h"
#include "words/names.h"

namespace {

// The length of the valid UTF-8 sequence that starts at `p`, or 0.
std::size_t Utf8Length(const unsigned char* p) {
  std::uint32_t point = 0;
  return DecodeUtf8(p, &point);
}

// The letter of C's own escape for `byte` (\n and the like, and with
// `quoted` \" and \\), or 0.
char NamedEscape(unsigned char byte, bool quoted) {
  switch (byte) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\v':
      return 'v';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
    case '\\':
      return quoted ? static_cast<char>(byte) : '\0';
    default:
      return '\0';
  }
}

// One character of `p` as Escape writes it, in `piece` (16 bytes); returns
// its length and sets `*used` to the bytes of `p` it stands for.
std::size_t EscapeOne(const unsigned char* p, bool quoted, bool locale,
                      char* piece, std::size_t* used) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto hex = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      piece[4 * i] = '\\';
      piece[4 * i + 1] = 'x';
      piece[4 * i + 2] = kHex[p[i] >> 4U];
      piece[4 * i + 3] = kHex[p[i] & 0x0FU];
    }
    *used = count;
    return 4 * count;
  };
  const char letter = NamedEscape(p[0], quoted);
  if (letter != 0) {
    piece[0] = '\\';
    piece[1] = letter;
    *used = 1;
    return 2;
  }
  if (p[0] < 0x20 || p[0] == 0x7F) {
    return hex(1);
  }
  if (p[0] < 0x80) {
    piece[0] = static_cast<char>(p[0]);
    *used = 1;
    return 1;
  }
  // A name in the locale's own encoding shows as itself.
  if (locale) {
    char utf8[8];
    const std::size_t length =
        LocaleCharacter(reinterpret_cast<const char*>(p), utf8);
    if (length > 0) {
      std::size_t shown = 0;
      for (; utf8[shown] != '\0'; ++shown) {
        piece[shown] = utf8[shown];
      }
      *used = length;
      return shown;
    }
  }
  const std::size_t length = Utf8Length(p);
  if (length == 0) {
    return hex(1);
  }
  // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F.
  if (length == 2 && p[0] == 0xC2 && p[1] < 0xA0) {
    return hex(2);
  }
  std::memcpy(piece, p, length);
  *used = length;
  return length;
}

}  // namespace

std::size_t EscapeIn(const char* text, bool quoted, bool locale, char* out,
                     std::size_t capacity) {
  if (capacity == 0) {
    return 0;
  }
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
  char piece[16];
  std::size_t step = 0;
  std::size_t total = 0;
  for (const unsigned char* p = bytes; *p != 0; p += step) {
    total += EscapeOne(p, quoted, locale, piece, &step);
  }
  // What does not fit loses its middle, so that both ends stay readable.
  constexpr char kCut[] = "...";
  const bool cut = total >= capacity && capacity > 2 * sizeof kCut;
  const std::size_t room = capacity - 1;
  const std::size_t head = cut ? (room - (sizeof kCut - 1)) / 2 : room;
  const std::size_t tail = cut ? room - (sizeof kCut - 1) - head : 0;
  std::size_t used = 0;
  std::size_t passed = 0;  // escaped length of the characters behind p
  const unsigned char* p = bytes;
  for (; *p != 0; p += step) {
    const std::size_t length = EscapeOne(p, quoted, locale, piece, &step);
    if (used + length > head) {
      break;
    }
    std::memcpy(out + used, piece, length);
    used += length;
    passed += length;
  }
  if (cut) {
    std::memcpy(out + used, kCut, sizeof kCut - 1);
    used += sizeof kCut - 1;
    for (; *p != 0; p += step) {
      const std::size_t length = EscapeOne(p, quoted, locale, piece, &step);
      if (total - passed <= tail) {
        std::memcpy(out + used, piece, length);
        used += length;
      }
      passed += length;
    }
  }
  out[used] = '\0';
  return used;
}

std::size_t Escape(const char* text, bool quoted, char* out,
                   std::size_t capacity) {
  return EscapeIn(text, quoted, false, out, capacity);
}
