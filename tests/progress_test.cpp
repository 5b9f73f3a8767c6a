// The batch's progress bar, drawn on standard error: what a line holds at
// each width, the time left, names cut to their tail in whole characters,
// and redraws no more often than ten times a second.
#include "words/progress.h"

#include <gtest/gtest.h>

#include "words/escape.h"
#include "words/names.h"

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
      // An emoji takes two columns, a combining accent none.
      {"emoji and combining marks", 27, 3, 0, 0,
       "\xF0\x9F\x98\x80"
       "e\xCC\x81.d88",
       "\r0/3 [......] \xF0\x9F\x98\x80"
       "e\xCC\x81.d88" +
           std::string(6, ' ')},
      {"a batch of no image", 40, 0, 0, 0, nullptr,
       "\r0/0 [#########]" + std::string(24, ' ')},
      {"no terminal", 0, 3, 1, 2000, "a.d88", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Drawn(c.width, c.total, c.done, c.elapsed, c.next), c.line)
        << c.name;
  }
}

// The columns a terminal gives each character, as Unicode's data says:
// none for combining marks and invisible format characters, two for East
// Asia's wide characters and for emoji shown as pictures.
TEST(ProgressBarTest, EachCharacterTakesTheColumnsUnicodeGivesIt) {
  const std::vector<std::pair<std::uint32_t, int>> cases = {
      {'a', 1},      {0x00E9, 1},  // e with acute
      {0x0301, 0},                 // combining acute accent
      {0x20DD, 0},                 // combining enclosing circle
      {0x200B, 0},   {0x200D, 0},  // zero width space, zero width joiner
      {0x3042, 2},   {0x65E5, 2},  // hiragana a, the ideograph for sun
      {0xAC00, 2},   {0x1100, 2},  // Hangul
      {0xFF21, 2},   {0xFF71, 1},  // fullwidth A, halfwidth katakana a
      {0x4DC0, 1},                 // a hexagram, amid the wide scripts
      {0x1F600, 2},  {0x231A, 2},  // emoji: a face, a watch
      {0x263A, 1},                 // an emoji shown as text unless asked
      {0x20000, 2},                // an ideograph past the first plane
      {0x10FFFF, 1},               // past every range of the tables
  };
  for (const auto& [point, columns] : cases) {
    EXPECT_EQ(TerminalColumns(point), columns) << std::hex << point;
  }
}

// A bar that follows its terminal asks its width at each drawing: resized
// narrower or wider, the next line fits the new width.
int fakeColumns = 40;
int FakeWidth() { return fakeColumns; }

TEST(ProgressBarTest, FollowsATerminalThatIsResized) {
  fakeNow = 0;
  fakeColumns = 40;
  ProgressBar bar{};
  bar.Start(40, 4, FakeClock, FakeWidth);
  for (const int columns : {40, 20, 120}) {
    fakeColumns = columns;
    fakeNow += 1000;
    ::testing::internal::CaptureStderr();
    bar.Show(1, "a.d88");
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.size(), static_cast<std::size_t>(columns)) << line;
  }
  // Where the terminal cannot tell, the width it had stays.
  fakeColumns = 0;
  fakeNow += 1000;
  ::testing::internal::CaptureStderr();
  bar.Show(2, "a.d88");
  EXPECT_EQ(::testing::internal::GetCapturedStderr().size(), 120U);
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
