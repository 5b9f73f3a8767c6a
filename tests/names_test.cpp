// The rules that names are compared by: UTF-8 decoded strictly, and case
// folded as file systems that ignore case fold it.
#include "words/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NamesTest, DecodesOnlyValidUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t length;  // 0: no sequence starts here
    std::uint32_t point;
  };
  const std::vector<Case> cases = {
      {"ASCII", "A", 1, 'A'},
      {"the end", "", 0, 0},
      {"two bytes, the least", "\xC2\x80", 2, 0x80},
      {"two bytes, overlong", "\xC1\xBF", 0, 0},
      {"three bytes, the least", "\xE0\xA0\x80", 3, 0x800},
      {"three bytes, overlong", "\xE0\x9F\xBF", 0, 0},
      {"below the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"a surrogate", "\xED\xA0\x80", 0, 0},
      {"the last surrogate", "\xED\xBF\xBF", 0, 0},
      {"above the surrogates", "\xEE\x80\x80", 3, 0xE000},
      {"four bytes, the least", "\xF0\x90\x80\x80", 4, 0x10000},
      {"four bytes, overlong", "\xF0\x8F\xBF\xBF", 0, 0},
      {"the last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"past it", "\xF4\x90\x80\x80", 0, 0},
      {"a lead byte past F4", "\xF5\x80\x80\x80", 0, 0},
      {"a stray continuation", "\x80", 0, 0},
      {"cut short by the end", "\xE3\x81", 0, 0},
      {"cut short by ASCII",
       "\xE3"
       "A\x82",
       0, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t point = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.c_str());
    EXPECT_EQ(DecodeUtf8(bytes, &point), c.length) << c.name;
    if (c.length > 0) {
      EXPECT_EQ(point, c.point) << c.name;
    }
  }
}

TEST(NamesTest, FoldsAsFileSystemsThatIgnoreCase) {
  struct Case {
    std::string name;
    std::string folded;
  };
  const std::vector<Case> cases = {
      {"ABCXYZ@[`{", "abcxyz@[`{"},
      {"\xC3\x84", "\xC3\xA4"},                          // Ä
      {"\xE2\x84\xAA", "k"},                             // the Kelvin sign
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},          // Deseret
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                  // fullwidth A
      {"\xE3\x81\x82", "\xE3\x81\x82"},                  // no case
      {"\xDF\xBF\xE0\xA0\x80", "\xDF\xBF\xE0\xA0\x80"},  // U+07FF, U+0800
      {"\x82"
       "A\xE3\x81",
       "\x82"
       "a\xE3\x81"},  // not UTF-8: as it is
  };
  for (const Case& c : cases) {
    char out[64];
    const std::size_t length = FoldName(c.name.data(), c.name.size(), out);
    EXPECT_EQ(std::string(out, length), c.folded) << c.name;
  }
  // A sequence that runs past the length given is no part of the name.
  char out[16];
  EXPECT_EQ(std::string(out, FoldName("\xC3\x84", 1, out)), "\xC3");
}

}  // namespace
