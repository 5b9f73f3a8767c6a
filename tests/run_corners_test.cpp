// Corners that a run seldom meets: many music records, a full standard
// output, a closed standard input, interrupted and counted reads, walks
// that outgrow the reader's window, its descriptors, and a second run in
// one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "d88_builder.h"
#include "d88_image.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using d88::Bytes;
using d88::Disk;
using testsupport::ReadFile;
using testsupport::RunMelsep;
using testsupport::SameBytes;

class LimitsTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};

class RecordCountTest : public LimitsTest,
                        public ::testing::WithParamInterface<int> {};

TEST_P(RecordCountTest, NamesAndBytesOfEveryRecord) {
  const d88::Sample sample = d88::RecordsSample(GetParam());
  const auto result = RunMelsep(dir.Work(), {dir.Put(sample.image)});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::string progress = "cutting ... DRIVER\n";
  std::vector<std::string> names = {"DRIVER"};
  for (std::size_t k = 0; k < sample.records.size(); ++k) {
    names.push_back(testsupport::MusicFileName(k));
    progress += "cutting ... " + names.back() + "\n";
  }
  EXPECT_EQ(result.out, progress);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(testsupport::ListFiles(dir.Work()), names);
  for (std::size_t k = 0; k < sample.records.size(); ++k) {
    EXPECT_TRUE(
        SameBytes(sample.records[k],
                  ReadFile(dir.WorkFile(testsupport::MusicFileName(k)))))
        << k;
  }
}

// 10 is the first two-digit number; 96, one record a block, fills the area.
INSTANTIATE_TEST_SUITE_P(Records, RecordCountTest, ::testing::Values(10, 96));

TEST_F(LimitsTest, WarningsWithAFullStandardOutputFail) {
  if (!std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "this host has no /dev/full";
  }
  testsupport::RunOptions options;
  options.stdoutPath = "/dev/full";
  const std::string path = dir.Put(d88::BuildDisk(d88::LayoutDisk(8, false)));
  const auto result = RunMelsep(dir.Work(), {path}, options);
  EXPECT_EQ(result.status, 1);
  const auto lines = testsupport::Lines(result.err);
  ASSERT_GE(lines.size(), 2U) << result.err;
  EXPECT_EQ(lines[0].rfind("melsep: " + path + ": warning: ", 0), 0U);
  EXPECT_EQ(lines.back(),
            "melsep: write error: No space left on device; the files were "
            "written all the same");
}

// Runs under strace, tracing only the image's reads into `trace`, and
// injecting `inject` (when not empty) into them.
bool UnderStrace(const std::string& image, const std::string& trace,
                 const std::string& inject, testsupport::RunOptions* options) {
  std::vector<std::string> arguments = {"-o",  trace, "-P",
                                        image, "-e",  "trace=pread64"};
  if (!inject.empty()) {
    arguments.insert(arguments.end(), {"-e", "inject=" + inject});
  }
  return testsupport::UnderStrace(arguments, options);
}

TEST_F(LimitsTest, AnInterruptedReadIsTriedAgain) {
  const d88::Sample sample = d88::SampleImage();
  const std::string path = dir.Put(sample.image);
  testsupport::RunOptions options;
  // The third read is deep inside the file: the driver's track.
  if (!UnderStrace(path, "/dev/null", "pread64:error=EINTR:when=3", &options)) {
    GTEST_SKIP() << "needs strace, and melsep run directly";
  }
  const auto result = RunMelsep(dir.Work(), {path}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameBytes(sample.driver, ReadFile(dir.WorkFile("DRIVER"))));
  EXPECT_TRUE(SameBytes(sample.records.back(),
                        ReadFile(dir.WorkFile(testsupport::MusicFileName(
                            sample.records.size() - 1)))));
}

