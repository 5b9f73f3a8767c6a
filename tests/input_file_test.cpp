/*
 * Checks that reads through InputFile agree with the file's real bytes and leave the stream where
 * the next call expects it. A long random walk keeps its own idea of the position and compares the
 * two as it goes. Two shorter tests ask for what cannot be given, and let two open streams read in
 * turn.
 */
#include "input_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using testsupport::SameBytes;

// The stream against the file's bytes, over random walks that jump, run on
// past the window, straddle its edges and the end of the file.
TEST(InputFileTest, EveryReadMatchesTheFile) {
  testsupport::TempDir dir;
  const Bytes content = d88::Pattern(5u << 20U, 0x5E);
  const std::string path = dir.Path("data");
  testsupport::WriteFile(path, content);
  InputFile file;
  ASSERT_TRUE(file.Open(path.c_str()));

  const auto size = static_cast<std::int64_t>(content.size());
  // A take that the end of the file cuts short leaves the stream there.
  ASSERT_TRUE(file.Seek(size - 10));
  // Ten bytes are left and twenty are asked for, so the take fails, yet the stream moves on to the
  // end of the file.
  ASSERT_EQ(file.Take(20), nullptr);
  ASSERT_EQ(file.Position(), size);
  ASSERT_TRUE(file.Seek(0));
  // Raw generator values with % are the same on every standard library, so a failing step can be
  // repeated anywhere.
  std::mt19937 random(7);
  // The expected position, worked out apart from the stream. A wrong Seek or Skip shows at the
  // next Take or Read.
  std::int64_t position = 0;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step) + " at " +
                 std::to_string(position));
    switch (random() % 4) {
      case 0:
        // Up to 99 bytes past the end, where a seek must still succeed.
        position = static_cast<std::int64_t>(random() % (content.size() + 100));
        ASSERT_TRUE(file.Seek(position));
        break;
      case 1: {
        const std::int64_t skip = random() % 70000;
        file.Skip(skip);
        position += skip;
        break;
      }
      case 2: {
        const std::size_t count = 1 + random() % 700;
        const unsigned char* bytes = file.Take(count);
        if (position + static_cast<std::int64_t>(count) <= size) {
          ASSERT_NE(bytes, nullptr);
          const auto begin =
              content.begin() + static_cast<std::ptrdiff_t>(position);
          ASSERT_TRUE(SameBytes(
              Bytes(begin, begin + static_cast<std::ptrdiff_t>(count)),
              Bytes(bytes, bytes + count)));
          position += static_cast<std::int64_t>(count);
        } else {
          ASSERT_EQ(bytes, nullptr);
          // The stream stands at the end or past it.
          ASSERT_EQ(file.Position(), std::max(position, size));
          position = file.Position();
          ASSERT_TRUE(file.Seek(position));
        }
        break;
      }
      default: {
        // Mostly window-sized reads, sometimes one larger than the window.
        const std::size_t count = random() % 16 == 0
                                      ? InputFile::kWindowCapacity + 1000
                                      : random() % 70000;
        Bytes got(count, 0);
        const std::size_t arrived = file.Read(got.data(), count);
        const std::int64_t available =
            std::max<std::int64_t>(0, size - position);
        // Past the end, size - position is negative and is raised to 0 first, so the cast to an
        // unsigned type cannot turn it into a huge count.
        const auto expected = static_cast<std::size_t>(std::min<std::int64_t>(
            available, static_cast<std::int64_t>(count)));
        ASSERT_EQ(arrived, expected);
        // With nothing expected the position may lie past the end, and an iterator there must not
        // even be formed.
        if (expected > 0) {
          const auto begin =
              content.begin() + static_cast<std::ptrdiff_t>(position);
          ASSERT_TRUE(SameBytes(
              Bytes(begin, begin + static_cast<std::ptrdiff_t>(expected)),
              Bytes(got.begin(),
                    got.begin() + static_cast<std::ptrdiff_t>(expected))));
        }
        position += static_cast<std::int64_t>(arrived);
        break;
      }
    }
  }
}

// What the window cannot hold, and a file that is not open, give nothing
// and leave the stream where it was.
TEST(InputFileTest, AsksPastTheWindowOrOfNoFileGiveNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.Path("data");
  testsupport::WriteFile(path, d88::Pattern(3u << 20U, 0x11));
  unsigned char byte = 0;
  // Starts at 9 so that the 0 checked below proves that a failed Buffered call sets it.
  std::size_t available = 9;
  InputFile closed;
  EXPECT_EQ(closed.Take(1), nullptr);
  EXPECT_EQ(closed.Buffered(1, &available), nullptr);
  EXPECT_EQ(available, 0U);
  EXPECT_EQ(closed.Read(&byte, 1), 0U);
  InputFile file;
  ASSERT_TRUE(file.Open(path.c_str()));
  ASSERT_TRUE(file.Seek(5));
  EXPECT_EQ(file.Take(InputFile::kWindowCapacity + 1), nullptr);
  EXPECT_EQ(file.Buffered(InputFile::kWindowCapacity + 1, &available), nullptr);
  EXPECT_EQ(file.Read(&byte, 0), 0U);
  // None of the three refused or empty requests moved the stream, unlike a take that the end of
  // the file cuts short.
  EXPECT_EQ(file.Position(), 5);
}

TEST(InputFileTest, StreamsTakeTurnsWithTheSharedWindow) {
  testsupport::TempDir dir;
  const Bytes first = d88::Pattern(40000, 1);
  const Bytes second = d88::Pattern(40000, 2);
  testsupport::WriteFile(dir.Path("a"), first);
  testsupport::WriteFile(dir.Path("b"), second);
  InputFile a;
  InputFile b;
  ASSERT_TRUE(a.Open(dir.Path("a").c_str()));
  ASSERT_TRUE(b.Open(dir.Path("b").c_str()));
  // The offsets go forward and then back, and both streams use the same one, so only the file's
  // content tells them apart.
  for (std::size_t offset : {0U, 30000U, 100U}) {
    a.Seek(static_cast<std::int64_t>(offset));
    b.Seek(static_cast<std::int64_t>(offset));
    // Checked before the other stream reads, so the test does not rely on this pointer outlasting
    // that read.
    const unsigned char* fromA = a.Take(8);
    ASSERT_NE(fromA, nullptr);
    EXPECT_EQ(fromA[0], first[offset]);
    const unsigned char* fromB = b.Take(8);
    ASSERT_NE(fromB, nullptr);
    EXPECT_EQ(fromB[0], second[offset]);
  }
}

}  // namespace
