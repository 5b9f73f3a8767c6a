// The batch's progress bar, drawn on standard error: what a line holds at
// each width, the time left, names cut to their tail in whole characters,
// and redraws no more often than ten times a second.
#include "words/progress.h"

#include <gtest/gtest.h>

#include "words/escape.h"

#include <string>
#include <vector>

namespace {

long long fakeNow = 0;
long long FakeClock() { return fakeNow; }

// What the bar writes for one Show, at `elapsed` milliseconds from Start.
std::string Drawn(int width, int total, int done, long long elapsed,
                  const char* next) {
  fakeNow = 1000;
  ProgressBar bar{};
  bar.Start(width, total, FakeClock);
  fakeNow += elapsed;
  ::testing::internal::CaptureStderr();
  bar.Show(done, next);
  return ::testing::internal::GetCapturedStderr();
}

TEST(ProgressBarTest, ALineFitsItsTerminal) {
  struct Case {
    const char* name;
    int width;
    int total;
    int done;
    long long elapsed;
    const char* next;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"the first image, no time yet", 40, 4, 0, 0, "a.d88",
       "\r0/4 [.........] a.d88" + std::string(18, ' ')},
      {"minutes left", 40, 4, 1, 2000, nullptr,
       "\r1/4 [##.......] 0:06 left" + std::string(14, ' ')},
      {"an hour left, to the second", 40, 2, 1, 3600 * 1000, nullptr,
       "\r1/2 [####.....] 1:00:00 left" + std::string(11, ' ')},
      {"hours left", 40, 3, 1, 2000 * 1000, nullptr,
       "\r1/3 [###......] 1:06:40 left" + std::string(11, ' ')},
      {"all done", 40, 2, 2, 5000, nullptr,
       "\r2/2 [#########]" + std::string(24, ' ')},
      {"no room for the time left", 20, 3, 1, 2000, nullptr,
       "\r1/3 [#....]" + std::string(8, ' ')},
      {"no room for the counter", 8, 3, 1, 2000, "a.d88", "\r1/3 [#."},
      {"a name cut to its tail", 30, 3, 0, 0, "folder/a-long-name.d88",
       "\r0/3 [.......] ...ong-name.d88"},
      {"too little room for any of a name", 15, 3, 0, 0, "folder/a.d88",
       "\r0/3 [.....]   "},
      // Two columns a character: the tail keeps whole characters only.
      {"a name in wide characters", 23, 3, 0, 0,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE.d88",
       "\r0/3 [.....] ...\xE3\x81\xAE.d88 "},
      // Hangul, fullwidth forms, compatibility ideographs, vertical forms,
      // fullwidth signs and beyond the first plane: exactly the room.
      {"wide characters of other scripts", 34, 3, 0, 0,
       "\xE1\x84\x80\xEA\xB0\x80\xEF\xBC\xA1\xEF\xA4\x80\xEF\xB8\xB0"
       "\xEF\xBF\xA5\xF0\xA0\x80\x80.d88",
       "\r0/3 [........] "
       "\xE1\x84\x80\xEA\xB0\x80\xEF\xBC\xA1\xEF\xA4\x80\xEF\xB8\xB0"
       "\xEF\xBF\xA5\xF0\xA0\x80\x80.d88"},
      {"a batch of no image", 40, 0, 0, 0, nullptr,
       "\r0/0 [#########]" + std::string(24, ' ')},
      {"no terminal", 0, 3, 1, 2000, "a.d88", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Drawn(c.width, c.total, c.done, c.elapsed, c.next), c.line)
        << c.name;
  }
}

// Two columns for the wide scripts, from each range's first code point to
// its last, and one just outside them.
TEST(ProgressBarTest, WideScriptsTakeTwoColumns) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> wide = {
      {0x1100, 0x115F}, {0x2E80, 0xA4CF},   {0xAC00, 0xD7A3},
      {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x20000, 0x10FFFF}};
  for (const auto& [first, last] : wide) {
    EXPECT_EQ(TerminalColumns(first - 1), 1) << std::hex << first - 1;
    EXPECT_EQ(TerminalColumns(first), 2) << std::hex << first;
    EXPECT_EQ(TerminalColumns(last), 2) << std::hex << last;
    if (last < 0x10FFFF) {
      EXPECT_EQ(TerminalColumns(last + 1), 1) << std::hex << last + 1;
    }
  }
}

// Redrawn at the first image, then no sooner than 100 ms after the last
// draw, and always at the end; cleared with spaces only when drawn.
TEST(ProgressBarTest, RedrawsAtMostTenTimesASecond) {
  fakeNow = 0;
  ProgressBar bar{};
  bar.Start(12, 3, FakeClock);
  const auto shows = [&](int done, long long at) {
    fakeNow = at;
    ::testing::internal::CaptureStderr();
    bar.Show(done, nullptr);
    return !::testing::internal::GetCapturedStderr().empty();
  };
  EXPECT_TRUE(shows(0, 0));
  EXPECT_FALSE(shows(1, 99));
  EXPECT_TRUE(shows(1, 100));
  EXPECT_FALSE(shows(2, 150));
  EXPECT_TRUE(shows(3, 160));
  ::testing::internal::CaptureStderr();
  bar.Clear();
  bar.Clear();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\r" + std::string(11, ' ') + "\r");
  ::testing::internal::CaptureStderr();
  bar.End();
  bar.Show(3, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