// The window is read once for each track a run starts on (and for the
// header, and the look past the last disk): walks that go on, and the
// sectors after the first on a track, cost no read. A long track costs
// reads that grow with the walk.
TEST_F(LimitsTest, ReadsStayAsFewAsTheWindowPromises) {
  struct Case {
    const char* name;
    Bytes image;
    std::size_t most;
    long long mostBytes;
  };
  for (const Case& one :
       {Case{"sample", d88::SampleImage().image, 9, 64 << 10},
        Case{"worst", d88::WorstCaseSample().image, 23, 8 << 20}}) {
    const std::string path = dir.Put(one.image, std::string(one.name) + ".d88");
    const std::string trace = dir.Path(std::string(one.name) + ".trace");
    testsupport::RunOptions options;
    if (!UnderStrace(path, trace, "", &options)) {
      GTEST_SKIP() << "needs strace, and melsep run directly";
    }
    std::filesystem::remove_all(testsupport::Path8(dir.Work()));
    std::filesystem::create_directory(testsupport::Path8(dir.Work()));
    ASSERT_EQ(RunMelsep(dir.Work(), {path}, options).status, 0) << one.name;
    std::size_t reads = 0;
    long long bytes = 0;  // what the reads gave: the window reads on no further
    for (const std::string& line :
         testsupport::Lines(testsupport::Slurp(trace))) {
      if (line.rfind("pread64(", 0) == 0) {
        ++reads;
        bytes += std::atoll(line.substr(line.rfind("= ") + 2).c_str());
      }
    }
    EXPECT_GE(reads, 2U) << one.name;
    EXPECT_LE(reads, one.most) << one.name;
    EXPECT_LE(bytes, one.mostBytes) << one.name;
  }
}

// Tracks that outgrow the window's free room (it holds 2 MiB): small
// records that the walk runs on through, ahead of the sectors read, which
// lie just inside the window's reach from the track's start or past it.
TEST(ReaderWindowTest, WalkThatOutgrowsTheWindow) {
  for (const int fillers : {2000, 2100}) {
    Disk disk;
    auto& sectors = disk.tracks[0].sectors;
    for (int k = 0; k < fillers; ++k) {
      d88::Sector filler;
      filler.r = 0xEE;
      filler.data = d88::Pattern(1000, static_cast<std::uint8_t>(k));
      sectors.push_back(filler);
    }
    for (int r = 1; r <= 3; ++r) {
      d88::Sector sector;
      sector.r = static_cast<std::uint8_t>(r);
      sector.data = d88::Pattern(1024, static_cast<std::uint8_t>(0x80 + r));
      sectors.push_back(sector);
    }
    testsupport::TempDir dir;
    const std::string path = dir.Path("long.d88");
    testsupport::WriteFile(path, d88::BuildDisk(disk));
    D88Image image;
    ASSERT_TRUE(image.Open(path.c_str()));
    ASSERT_TRUE(image.SelectDisk(0));
    image.SetSectorRange(1, 3);
    const auto wanted = [&](int r) {
      return sectors[static_cast<std::size_t>(fillers + r - 1)].data;
    };
    for (int r : {3, 1, 2}) {
      Bytes dest(1024, 0);
      EXPECT_EQ(image.ReadSector(0, 0, 0, r, 3, dest.data(), 1024), 1024) << r;
      EXPECT_TRUE(SameBytes(wanted(r), dest)) << fillers << " R" << r;
    }
    Bytes run(3072, 0);
    EXPECT_EQ(image.ReadSectors(0, 0, 0, 1, 3, run.data(), 3072), 3072);
    EXPECT_TRUE(
        SameBytes(wanted(2), Bytes(run.begin() + 1024, run.begin() + 2048)));
  }
}

