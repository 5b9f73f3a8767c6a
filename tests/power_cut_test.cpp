// A power cut, as near as a test can come to one: an ext4 file system on a
// loop device, whose journal is written every second, is shut down a few
// seconds after runs have exited 0, before bytes that nobody flushed reach
// the disk, then mounted again. Needs root, losetup, mkfs.ext4 and
// xfs_io (xfsprogs); elsewhere it skips, saying why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "d88_builder.h"
#include "test_support.h"

namespace {

using d88::Bytes;

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(PowerCutTest, ExitedRunsKeepWhatTheyReplacedAndWhatTheySynced) {
  if (geteuid() != 0 ||
      !Shell(
          "command -v losetup && command -v mkfs.ext4 && command -v xfs_io")) {
    GTEST_SKIP() << "needs root, losetup, mkfs.ext4 and xfs_io";
  }
  testsupport::TempDir dir;
  const std::string disk = dir.Path("fs.img");
  const std::string mount = dir.Path("mnt");
  const std::string mountCommand =
      "mount -o loop,commit=1 " + disk + " " + mount;
  if (!Shell("truncate -s 32M " + disk + " && mkfs.ext4 -q -F " + disk +
             " && mkdir " + mount) ||
      !Shell(mountCommand)) {
    GTEST_SKIP() << "this machine cannot mount an ext4 loop device";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { Shell("umount " + at); }
  } unmount{mount};

  const d88::Sample sample = d88::SampleImage();
  const d88::Sample earlier = d88::SmallerSample();
  testsupport::WriteFile(dir.Path("sample.d88"), sample.image);
  testsupport::WriteFile(dir.Path("earlier.d88"), earlier.image);
  const std::string replaced = mount + "/replaced";
  const std::string synced = mount + "/synced";
  ASSERT_TRUE(Shell("mkdir " + replaced + " " + synced));
  ASSERT_EQ(testsupport::RunMelsep(replaced, {dir.Path("earlier.d88")}).status,
            0);
  ASSERT_TRUE(Shell("sync"));
  // The cut over the earlier one, and a fresh cut with --sync.
  ASSERT_EQ(testsupport::RunMelsep(replaced, {dir.Path("sample.d88")}).status,
            0);
  ASSERT_EQ(
      testsupport::RunMelsep(synced, {"--sync", dir.Path("sample.d88")}).status,
      0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_TRUE(Shell("xfs_io -x -c shutdown " + mount));
  ASSERT_TRUE(Shell("umount " + mount));
  ASSERT_TRUE(Shell(mountCommand));

  // The names that held the earlier cut hold the new one; in the synced
  // folder, every name does.
  EXPECT_TRUE(testsupport::SameBytes(
      sample.driver, testsupport::ReadFile(replaced + "/DRIVER")));
  for (std::size_t k = 0; k < earlier.records.size(); ++k) {
    const std::string name = testsupport::MusicFileName(k);
    EXPECT_TRUE(testsupport::SameBytes(
        sample.records[k], testsupport::ReadFile(replaced + "/" + name)))
        << name;
  }
  EXPECT_TRUE(testsupport::SameBytes(
      sample.driver, testsupport::ReadFile(synced + "/DRIVER")));
  for (std::size_t k = 0; k < sample.records.size(); ++k) {
    const std::string name = testsupport::MusicFileName(k);
    EXPECT_TRUE(testsupport::SameBytes(
        sample.records[k], testsupport::ReadFile(synced + "/" + name)))
        << name;
  }
}

}  // namespace
