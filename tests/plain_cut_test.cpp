// Runs the built melsep as a user would and checks every byte it leaves:
// standard output, standard error, the status and the files written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using testsupport::ReadFile;
using testsupport::RunMelsep;
using testsupport::SameBytes;

// Each test gives the program a disk image or bad arguments inside a temporary folder, then
// compares exit status, output text and files with exact expected values. A shared fixture holds
// that folder: one helper writes an image and runs the program on it, another lists what the run
// left behind. Refusals are table-driven and must leave the folder empty. The remaining tests
// build images in memory, some with sectors or a whole track removed, and compare the cut files
// byte for byte with the data that went in.
const char kUsage[] = "Usage: melsep [d88file]\n";
using testsupport::kCannotOpen;

class CommandLineTest : public ::testing::Test {
 protected:
  // Writes the image beside the work folder and runs melsep on it there.
  testsupport::RunResult RunOn(const Bytes& image) {
    // The image stays out of the work folder so that Written() lists only what the run itself
    // created.
    const std::string path = dir.Path("image.d88");
    testsupport::WriteFile(path, image);
    return RunMelsep(dir.Work(), {path});
  }
  std::vector<std::string> Written() const {
    return testsupport::ListFiles(dir.Work());
  }

  testsupport::TempDir dir;
};

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "@work" stands for the work folder
  const char* err;
  // GoogleTest finds this by argument-dependent lookup and prints the case name in failure
  // messages instead of the struct's raw bytes.
  friend void PrintTo(const RefusalCase& value, std::ostream* os) {
    *os << value.name;
  }
};

class RefusalTest : public CommandLineTest,
                    public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, PrintsOneLineAndFails) {
  // Copied because GetParam() returns a const reference, and the folder's path is known only once
  // the fixture exists, so "@work" has to be replaced here.
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "@work") {
      arg = dir.Work();
    }
  }
  const auto result = RunMelsep(dir.Work(), args);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_TRUE(Written().empty());
}

// Neither a.d88 nor b.d88 is created, yet the usage line is expected, so the argument count must
// be judged before a file is opened.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusalTest,
    ::testing::Values(RefusalCase{"NoArgument", {}, kUsage},
                      RefusalCase{"TwoArguments", {"a.d88", "b.d88"}, kUsage},
                      RefusalCase{"MissingPath", {"missing.d88"}, kCannotOpen},
                      RefusalCase{"Directory", {"@work"}, kCannotOpen}),
    testsupport::CaseName());

// The progress lines of a run that writes DRIVER and `records` music files.
std::string ProgressLines(std::size_t records) {
  // For records = 2 the lines name DRIVER, MUS00 and MUS01, in that order.
  std::string lines = "cutting ... DRIVER\n";
  for (std::size_t k = 0; k < records; ++k) {
    lines += "cutting ... " + testsupport::MusicFileName(k) + "\n";
  }
  return lines;
}

TEST_F(CommandLineTest, CutsDriverAndMusicFromTheSampleImage) {
  const d88::Sample sample = d88::SampleImage();
  const auto result = RunOn(sample.image);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, ProgressLines(sample.records.size()));
  std::vector<std::string> expectedFiles = {"DRIVER"};
  EXPECT_TRUE(SameBytes(sample.driver, ReadFile(dir.WorkFile("DRIVER"))));
  for (std::size_t k = 0; k < sample.records.size(); ++k) {
    const std::string name = testsupport::MusicFileName(k);
    expectedFiles.push_back(name);
    EXPECT_TRUE(SameBytes(sample.records[k], ReadFile(dir.WorkFile(name))))
        << name;
  }
  // Comparing the whole list also catches a stray extra file, which the per-file checks above
  // would miss.
  EXPECT_EQ(Written(), expectedFiles);
}