#ifndef _WIN32
TEST_F(LimitsTest, NewFilesGetTheModeTheUmaskLeaves) {
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_EQ(RunMelsep(dir.Work(), {dir.Put(d88::SampleImage().image)}).status,
            0);
  struct stat status {};
  ASSERT_EQ(stat(dir.WorkFile("DRIVER").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
}
#endif

#ifdef __linux__
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(ReaderDescriptorTest, ClosingAndReopeningLeaveNoDescriptor) {
  testsupport::TempDir dir;
  const std::string path = dir.Path("a.d88");
  testsupport::WriteFile(path, d88::BuildDisk(d88::LayoutDisk(8, false)));
  const std::size_t before = OpenDescriptors();
  {
    D88Image image;
    ASSERT_TRUE(image.Open(path.c_str()));
    EXPECT_EQ(OpenDescriptors(), before + 1);
    ASSERT_TRUE(image.Open(path.c_str()));  // again, while open
    EXPECT_EQ(OpenDescriptors(), before + 1);
    EXPECT_TRUE(image.Open(nullptr));
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_FALSE(image.SelectDisk(0));
    ASSERT_TRUE(image.Open(path.c_str()));
  }
  EXPECT_EQ(OpenDescriptors(), before);  // the destructor closed it
}

// Standard input, from two pipes in turn, each read whole.
TEST(ReaderDescriptorTest, StandardInputOpensASecondTime) {
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  // One reader for both, as a second run in one process has: nothing of
  // the first stream may stay.
  D88Image image;
  for (const char* name : {"FIRST", "SECOND"}) {
    Disk disk = d88::LayoutDisk(4, false);
    disk.name = name;
    const Bytes bytes = d88::BuildDisk(disk);
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    ASSERT_EQ(dup2(feed[0], 0), 0);
    close(feed[0]);
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t put =
            write(feed[1], bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
          break;
        }
        done += static_cast<std::size_t>(put);
      }
      close(feed[1]);
    });
    const bool opened = image.OpenStandardInput();
    writer.join();
    ASSERT_TRUE(opened) << name;
    ASSERT_TRUE(image.SelectDisk(0));
    EXPECT_STREQ(image.DiskName(), name);
    Bytes dest(1024, 1);
    image.SetSectorRange(1, 5);
    EXPECT_EQ(image.ReadSector(3, 1, 1, 1, 3, dest.data(), 1024), 1024);
  }
  dup2(saved, 0);
  close(saved);
}
#endif

// The fuzzer's case: runs one after another in one process, each as if it
// were the first.
TEST(SecondRunTest, StartsClean) {
  testsupport::TempDir dir;
  const std::string first = dir.Path("first.d88");
  testsupport::WriteFile(first, d88::BuildImage({d88::LayoutDisk(8, false),
                                                 d88::LayoutDisk(8, false)}));
  const d88::Sample sample = d88::SampleImage();
  const std::string second = dir.Path("second.d88");
  testsupport::WriteFile(second, sample.image);
  const auto run = [](const std::vector<std::string>& words) {
    const testsupport::RunResult result = testsupport::RunInProcess(words);
    return std::make_tuple(result.status, result.out, result.err);
  };
  // Warnings, the second disk, and an option that stops the parse.
  const auto [status1, out1, err1] =
      run({"-d", "2", "--json", "-C", dir.Path("one"), first});
  EXPECT_EQ(status1, 0);
  EXPECT_NE(err1.find("warning: "), std::string::npos);
  EXPECT_EQ(std::get<0>(run({"--bogus", first})), 1);
  const auto [status2, out2, err2] =
      run({"--json", "-C", dir.Path("two"), second});
  EXPECT_EQ(status2, 0);
  EXPECT_EQ(err2, "");
  EXPECT_NE(out2.find("\"disk\":1,"), std::string::npos) << out2;
  EXPECT_NE(out2.find("\"warnings\":[],"), std::string::npos) << out2;
  EXPECT_TRUE(SameBytes(sample.driver, ReadFile(dir.Path("two/DRIVER"))));
  EXPECT_EQ(testsupport::ListFiles(dir.Path("two")).size(),
            1 + sample.records.size());
}

}  // namespace
