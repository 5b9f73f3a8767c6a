// The command line as a user meets it: options, listings, warnings of lost
// data, other inputs and output folders, and messages on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using testsupport::ReadFile;
using testsupport::RunMelsep;
using testsupport::SameBytes;

// The answer to a wrong number of images, whereas a faulty option gets a message of its own
// followed by kTry.
const std::string kUsage = "Usage: melsep [d88file]\n";
const std::string kTry = "Try 'melsep --help' for more information.\n";

// Two disks of the layout with different drivers and names.
Bytes TwoDiskImage() {
  // The first disk's driver is a pattern unlike the sample's, so a cut of the wrong disk shows in
  // DRIVER. The names and media types differ so that a listing can tell the two apart.
  d88::Disk first = d88::LayoutDisk();
  first.name = "FIRST";
  d88::PutDriver(first, d88::Pattern(d88::kDriverSize, 1));
  d88::Disk second = d88::SampleImage().disk;
  second.name = "SECOND";
  second.mediaType = 0x20;
  return d88::BuildImage({first, second});
}

// Tests here put images beside the working folder, run melsep inside that folder, and compare what
// it holds afterwards with a plain cut of the same image.
class InterfaceTest : public ::testing::Test {
 protected:
  // Images lie outside dir.Work(), so tests can expect that folder to stay empty. A second image
  // under the same name takes the place of the first.
  std::string PutImage(const Bytes& image, const std::string& name = "i.d88") {
    return dir.Put(image, name);
  }
  // Every file of `folder` with its bytes, for comparing two cuts.
  static std::vector<std::pair<std::string, Bytes>> Files(
      const std::string& folder) {
    std::vector<std::pair<std::string, Bytes>> files;
    // Two of these lists are compared as they stand, so equal folders must be listed in the same
    // order.
    for (const std::string& name : testsupport::ListFiles(folder)) {
      files.emplace_back(name, ReadFile(folder + "/" + name));
    }
    return files;
  }
  // The files a plain run on `image` cuts, in a folder of their own.
  std::vector<std::pair<std::string, Bytes>> PlainCut(const Bytes& image) {
    testsupport::TempDir other;
    testsupport::WriteFile(other.Path("i.d88"), image);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that has one to return.
    EXPECT_EQ(RunMelsep(other.Work(), {other.Path("i.d88")}).status, 0);
    return Files(other.Work());
  }

  testsupport::TempDir dir;
};

// One command line and its whole outcome: exit status, start of standard output, and exact
// standard error.
struct LineCase {
  const char* name;
  std::vector<std::string> args;  // "@image" is the two-disk image
  int status;
  // Empty does not mean "anything": the test then requires that nothing was printed.
  std::string out;  // a prefix of standard output
  // Compared in full, after the first "@image" in it has become the image's path.
  std::string err;
  friend void PrintTo(const LineCase& value, std::ostream* os) {
    *os << value.name;
  }
};

class CommandLineTableTest : public InterfaceTest,
                             public ::testing::WithParamInterface<LineCase> {};

// The same two-disk image serves each case. Arguments and message are copied first, since the
// parameter is const and the path is known just now.
TEST_P(CommandLineTableTest, PrintsWhatItShould) {
  const std::string image = PutImage(TwoDiskImage());
  std::vector<std::string> args = GetParam().args;
  std::string err = GetParam().err;
  for (std::string& arg : args) {
    // The marker has to be the whole argument here, while in the message it is found anywhere.
    if (arg == "@image") {
      arg = image;
    }
  }
  const std::string marker = "@image";
  if (const auto at = err.find(marker); at != std::string::npos) {
    err.replace(at, marker.size(), image);
  }
  const auto result = RunMelsep(dir.Work(), args);
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.out.substr(0, GetParam().out.size()), GetParam().out);
  // An empty prefix matches any output, so silence needs this check of its own.
  if (GetParam().out.empty()) {
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(result.err, err);
  // No case in the table cuts anything: they are listings, help, versions and refusals, so a file
  // here is an error.
  EXPECT_TRUE(testsupport::ListFiles(dir.Work()).empty());
}