TEST_F(CommandLineTest, ShortFirstMusicPieceLeavesDriverBytesToScan) {
  // A driver whose blocks 48 and 49 form a record; the music run stops at
  // the missing 7th sector, so those blocks survive at area offset 6144.
  Bytes driver(d88::kDriverSize, 0);
  const Bytes driverRecord = d88::MusicRecord(2, 0x0042, 7);
  std::copy(driverRecord.begin(), driverRecord.end(), driver.begin() + 6144);
  Bytes area(d88::kMusicAreaSize, 0);
  const Bytes musicRecord = d88::MusicRecord(1, 0x0100, 8);
  std::copy(musicRecord.begin(), musicRecord.end(), area.begin());
  d88::Disk disk = d88::LayoutDisk();
  d88::PutDriver(disk, driver);
  d88::PutMusicArea(disk, area);
  auto& sectors = disk.tracks.at(36).sectors;
  // Track 36 must hold a sector with r equal to 3: find_if would otherwise return end(), which
  // erase must not be given.
  sectors.erase(std::find_if(sectors.begin(), sectors.end(),
                             [](const d88::Sector& s) { return s.r == 3; }));

  const auto result = RunOn(d88::BuildDisk(disk));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, ProgressLines(2));
  // The record at the start of the music area is numbered first; the one left in the driver's
  // bytes at 6144 follows as MUS01.
  EXPECT_TRUE(SameBytes(musicRecord, ReadFile(dir.WorkFile("MUS00"))));
  EXPECT_TRUE(SameBytes(driverRecord, ReadFile(dir.WorkFile("MUS01"))));
}

TEST_F(CommandLineTest, ReplacesAnExistingDriverAndReadsOnlyDiskZero) {
  // The old file is filled with 0x55 so that any of it left past the new driver's end fails the
  // comparison.
  testsupport::WriteFile(dir.WorkFile("DRIVER"), Bytes(9000, 0x55));
  d88::Disk first = d88::LayoutDisk();
  const Bytes driver = d88::Pattern(d88::kDriverSize, 3);
  d88::PutDriver(first, driver);
  d88::Disk second = d88::LayoutDisk();
  // A different pattern from the first disk's, so a driver taken from disk 1 would not match.
  d88::PutDriver(second, d88::Pattern(d88::kDriverSize, 4));
  const auto result = RunOn(d88::BuildImage({first, second}));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(SameBytes(driver, ReadFile(dir.WorkFile("DRIVER"))));
}

TEST_F(CommandLineTest, MissingSectorsBecomeZeroBytes) {
  d88::Disk disk = d88::LayoutDisk();
  const Bytes driver = d88::Pattern(d88::kDriverSize, 9);
  d88::PutDriver(disk, driver);
  disk.tracks.erase(4);  // the driver's last two sectors
  const auto result = RunOn(d88::BuildDisk(disk));
  EXPECT_EQ(result.status, 0);
  // The first five 1024-byte sectors survive; resize pads the rest with zeros, so the file keeps
  // its full length.
  Bytes expected(driver.begin(), driver.begin() + 5 * 1024);
  expected.resize(d88::kDriverSize, 0);
  EXPECT_TRUE(SameBytes(expected, ReadFile(dir.WorkFile("DRIVER"))));
}

TEST_F(CommandLineTest, FileWithoutADiskIsAnError) {
  const auto result = RunOn(Bytes(100, 0x20));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Unlike a path that cannot be opened, this failure names the file, because it was read but held
  // no disk.
  EXPECT_EQ(result.err, "melsep: " + dir.Path("image.d88") +
                            ": no D88 disk in this file\n");
  EXPECT_TRUE(Written().empty());
}

TEST_F(CommandLineTest, UnwritableStandardOutputFailsTheRun) {
  if (testsupport::HostIsWindows()) {
    GTEST_SKIP() << "this host has no /dev/full";
  }
  const d88::Sample sample = d88::SampleImage();
  testsupport::WriteFile(dir.Path("image.d88"), sample.image);
  testsupport::RunOptions options;
  options.stdoutPath = "/dev/full";
  const auto result = RunMelsep(dir.Work(), {dir.Path("image.d88")}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "melsep: write error: No space left on device; the files were "
            "written all the same\n");
  EXPECT_EQ(Written().size(), 1 + sample.records.size());
  // A reader that has gone: told as such, not an end by SIGPIPE.
  std::filesystem::remove_all(testsupport::Path8(dir.Work()));
  std::filesystem::create_directories(testsupport::Path8(dir.Work()));
  testsupport::RunOptions gone;
  gone.closedPipeOutput = true;
  const auto closed = RunMelsep(dir.Work(), {dir.Path("image.d88")}, gone);
  EXPECT_TRUE(closed.exited) << "ended by signal " << closed.signal;
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err,
            "melsep: write error: Broken pipe; the files were written all "
            "the same\n");
  EXPECT_EQ(Written().size(), 1 + sample.records.size());
}

}  // namespace
