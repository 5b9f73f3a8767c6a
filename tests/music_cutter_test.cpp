#include "disk/music_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using d88::kBlockSize;
using d88::MusicRecord;
using testsupport::SameBytes;

// The work buffer whose first 0x5000 bytes the scan looks in.
constexpr std::size_t kWorkBufferSize = 0x64000;

// Bytes to lay into the buffer from a block on. They must end within the buffer, as Cut copies
// them without a check.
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

// The expected form of a record that runs on into a cleared block: that block belongs to it, and
// its zero continuation byte ends it.
Bytes WithZeroBlock(Bytes bytes) {
  bytes.resize(bytes.size() + kBlockSize, 0);
  return bytes;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The last block's continuation byte is made non-zero, so the record takes in whatever block
// follows.
Bytes OpenEnded(int blocks) {
  Bytes bytes = MusicRecord(blocks, 0x0100, 9);
  bytes.back() = 0x80;
  return bytes;
}

class CutterTest : public ::testing::TestWithParam<CutCase> {
 protected:
  // The records the cutter finds in a work buffer holding `placed`.
  std::vector<Bytes> Cut(const std::vector<Placement>& placed) {
    for (const Placement& p : placed) {
      std::copy(
          p.bytes.begin(), p.bytes.end(),
          buffer.begin() + static_cast<std::ptrdiff_t>(p.block) * kBlockSize);
    }
    Span spans[kMaxMusicRecords];
    const std::size_t count =
        FindMusicRecords(buffer.data(), buffer.size(), spans);
    std::vector<Bytes> records;
    for (std::size_t k = 0; k < count; ++k) {
      const auto begin =
          buffer.begin() + static_cast<std::ptrdiff_t>(spans[k].offset);
      records.emplace_back(
          begin, begin + static_cast<std::ptrdiff_t>(spans[k].length));
    }
    return records;
  }

  // Cut does not clear this, so what a test puts here beforehand stays in the search.
  Bytes buffer = Bytes(kWorkBufferSize, 0);
};

TEST_P(CutterTest, FindsEachRecordInOrder) {
  const CutCase& c = GetParam();
  const std::vector<Bytes> records = Cut(c.placed);
  // An assertion, because the loop uses the same index for both lists.
  ASSERT_EQ(records.size(), c.expected.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    EXPECT_TRUE(SameBytes(c.expected[k], records[k])) << "record " << k;
  }
}

const Bytes kChain = MusicRecord(3, 0x0001, 5);

// Leads 0x0001 to 0x7FFF start a record; 0 and 0x8000 upwards do not. Block 159 is the last where
// one may start, yet a chain begun at 158 takes in block 160.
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
  buffer.assign(kWorkBufferSize, 0x01);
  // The lead word is 0x0101 and no continuation byte is zero, so just the buffer's size can end
  // the record.
  const std::vector<Bytes> records = Cut({});
  ASSERT_EQ(records.size(), 1U);
  EXPECT_TRUE(SameBytes(buffer, records[0]));
}

}  // namespace