// The version, then the copyright and the licence, as GNU's tools give them.
const std::string kVersionLine =
    std::string("melsep ") + MELSEP_VERSION +
    "\nCopyright (C) 2026 The melsep developers\n"
    "License MIT: <https://opensource.org/license/mit>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTableTest,
    ::testing::Values(
        LineCase{"Help", {"-h"}, 0, "Usage: melsep [OPTION]... IMAGE\n", ""},
        LineCase{
            "LongHelp", {"--help", "x", "y"}, 0, "Usage: melsep [OPTION]", ""},
        LineCase{"Version", {"-V"}, 0, kVersionLine, ""},
        LineCase{"LongVersion", {"--version"}, 0, kVersionLine, ""},
        LineCase{"ListWithoutImage", {"-l"}, 1, "", kUsage},
        LineCase{"BatchWithoutImage", {"-b", "-C", "out"}, 1, "", kUsage},
        LineCase{"BatchReadsStandardInputOnce",
                 {"-b", "-", "@image", "-"},
                 1,
                 "",
                 "melsep: -: standard input can be given only once\n" + kTry},
        LineCase{"BatchListReadsStandardInputOnce",
                 {"-b", "-l", "-", "@image", "-"},
                 1,
                 "",
                 "melsep: -: standard input can be given only once\n" + kTry},
        LineCase{"TwoImagesWithOptions", {"-l", "a", "b"}, 1, "", kUsage},
        LineCase{"PutIntoEveryDisk",
                 {"-p", "-d", "all", "@image"},
                 1,
                 "",
                 "melsep: -d: --put writes one disk; give -d with its "
                 "number\n" +
                     kTry},
        // getopt's complaints, in melsep's words, with the word escaped.
        LineCase{"UnknownShort",
                 {"-lx", "@image"},
                 1,
                 "",
                 "melsep: -x: unrecognized option\n" + kTry},
        LineCase{"UnknownLong",
                 {"--bogus", "@image"},
                 1,
                 "",
                 "melsep: --bogus: unrecognized option\n" + kTry},
        LineCase{"ControlBytesInAnOption",
                 {"--\x1B]0;pwned\a", "@image"},
                 1,
                 "",
                 "melsep: --\\x1B]0;pwned\\a: unrecognized option\n" + kTry},
        LineCase{"AmbiguousLong",
                 {"--di=2", "@image"},
                 1,
                 "",
                 "melsep: --di=2: ambiguous option\n" + kTry},
        LineCase{"DiskWithoutNumber",
                 {"@image", "-d"},
                 1,
                 "",
                 "melsep: -d: option requires a value\n" + kTry},
        LineCase{"LongDiskWithoutNumber",
                 {"@image", "--disk"},
                 1,
                 "",
                 "melsep: --disk: option requires a value\n" + kTry},
        LineCase{"ListTakesNoValue",
                 {"--list=2", "@image"},
                 1,
                 "",
                 "melsep: --list=2: option takes no value\n" + kTry},
        LineCase{"DiskWithControlBytes",
                 {"-d", "1\x1B[31m", "@image"},
                 1,
                 "",
                 "melsep: 1\\x1B[31m: not a disk number: -d takes a number "
                 "from 1, or all\n" +
                     kTry},
        LineCase{
            "DiskZero",
            {"-d", "0", "@image"},
            1,
            "",
            "melsep: 0: not a disk number: -d takes a number from 1, or all\n" +
                kTry},
        LineCase{"DiskThree",
                 {"--disk=3", "@image"},
                 1,
                 "",
                 "melsep: @image: no disk 3 in this file (it holds 2)\n"},
        LineCase{"DiskNotANumber",
                 {"-d", "2x", "@image"},
                 1,
                 "",
                 "melsep: 2x: not a disk number: -d takes a number from 1, or "
                 "all\n" +
                     kTry},
        LineCase{"DiskNegative",
                 {"-d-1", "@image"},
                 1,
                 "",
                 "melsep: -1: not a disk number: -d takes a number from 1, or "
                 "all\n" +
                     kTry},
        LineCase{"VerboseWithoutList",
                 {"-v", "@image"},
                 1,
                 "",
                 "melsep: -v: --verbose shows each sector in a listing; give "
                 "it with --list\n" +
                     kTry},
        LineCase{"JobsZero",
                 {"-b", "-j", "0", "@image"},
                 1,
                 "",
                 "melsep: 0: not a number of jobs: -j takes a number from 1\n" +
                     kTry},
        LineCase{
            "JobsNotANumber",
            {"-b", "--jobs=4x", "@image"},
            1,
            "",
            "melsep: 4x: not a number of jobs: -j takes a number from 1\n" +
                kTry},
        LineCase{"JobsWithoutBatch",
                 {"-j", "2", "@image"},
                 1,
                 "",
                 "melsep: -j: --jobs cuts a batch's images side by side; give "
                 "it with --batch\n" +
                     kTry},
        // A number of two digits is a number (and not what its digits
        // make apart).
        LineCase{"JobsOfTwoDigitsWithoutBatch",
                 {"-j", "10", "@image"},
                 1,
                 "",
                 "melsep: -j: --jobs cuts a batch's images side by side; give "
                 "it with --batch\n" +
                     kTry},
        LineCase{"DiskHuge",
                 {"-d", "99999999999999999999", "@image"},
                 1,
                 "",
                 "melsep: @image: no disk 99999999999999999999 in this file "
                 "(it holds 2)\n"},
        LineCase{"ListFirstDisk",
                 {"-ld1", "@image"},
                 0,
                 "disk 1 (would be cut): name \"FIRST\", media 0x10 2DD, size "
                 "416688\n"
                 "disk 2: name \"SECOND\", media 0x20 2HD, size 416688\n",
                 ""},
        LineCase{"ListSecondDisk",
                 {"-ld2", "@image"},
                 0,
                 "disk 1: name \"FIRST\", media 0x10 2DD, size 416688\n"
                 "disk 2 (would be cut): name \"SECOND\", media 0x20 2HD, size "
                 "416688\n",
                 ""}),
    testsupport::CaseName());

