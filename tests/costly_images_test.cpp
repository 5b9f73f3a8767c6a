// Images built to be as costly or as misleading as their format allows:
// each must end quickly with exactly the outputs the reading rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "d88_image.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using d88::Disk;
using testsupport::ReadFile;
using testsupport::SameBytes;

// Blocks of the driver that stay as given, the rest zero.
Bytes DriverPrefix(const Bytes& driver, std::size_t kept) {
  Bytes out(driver.begin(), driver.begin() + static_cast<std::ptrdiff_t>(kept));
  out.resize(driver.size(), 0);
  return out;
}

// A driver in which no block could start a music record, so that what the
// music scan finds of it (the disks here have no music area) is nothing.
Bytes QuietDriver(std::uint8_t seed) {
  Bytes driver = d88::Pattern(d88::kDriverSize, seed);
  for (std::size_t p = 0; p < driver.size(); p += d88::kBlockSize) {
    driver[p] = 0;
    driver[p + 1] = 0;
  }
  return driver;
}

Disk DriverDisk(const Bytes& driver) {
  Disk disk = d88::LayoutDisk(8, false);
  d88::PutDriver(disk, driver);
  return disk;
}

// Track 3 holds 65,530 empty records with other IDs ahead of its five real
// sectors: every sector read walks the whole track.
Disk LongTrack(const Bytes& driver) {
  Disk disk = DriverDisk(driver);
  d88::PadTrack(disk, 3, 65530);
  return disk;
}

Disk WithSizeField(const Bytes& driver, std::uint32_t size) {
  Disk disk = DriverDisk(driver);
  disk.sizeField = size;
  return disk;
}

Disk WithTrack3Offset(const Bytes& driver, std::uint32_t offset) {
  Disk disk = DriverDisk(driver);
  disk.offsetOverrides[3] = offset;
  return disk;
}

// Every header after the first of track 3 says the track has one sector,
// so only the first two stored records can be found.
Disk ShrinkingCounts(const Bytes& driver) {
  Disk disk = DriverDisk(driver);
  auto& sectors = disk.tracks.at(3).sectors;
  for (std::size_t i = 1; i < sectors.size(); ++i) {
    sectors[i].count = 1;
  }
  return disk;
}

// R1 claims far more data than it holds: its own read is clamped to the
// step, but the walk to R2 skips into zero bytes, which end it.
Disk OversizedFirstRecord(const Bytes& driver) {
  Disk disk = DriverDisk(driver);
  disk.tracks.at(3).sectors[0].dataSize = 0xFFFF;
  // Room for the skip to land in, all zero.
  for (int t = 8; t < 24; ++t) {
    disk.tracks[t] = d88::LayoutDisk(24, false).tracks.at(t);
  }
  return disk;
}

struct WorstCase {
  const char* name;
  Disk (*make)(const Bytes& driver);
  std::size_t driverBytesKept;  // 0: no sector found, and nothing cut
  std::size_t doubts = 0;       // warnings of sectors found but doubtful
  friend void PrintTo(const WorstCase& value, std::ostream* os) {
    *os << value.name;
  }
};

class WorstCaseTest : public ::testing::TestWithParam<WorstCase> {
 protected:
  testsupport::TempDir dir;
};

TEST_P(WorstCaseTest, EndsWithTheOutputsTheRulesGive) {
  const Bytes driver = QuietDriver(0x31);
  const std::string path = dir.Path("image.d88");
  testsupport::WriteFile(path, d88::BuildDisk(GetParam().make(driver)));
  testsupport::RunOptions options;
  options.timeoutSeconds = 30;
  const auto result = testsupport::RunMelsep(dir.Work(), {path}, options);
  ASSERT_FALSE(result.timedOut);
  if (GetParam().driverBytesKept == 0) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "melsep: " + path +
                              ": disk 1 holds none of the sectors melsep cuts "
                              "(not this kind of disk?)\n");
    EXPECT_TRUE(testsupport::ListFiles(dir.Work()).empty());
    return;
  }
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "cutting ... DRIVER\n");
  // These disks have no music area; the driver is told of only where it
  // lost bytes, and by exactly that many.
  const std::string warning = "melsep: " + path + ": warning: ";
  const std::vector<std::string> lines = testsupport::Lines(result.err);
  ASSERT_GE(lines.size(), 3U);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind(warning, 0), 0U) << line;
  }
  const std::size_t lost = d88::kDriverSize - GetParam().driverBytesKept;
  if (lost == 0) {
    EXPECT_EQ(lines.size(), 3U + GetParam().doubts) << result.err;
  } else {
    ASSERT_EQ(lines.size(), 4U + GetParam().doubts) << result.err;
    EXPECT_EQ(lines[0].rfind(warning + "driver run incomplete", 0), 0U);
    EXPECT_NE(lines[0].find("): " + std::to_string(lost) + " bytes are zeros"),
              std::string::npos)
        << lines[0];
  }
  EXPECT_TRUE(SameBytes(DriverPrefix(driver, GetParam().driverBytesKept),
                        ReadFile(dir.WorkFile("DRIVER"))));
}

