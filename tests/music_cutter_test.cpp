#include "music_cutter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using d88::kBlockSize;
using d88::MusicRecord;
using testsupport::SameBytes;

constexpr std::size_t kWorkBufferSize = 0x64000;

struct Placement {
  int block;
  Bytes bytes;
};

struct CutCase {
  const char* name;
  std::vector<Placement> placed;
  std::vector<Bytes> expected;  // MUS00, MUS01, ... in order
  friend void PrintTo(const CutCase& value, std::ostream* os) {
    *os << value.name;
  }
};

// One block whose lead word is `lead` and whose continuation byte is 0.
Bytes Block(std::uint16_t lead) { return MusicRecord(1, lead, 1); }

Bytes WithZeroBlock(Bytes bytes) {
  bytes.resize(bytes.size() + kBlockSize, 0);
  return bytes;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes OpenEnded(int blocks) {
  Bytes bytes = MusicRecord(blocks, 0x0100, 9);
  bytes.back() = 0x80;
  return bytes;
}

class CutterTest : public ::testing::TestWithParam<CutCase> {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.Work().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous), 0); }

  // Runs the cutter over a work buffer holding `placed`; returns stdout.
  std::string Cut(const std::vector<Placement>& placed, bool* ok) {
    for (const Placement& p : placed) {
      std::copy(
          p.bytes.begin(), p.bytes.end(),
          buffer.begin() + static_cast<std::ptrdiff_t>(p.block) * kBlockSize);
    }
    ::testing::internal::CaptureStdout();
    *ok = CutMusicRecords(buffer.data(), buffer.size());
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  testsupport::TempDir dir;
  Bytes buffer = Bytes(kWorkBufferSize, 0);
  char previous[4096] = {};
};

TEST_P(CutterTest, WritesEachRecordInOrder) {
  const CutCase& c = GetParam();
  bool ok = false;
  const std::string out = Cut(c.placed, &ok);
  EXPECT_TRUE(ok);
  std::string lines;
  std::vector<std::string> names;
  for (std::size_t k = 0; k < c.expected.size(); ++k) {
    const std::string name = testsupport::MusicFileName(k);
    names.push_back(name);
    lines += std::string("cutting ... ") + name + "\n";
    EXPECT_TRUE(SameBytes(c.expected[k], testsupport::ReadFile(name))) << name;
  }
  EXPECT_EQ(out, lines);
  EXPECT_EQ(testsupport::ListFiles("."), names);
}

const Bytes kChain = MusicRecord(3, 0x0001, 5);

INSTANTIATE_TEST_SUITE_P(
    Areas, CutterTest,
    ::testing::Values(CutCase{"AllZero", {}, {}},
                      CutCase{"LeadZero", {{0, Block(0x0000)}}, {}},
                      CutCase{"LeadOne", {{0, Block(0x0001)}}, {Block(0x0001)}},
                      CutCase{
                          "Lead7FFF", {{3, Block(0x7FFF)}}, {Block(0x7FFF)}},
                      CutCase{"Lead8000", {{0, Block(0x8000)}}, {}},
                      CutCase{"LeadFFFF", {{0, Block(0xFFFF)}}, {}},
                      // The scan goes on at the block after the chain, and a
                      // non-first block's lead word does not matter.
                      CutCase{"ChainThenRecord",
                              {{0, kChain}, {3, Block(0x0002)}},
                              {kChain, Block(0x0002)}},
                      CutCase{"RunsPastLoadedArea",
                              {{95, OpenEnded(1)}},
                              {WithZeroBlock(OpenEnded(1))}},
                      CutCase{"LastScannedBlockStarts",
                              {{159, OpenEnded(1)}},
                              {WithZeroBlock(OpenEnded(1))}},
                      CutCase{"BeyondScanLimit", {{160, Block(0x0001)}}, {}},
                      CutCase{"ChainFromBeforeLimitRunsOn",
                              {{158, OpenEnded(2)}, {160, Block(0x0003)}},
                              {Concat(OpenEnded(2), Block(0x0003))}}),
    testsupport::CaseName());

TEST_F(CutterTest, ChainStopsAtTheBufferEnd) {
  // Contents no plan can load: every byte non-zero.
  bool ok = false;
  buffer.assign(kWorkBufferSize, 0x01);
  const std::string out = Cut({}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "cutting ... MUS00\n");
  EXPECT_TRUE(SameBytes(buffer, testsupport::ReadFile("MUS00")));
}

TEST_F(CutterTest, StopsAtTheFirstFileThatCannotBeWritten) {
  ASSERT_EQ(mkdir("MUS01", 0755), 0);
  bool ok = true;
  ::testing::internal::CaptureStderr();
  const std::string out =
      Cut({{0, Block(1)}, {1, Block(2)}, {2, Block(3)}}, &ok);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "melsep: MUS01: Is a directory\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "cutting ... MUS00\ncutting ... MUS01\n");
  EXPECT_EQ(testsupport::ListFiles("."),
            (std::vector<std::string>{"MUS00", "MUS01"}));
}

}  // namespace