// Started with no argument at all, not even its name, it asks for an
// image, and takes none from the environment that follows the arguments.
TEST_F(InterfaceTest, NoArgumentsAtAllAskForAnImage) {
  if (testsupport::HostIsWindows()) {
    GTEST_SKIP() << "a Windows program always has its command line";
  }
  if (std::getenv("MELSEP_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "the wrapper (an emulator) needs arguments of its own";
  }
  const std::string image = PutImage(d88::SampleImage().image, "sample.d88");
  testsupport::RunOptions options;
  // With no arguments argv[0] is already the null pointer that ends the list, so a program that
  // starts at argv[1] without looking at argc would read beyond it.
  options.noArguments = true;
  const auto result = RunMelsep(dir.Work(), {image, "-b"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Usage: melsep [d88file]\n");
  EXPECT_TRUE(Files(dir.Work()).empty());
}

TEST_F(InterfaceTest, DoubleDashEndsTheOptions) {
  testsupport::WriteFile(dir.WorkFile("-x"), d88::SampleImage().image);
  const auto result = RunMelsep(dir.Work(), {"-l", "--", "-x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind("disk 1 (would be cut): ", 0), 0U) << result.out;
}

TEST_F(InterfaceTest, ListsTheSampleAndWritesNothing) {
  const auto result =
      RunMelsep(dir.Work(), {"--list", PutImage(d88::SampleImage().image)});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(
      result.out,
      "disk 1 (would be cut): name \"MELSEP SAMPLE\", media 0x10 2DD, size "
      "416688\n"
      "run driver: C1 H1 R1, 7168 bytes, complete\n"
      "run music 1: C17 H1 R2, 10240 bytes, complete\n"
      "run music 2: C29 H0 R3, 512 bytes, complete\n"
      "run music 3: C34 H0 R4, 1536 bytes, complete\n"
      "file DRIVER: 7168 bytes, sha256 "
      "6ef5ddc86ad3080380776d9c0babd03a7dc69dec099c50ec7a31100adb88c30f\n"
      "file MUS00: 128 bytes, sha256 "
      "2f21c06b53fa3b14f15b02dd7e23cae626275f77b1fe65f6c22102d3bc258b42\n"
      "file MUS01: 256 bytes, sha256 "
      "b9a633a3f51f00b6ef537dd6af6f5b0275a5a4213b30d0fdff0d0a941743ff75\n"
      "file MUS02: 768 bytes, sha256 "
      "f9bd2710e71e3ac3e42aa8e5e213dd4ad7d4c4d8b41f4742f97aab49fb976fdb\n"
      "file MUS03: 384 bytes, sha256 "
      "b87e1f7a6cad3caa660201d303d7a5bc2c9fc18e605759d1dfad7fb7b2ff854a\n"
      "file MUS04: 512 bytes, sha256 "
      "7b34b29e7080cb7bc66252a5493f491650f9f149e48d65d1cc9af76ae47372a0\n"
      "file MUS05: 512 bytes, sha256 "
      "a1e306262d1c93763b03d0d942fea3071dfbe84aff1bda1c3042a7580dc447f1\n"
      "file MUS06: 512 bytes, sha256 "
      "220d7f93a383db34702677aa199ef22825b6005791d9c3c185caa1ee7a7fc712\n");
  EXPECT_TRUE(testsupport::ListFiles(dir.Work()).empty());
}

TEST_F(InterfaceTest, ListingEscapesADiskNameAndTellsOfNoDisk) {
  d88::Disk disk = d88::LayoutDisk(8, false);
  disk.name = std::string("A\"\\\x1B[2J\x82\xA0", 9);
  const Bytes image = d88::BuildDisk(disk);
  const auto listed = RunMelsep(dir.Work(), {"-l", PutImage(image)});
  EXPECT_EQ(
      listed.out.substr(0, listed.out.find('\n')),
      "disk 1 (would be cut): name \"A\\\"\\\\\\x1B[2J\\x82\\xA0\", media 0x10 "
      "2DD, size " +
          std::to_string(image.size()));
  // The name has 16 bytes; the header's 17th, meant to be zero, is none.
  disk.name = "ABCDEFGHIJKLMNOP";
  Bytes full = d88::BuildDisk(disk);
  full[16] = 'Q';
  const auto sixteen = RunMelsep(dir.Work(), {"-l", PutImage(full)});
  EXPECT_EQ(sixteen.out.rfind(
                "disk 1 (would be cut): name \"ABCDEFGHIJKLMNOP\", ", 0),
            0U)
      << sixteen.out;
  const std::string empty = PutImage(Bytes(100, 0), "empty.d88");
  const auto none = RunMelsep(dir.Work(), {"-l", empty});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "melsep: " + empty + ": no D88 disk in this file\n");
}

TEST_F(InterfaceTest, SecondDiskCutsAsItWouldAlone) {
  const Bytes image = TwoDiskImage();
  const std::string path = PutImage(image);
  const auto result = RunMelsep(dir.Work(), {"-d", "2", path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "melsep: " + path +
                            ": note: disk 2 of 2 was cut; -d N cuts another, "
                            "-d all cuts every disk\n");
  // The second disk is the sample with another name and media type, and neither may change the
  // files. The first disk's driver is different, so cutting that one would fail here.
  EXPECT_EQ(Files(dir.Work()), PlainCut(d88::SampleImage().image));
}

TEST_F(InterfaceTest, DirectoryOptionCutsLikeARunInThatFolder) {
  const Bytes image = d88::SampleImage().image;
  const std::string path = PutImage(image);
  const auto result =
      RunMelsep(dir.Work(), {"-C", dir.Path("new/nested/"), path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Files(dir.Path("new/nested")), PlainCut(image));
  EXPECT_TRUE(testsupport::ListFiles(dir.Work()).empty());
  // A missing part, then "..": the folder it names is made as mkdir -p
  // would make it.
  const auto climbed =
      RunMelsep(dir.Work(), {"-C", dir.Path("made/../there"), path});
  EXPECT_EQ(climbed.status, 0) << climbed.err;
  EXPECT_EQ(Files(dir.Path("there")), PlainCut(image));
  // A relative one, from the current folder, its first part a letter.
  const auto relative = RunMelsep(dir.Work(), {"-C", "o/p", path});
  EXPECT_EQ(relative.status, 0) << relative.err;
  EXPECT_EQ(Files(dir.WorkFile("o/p")), PlainCut(image));

  testsupport::WriteFile(dir.Path("plain"), Bytes(1, 0));
  const auto refused =
      RunMelsep(dir.Work(), {"--directory", dir.Path("plain/sub"), path});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "melsep: " + dir.Path("plain/sub") + ": Not a directory\n");
}

TEST_F(InterfaceTest, NoClobberWritesNothingWhenANameExists) {
  testsupport::WriteFile(dir.WorkFile("MUS03"), Bytes(5, 0x33));
  const auto result =
      RunMelsep(dir.Work(), {"-n", PutImage(d88::SampleImage().image)});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "melsep: MUS03: File exists\n");
  EXPECT_EQ(testsupport::ListFiles(dir.Work()),
            std::vector<std::string>{"MUS03"});
  EXPECT_TRUE(SameBytes(Bytes(5, 0x33), ReadFile(dir.WorkFile("MUS03"))));
  // With -d all, a name of the second disk's folder refuses the cut after
  // the first disk's folder was made: that folder goes again.
  std::filesystem::create_directories(
      testsupport::Path8(dir.WorkFile("all/disk2")));
  testsupport::WriteFile(dir.WorkFile("all/disk2/DRIVER"), Bytes(3, 3));
  const auto all = RunMelsep(
      dir.Work(), {"-n", "-d", "all", "-C", "all", PutImage(TwoDiskImage())});
  EXPECT_EQ(all.status, 1);
  EXPECT_FALSE(
      std::filesystem::exists(testsupport::Path8(dir.WorkFile("all/disk1"))));
  EXPECT_EQ(testsupport::ListFiles(dir.WorkFile("all/disk2")),
            std::vector<std::string>{"DRIVER"});
}

// Feeds `bytes` into a new FIFO from a thread of its own.
class Fifo {
 public:
  // If the FIFO cannot be made no thread starts, and Made tells the test to skip.
  Fifo(const std::string& path, const Bytes& bytes) : path_(path) {
    made = testsupport::MakeFifo(path);
    if (!made) {
      return;
    }
    // Opening a FIFO for writing waits until someone opens it for reading, so doing it on the
    // test's own thread would block before melsep starts. The path and the bytes are captured by
    // copy, so the thread does not depend on the caller's variables.
    writer = std::thread([path, bytes] {
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (out != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
      }
    });
  }
  ~Fifo() {
    // A std::thread destroyed while joinable ends the program, hence the join; without a FIFO
    // there is no thread to wait for. The join returns once a reader has opened the FIFO and the
    // writer is done, so a test that makes one has to run melsep on it.
    if (writer.joinable()) {
      writer.join();
    }
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  const std::string& path() const { return path_; }
  bool Made() const { return made; }

 private:
  std::string path_;
  bool made = false;
  std::thread writer;
};

TEST_F(InterfaceTest, StandardInputFromAPipeCutsLikeTheFile) {
  // Every 0x1A, CR and LF of the image must come through as it is, as it
  // would not through a text-mode stream.
  Bytes image = d88::SampleImage().image;
  d88::Disk disk = d88::SampleImage().disk;
  Bytes driver(d88::kDriverSize, 0x1A);
  // Fills the driver with the sequence CR, LF, 0x1A. The bound k + 1 keeps the second write
  // inside: with 7168 bytes the last pair goes to 7164 and 7165, and k = 7167 is left out, so the
  // final byte stays 0x1A.
  for (std::size_t k = 0; k + 1 < driver.size(); k += 3) {
    driver[k] = '\r';
    driver[k + 1] = '\n';
  }
  d88::PutDriver(disk, driver);
  image = d88::BuildDisk(disk);
  testsupport::RunOptions options;
  options.stdinBytes = image;
  const auto result = RunMelsep(dir.Work(), {"-"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Files(dir.Work()), PlainCut(image));
  // Comparing with the plain cut is not enough, since both runs could change the bytes in the same
  // way; this compares with the bytes put into the image.
  EXPECT_TRUE(SameBytes(driver, ReadFile(dir.WorkFile("DRIVER"))));
}

TEST_F(InterfaceTest, NamedPipeCutsLikeTheFile) {
  const Bytes image = d88::SampleImage().image;
  Fifo fifo(dir.Path("fifo"), image);
  if (!fifo.Made()) {
    // The runs below name the pipe as their image, so without one there is nothing to test.
    GTEST_SKIP() << "this host has no FIFOs";
  }
  const auto result = RunMelsep(dir.Work(), {fifo.path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Files(dir.Work()), PlainCut(image));
  // A pipe under a name the cut writes is its input all the same.
  std::filesystem::remove_all(testsupport::Path8(dir.Work()));
  std::filesystem::create_directory(testsupport::Path8(dir.Work()));
  Fifo named(dir.WorkFile("DRIVER"), image);
  const auto refused = RunMelsep(dir.Work(), {"DRIVER"});
  EXPECT_EQ(refused.status, 1);
  // Cutting would write DRIVER over the pipe being read, so the run must refuse, just as it would
  // for a file.
  EXPECT_EQ(refused.err, "melsep: DRIVER: is the input image\n");
}

// With descriptor 0 closed, the image is opened on it, and once it is read
// whole and closed, the first output file is created on it.
TEST_F(InterfaceTest, ClosedStandardInputCutsLikeAnyRun) {
  const Bytes image = d88::SampleImage().image;
  Fifo fifo(dir.Path("fifo"), image);
  if (!fifo.Made()) {
    GTEST_SKIP() << "this host has no FIFOs";
  }
  testsupport::RunOptions options;
  // The first file the program opens then gets descriptor 0, the lowest one free, so a zero
  // descriptor must not be taken for "none" or for standard input.
  options.closeStdin = true;
  const auto result = RunMelsep(dir.Work(), {fifo.path()}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Files(dir.Work()), PlainCut(image));
}

TEST_F(InterfaceTest, JapaneseNamesForTheImageAndTheFolder) {
  // The names are written as UTF-8 bytes, so the test does not depend on the encoding the compiler
  // assumes for the source.
  const std::string image =
      PutImage(d88::SampleImage().image,
               "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.d88");
  // Two folder levels, neither of which exists yet, both with names outside ASCII.
  const std::string folder = dir.Path("\xE5\x87\xBA\xE5\x8A\x9B/\xE4\xB8\x80");
  const auto result = RunMelsep(dir.Work(), {"-C", folder, image});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Files(folder), PlainCut(d88::SampleImage().image));
}

TEST_F(InterfaceTest, StreamOverTheLimitIsRefused) {
  Bytes image = d88::SampleImage().image;
  // 64 MiB is 67108864 bytes, and this is one more. The image still begins with a complete sample
  // disk, so its size is the sole reason to refuse it.
  image.resize((std::size_t{64} << 20U) + 1, 0);
  testsupport::RunOptions options;
  options.stdinBytes = image;
  const auto result = RunMelsep(dir.Work(), {"-"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "melsep: -: input larger than 64 MiB cannot be read from a pipe; "
            "give a file\n");
  EXPECT_TRUE(testsupport::ListFiles(dir.Work()).empty());
}

// An image whose runs fall short in the ways a disk can: `damage` edits the
// sample disk, or (for the file's end) the image bytes.
struct LossCase {
  const char* name;
  // A function that edits the disk leaves image empty, and the test builds the image from the
  // disk. One that fills image has the last word, and edits made to the disk after that have no
  // effect. Being a plain function pointer, it takes lambdas without captures.
  void (*damage)(d88::Disk& disk, Bytes& image);
  // In the order in which melsep must print them; an empty list means silence.
  std::vector<std::string> warnings;  // after "melsep: IMAGE: warning: "
  friend void PrintTo(const LossCase& value, std::ostream* os) {
    *os << value.name;
  }
};

void RemoveSector(d88::Disk& disk, int track, int r) {
  // The track must be on the disk, as at() throws if it is not, and it must hold a sector numbered
  // r, as erase may not be given end().
  auto& sectors = disk.tracks.at(track).sectors;
  sectors.erase(std::find_if(sectors.begin(), sectors.end(),
                             [r](const d88::Sector& s) { return s.r == r; }));
}

class LossTest : public InterfaceTest,
                 public ::testing::WithParamInterface<LossCase> {};

// Builds the damaged image, cuts it, and compares standard error in full, so a warning too many
// fails like one too few. A listing of the same image must then report the same number of short
// runs.
TEST_P(LossTest, WarnsExactlyOfTheRunsThatFellShort) {
  d88::Disk disk = d88::SampleImage().disk;
  Bytes image;
  GetParam().damage(disk, image);
  if (image.empty()) {
    image = d88::BuildDisk(disk);
  }
  const std::string path = PutImage(image);
  const auto result = RunMelsep(dir.Work(), {path});
  // Lost data is a warning, not a failure: the cut goes on and the status stays 0.
  EXPECT_EQ(result.status, 0);
  std::string expected;
  for (const std::string& warning : GetParam().warnings) {
    expected += "melsep: " + path + ": warning: " + warning + "\n";
  }
  EXPECT_EQ(result.err, expected);
  // The listing tells the same runs as incomplete.
  const auto listed = RunMelsep(dir.Work(), {"-l", path});
  std::size_t incomplete = 0;
  for (const std::string& line : testsupport::Lines(listed.out)) {
    incomplete += line.find(", incomplete at ") != std::string::npos ? 1 : 0;
  }
  // A listing has four runs, the driver and three of music, so no more than four lines can say
  // that a run is incomplete.
  EXPECT_EQ(incomplete, std::min<std::size_t>(GetParam().warnings.size(), 4));
}

const char kZeros[] = " bytes are zeros";
// Music 1 lands where the driver's bytes are; the pieces after it on
// zeros.
const char kDriverBytes[] =
    " bytes are zeros or the driver's, left in the buffer";

// A track is twice the cylinder plus the head: 4 is C2 H0, 35 is C17 H1, 58 is C29 H0 and 68 is
// C34 H0. A run stops at the first sector it cannot find. With C2 H0 R1 gone, the 2048 bytes
// reported include those of the sector after it, although that one is still on the disk.
INSTANTIATE_TEST_SUITE_P(
    Images, LossTest,
    ::testing::Values(
        LossCase{"Intact", [](d88::Disk&, Bytes&) {}, {}},
        LossCase{"DriverSectorMissing",
                 [](d88::Disk& disk, Bytes&) { RemoveSector(disk, 4, 1); },
                 {std::string("driver run incomplete at C2 H0 R1 (no such "
                              "sector): 2048") +
                  kZeros}},
        LossCase{"MusicSectorShort",
                 [](d88::Disk& disk, Bytes&) {
                   for (auto& sector : disk.tracks.at(58).sectors) {
                     if (sector.r == 3) {
                       // Music run 2 asks this sector for 512 bytes; 100 remain, so 412 are
                       // reported as zeros.
                       sector.data.resize(100);
                     }
                   }
                 },
                 {std::string("music 2 run incomplete at C29 H0 R3 (sector "
                              "shorter than asked): 412") +
                  kZeros}},
        LossCase{"MusicOnTheDriverMissing",
                 [](d88::Disk& disk, Bytes&) { RemoveSector(disk, 35, 2); },
                 {std::string("music 1 run incomplete at C17 H1 R2 (no such "
                              "sector): 10240") +
                  kDriverBytes}},
        LossCase{"FileEndsInsideASector",
                 [](d88::Disk& disk, Bytes& image) {
                   // Track 68 is the last the plan reads; end the file 24
                   // bytes into C34 H0 R5's data, which run 3 reads 512 of.
                   disk.tracks.erase(disk.tracks.upper_bound(68),
                                     disk.tracks.end());
                   auto& sectors = disk.tracks.at(68).sectors;
                   // Moves R5 behind the track's other sectors and keeps their order. With the
                   // later tracks erased, R5's data is then the last thing in the file, and
                   // shortening the file damages nothing else.
                   std::stable_partition(
                       sectors.begin(), sectors.end(),
                       [](const d88::Sector& s) { return s.r != 5; });
                   image = d88::BuildDisk(disk);
                   // Takes away R5's 1024 bytes of data and gives back 24. The run wanted 512 of
                   // them, so 512 - 24 = 488 are missing.
                   image.resize(image.size() - 1024 + 24);
                 },
                 {std::string("music 3 run incomplete at C34 H0 R5 (sector "
                              "cut off by the end of the file): 488") +
                  kZeros}},
        // A record that promises its bytes counts as read: with C34 H0 R4
        // last in the file and cut off, the run reads R5 after it.
        LossCase{"FileEndsInsideASectorTheRunReadsOnFrom",
                 [](d88::Disk& disk, Bytes& image) {
                   disk.tracks.erase(disk.tracks.upper_bound(68),
                                     disk.tracks.end());
                   auto& sectors = disk.tracks.at(68).sectors;
                   // As above, but now R4 goes last, and the run needs the whole of it before
                   // going on to R5.
                   std::stable_partition(
                       sectors.begin(), sectors.end(),
                       [](const d88::Sector& s) { return s.r != 4; });
                   image = d88::BuildDisk(disk);
                   // 24 of R4's 1024 bytes remain, so 1000 are missing. R5 lies earlier in the
                   // file and is intact, so its 512 bytes are still read and not counted as lost.
                   image.resize(image.size() - 1024 + 24);
                 },
                 {std::string("music 3 run incomplete at C34 H0 R4 (sector "
                              "cut off by the end of the file; read on past "
                              "it): 1000") +
                  kZeros}},
        LossCase{"FileEndsBeforeATrack",
                 [](d88::Disk& disk, Bytes& image) {
                   image = d88::BuildDisk(disk);
                   std::uint32_t track68 = 0;
                   for (std::size_t i = 0; i < 4; ++i) {
                     // Reads track 68's entry in the header's table, a 32-bit offset stored with
                     // its lowest byte first. The image holds a single disk, so an offset from the
                     // start of the disk is also one from the start of the file.
                     track68 |= static_cast<std::uint32_t>(
                                    image[d88::TrackTableEntry(68) + i])
                                << (8 * i);
                   }
                   // The file now ends exactly where track 68 would begin, so the run loses both
                   // its sectors: 1024 + 512 = 1536 bytes.
                   image.resize(track68);
                 },
                 {std::string("music 3 run incomplete at C34 H0 R4 (the file "
                              "ends before this sector): 1536") +
                  kZeros}}),
    testsupport::CaseName());

// Which disk of several was cut is said after any loss, and without one.
TEST_F(InterfaceTest, ACutOfOneDiskOfSeveralSaysWhichAndHowToReachTheRest) {
  const std::string note =
      ": note: disk 1 of 2 was cut; -d N cuts another, -d all cuts every disk";
  for (const d88::Disk& first :
       {d88::LayoutDisk(8, false), d88::SampleImage().disk}) {
    const std::string path =
        PutImage(d88::BuildImage({first, d88::SampleImage().disk}));
    const auto result = RunMelsep(dir.Work(), {path});
    EXPECT_EQ(result.status, 0);
    const auto lines = testsupport::Lines(result.err);
    // back() on an empty list is undefined, so the test has to stop here if nothing was printed.
    ASSERT_FALSE(lines.empty());
    // The note must be the last line; warnings about the disk may stand before it.
    EXPECT_EQ(lines.back(), "melsep: " + path + note);
    // -d all leaves no disk out, and a listing shows them all.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-d", "all", "-C", "all", path},
          std::vector<std::string>{"-l", path}}) {
      // The first command writes into a folder of its own below the working folder. What is tested
      // of both is just that the note is absent.
      const auto whole = RunMelsep(dir.Work(), args);
      EXPECT_EQ(whole.err.find(": note: "), std::string::npos) << whole.err;
    }
  }
}

// The progress lines name only what stands: a run that is taken back
// prints none, and says so. One that stands prints them all before any
// message after it, on one stream too.
TEST_F(InterfaceTest, MessagesFollowTheProgressOnOneStream) {
  testsupport::RunOptions options;
  options.mergeOutput = true;
  const std::string image = PutImage(d88::SampleImage().image);
  ASSERT_TRUE(std::filesystem::create_directory(dir.WorkFile("MUS01")));
  const auto failed = RunMelsep(dir.Work(), {image}, options);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "melsep: MUS01: Is a directory\nmelsep: " + image +
                            ": nothing written (2 files undone)\n");
  std::filesystem::remove(testsupport::Path8(dir.WorkFile("MUS01")));
  testsupport::WriteFile(dir.WorkFile("MUS07"), d88::Bytes(1, 1));
  const auto cut = RunMelsep(dir.Work(), {image}, options);
  EXPECT_EQ(cut.status, 0);
  std::string lines = "cutting ... DRIVER\n";
  for (std::size_t k = 0; k < d88::SampleImage().records.size(); ++k) {
    lines += "cutting ... " + testsupport::MusicFileName(k) + "\n";
  }
  EXPECT_EQ(cut.out, lines +
                         "melsep: warning: MUS07 is from an earlier cut, "
                         "not this one\n");
}

TEST_F(InterfaceTest, NamesInMessagesCannotBreakTheLine) {
  if (testsupport::HostIsWindows()) {
    GTEST_SKIP() << "this host's file names cannot hold control characters";
  }
  const std::string path = PutImage(Bytes(10, 0), "bad\nname\x1B[1m.d88");
  const auto result = RunMelsep(dir.Work(), {path});
  // The line feed and the ESC in the name must appear as escapes; written raw, the first would
  // split the message and the second would reach the terminal as a command.
  EXPECT_EQ(result.err, "melsep: " + dir.Path("bad\\nname\\x1B[1m.d88") +
                            ": no D88 disk in this file\n");
  // In --json the name is a JSON string of those escapes, its quote and
  // backslash escaped once, as JSON escapes them.
  const std::string quoted =
      PutImage(d88::SampleImage().image, "say \"a\\b\x1B\".d88");
  const auto json = RunMelsep(dir.Work(), {"-l", "--json", quoted});
  // The name passes through two steps. ESC first becomes the four characters \x1B, and JSON then
  // doubles that backslash. The name's own quote and backslash skip the first step, so each gets a
  // single backslash from JSON.
  EXPECT_NE(json.out.find("say \\\"a\\\\b\\\\x1B\\\".d88\",\"imageHex\""),
            std::string::npos)
      << json.out;
}

// A terminal turns each line feed into CR LF; without the CRs the output can be compared with the
// lines as the program wrote them.
std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST_F(InterfaceTest, OpenFailureTellsATerminalWhyInWordsItCanRead) {
  if (!testsupport::HostHasTerminals()) {
    GTEST_SKIP() << "this host has no pseudo-terminals";
  }
  // An emulated host may lack the locale's files (qemu-user's sysroot).
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  std::setlocale(LC_CTYPE, saved.c_str());
  if (!utf8) {
    GTEST_SKIP() << "this host has no C.UTF-8 locale";
  }
  // LC_ALL outranks LANG and the single categories, so settings inherited by the test do not
  // matter.
  const auto result = testsupport::RunMelsepInTerminal(
      dir.Work(), {"missing.d88"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(result.status, 1);
  // On a UTF-8 terminal the fixed line is converted to UTF-8 and the reason follows it.
  EXPECT_EQ(WithoutCarriageReturns(result.out),
            "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92"
            "\xE3\x82\xAA\xE3\x83\xBC\xE3\x83\x97\xE3\x83\xB3\xE3\x81\xA7"
            "\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93.\n"
            "melsep: missing.d88: No such file or directory\n");
  // Any other terminal gets the fixed Shift_JIS bytes, and then the
  // reason in words it can read; a pipe gets the fixed bytes alone.
  const auto plain = testsupport::RunMelsepInTerminal(
      dir.Work(), {"missing.d88"}, {"LC_ALL=C"});
  EXPECT_EQ(WithoutCarriageReturns(plain.out),
            std::string(testsupport::kCannotOpen) +
                "melsep: missing.d88: No such file or directory\n");
}

// What Windows would do to a name without a word: drop a final space or
// dot, open a device. Each gets a message of its own, and folders are
// joined with backslashes.
TEST_F(InterfaceTest, WindowsNamesAreRefusedPlainly) {
  if (!testsupport::HostIsWindows()) {
    GTEST_SKIP() << "Windows' own names";
  }
  const std::string image = PutImage(d88::SampleImage().image);
  const std::string trailing =
      ": Windows drops a final space or dot from a folder's name\n";
  const std::string device =
      ": is the name of a Windows device, not of a file\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-C", "sub ", image}, "melsep: sub " + trailing},
      {{"-C", "out.\\d1", image}, "melsep: out.\\d1" + trailing},
      {{"-C", "out\\AUX", image}, "melsep: out\\AUX" + device},
      {{"-C", "com1.txt", image}, "melsep: com1.txt" + device},
      {{"AUX"}, testsupport::kCannotOpen},
      {{"nul.d88"}, testsupport::kCannotOpen},
  };
  for (const auto& c : cases) {
    const auto result = RunMelsep(dir.Work(), c.args);
    EXPECT_FALSE(result.timedOut) << c.args[0];
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(testsupport::ListFiles(dir.Work()).empty()) << c.err;
  }
  // A folder in the way, named as Windows writes paths.
  ASSERT_TRUE(std::filesystem::create_directories(
      testsupport::Path8(dir.WorkFile("out/d1/MUS03"))));
  const auto inTheWay = RunMelsep(dir.Work(), {"-C", "out\\d1", image});
  EXPECT_EQ(inTheWay.err, "melsep: out\\d1\\MUS03: Is a directory\nmelsep: " +
                              image + ": nothing written (4 files undone)\n");
  // A \\?\ path is taken as it is written.
  std::string literal = "\\\\?\\" + dir.WorkFile("literal");
  std::replace(literal.begin(), literal.end(), '/', '\\');
  const auto taken = RunMelsep(dir.Work(), {"-C", literal, image});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(Files(dir.WorkFile("literal")), PlainCut(d88::SampleImage().image));
}

}  // namespace