Disk Plain(const Bytes& driver) { return DriverDisk(driver); }

INSTANTIATE_TEST_SUITE_P(
    Images, WorstCaseTest,
    ::testing::Values(
        WorstCase{"Plain", Plain, d88::kDriverSize},
        WorstCase{"Track3Of65535Records", LongTrack, d88::kDriverSize},
        // A disk size field that is negative as a signed number rejects
        // every positive track offset.
        WorstCase{"SizeFieldMinusOne",
                  [](const Bytes& d) { return WithSizeField(d, 0xFFFFFFFF); },
                  0},
        WorstCase{"SizeFieldPast2GiB",
                  [](const Bytes& d) { return WithSizeField(d, 0x80000000); },
                  0},
        WorstCase{
            "NegativeTrackOffset",
            [](const Bytes& d) { return WithTrack3Offset(d, 0xFFFFFD50); }, 0},
        WorstCase{
            "TrackOffsetPast2GiB",
            [](const Bytes& d) { return WithTrack3Offset(d, 0x80000010); }, 0},
        // Passes the size check but lies past the end of the file.
        WorstCase{"TrackOffsetAtTheTop",
                  [](const Bytes& d) {
                    Disk disk = WithTrack3Offset(d, 0x7FFFFFFF);
                    disk.sizeField = 0x7FFFFFFF;
                    return disk;
                  },
                  0},
        WorstCase{"ShrinkingCounts", ShrinkingCounts, 2048},
        // Its size field is doubtful too.
        WorstCase{"OversizedFirstRecord", OversizedFirstRecord, 1024, 1}),
    testsupport::CaseName());

TEST(WorstCaseRunTest, SixtyFourDisksAndMoreReadOnlyTheFirst) {
  testsupport::TempDir dir;
  const Bytes driver = QuietDriver(0x32);
  std::vector<Disk> disks(70, DriverDisk(QuietDriver(0x33)));
  disks[0] = DriverDisk(driver);
  const std::string path = dir.Path("image.d88");
  testsupport::WriteFile(path, d88::BuildImage(disks));
  const auto result = testsupport::RunMelsep(dir.Work(), {path});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(SameBytes(driver, ReadFile(dir.WorkFile("DRIVER"))));
}

// Writes `bytes` at `offset` of a file that may be far larger and sparse.
void WriteAt(const std::string& path, std::uint64_t offset,
             const Bytes& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write at " << offset;
}

constexpr std::uint64_t kFiveGiB = 5ULL << 30U;

TEST(WorstCaseRunTest, ImageLargerThan4GiB) {
  testsupport::TempDir dir;
  const d88::Sample sample = d88::SampleImage();
  const std::string path = dir.Path("image.d88");
  testsupport::WriteFile(path, sample.image);
  std::filesystem::resize_file(path, kFiveGiB);
  const auto result = testsupport::RunMelsep(dir.Work(), {path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testsupport::ListFiles(dir.Work()).size(),
            1 + sample.records.size());
  EXPECT_TRUE(SameBytes(sample.driver, ReadFile(dir.WorkFile("DRIVER"))));
}

TEST(WorstCaseReaderTest, SectorBeyond4GiB) {
  // Disk 1 starts just under 2 GiB and its track just under 2 GiB further
  // on; a first record of 0x3000 bytes puts the wanted sector past 4 GiB.
  constexpr std::uint32_t kStep = 0x7FFFF000;
  Disk first;
  first.sizeField = kStep;
  Disk second;
  d88::Sector filler;
  filler.r = 9;
  filler.data.assign(0x3000, 0x11);
  d88::Sector wanted;
  wanted.r = 1;
  wanted.data = d88::Pattern(1024, 0x44);
  second.tracks[0].sectors = {filler, wanted};
  second.offsetOverrides[0] = kStep;
  second.sizeField = 0x7FFFFFFF;
  const Bytes secondBytes = d88::BuildDisk(second);

  testsupport::TempDir dir;
  const std::string path = dir.Path("big.d88");
  testsupport::WriteFile(path, d88::BuildDisk(first));
  std::filesystem::resize_file(path, kFiveGiB);
  WriteAt(path, kStep,
          Bytes(secondBytes.begin(), secondBytes.begin() + d88::kHeaderSize));
  WriteAt(path, std::uint64_t{kStep} * 2,
          Bytes(secondBytes.begin() + d88::kHeaderSize, secondBytes.end()));

  D88Image image;
  ASSERT_TRUE(image.Open(path.c_str()));
  ASSERT_GE(image.DiskCount(), 2);
  ASSERT_TRUE(image.SelectDisk(1));
  Bytes dest(1024, 0);
  EXPECT_EQ(image.ReadSector(0, 0, 0, 1, 3, dest.data(), 1024), 1024);
  EXPECT_TRUE(SameBytes(wanted.data, dest));
}

}  // namespace
