// What melsep says about an image: files that are not its kind of disk,
// disks that indexing only came round to again, sectors that the image
// marks as doubtful, music files left by an earlier cut, and how every
// message stays one readable line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"
#include "words/escape.h"
#include "words/messages.h"

namespace {

using d88::Bytes;
using d88::Disk;
using testsupport::ReadFile;
using testsupport::RunMelsep;
using testsupport::SameBytes;

// GoogleTest builds a new fixture for each test and each parameter, so the folder starts out fresh
// and no cut can see the files of another test.
class ImageTruthTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};

// The whole of standard error for a refused image, compared with ==, so an extra warning or line
// also fails a test.
std::string Refusal(const std::string& path, int disk = 1) {
  return "melsep: " + path + ": disk " + std::to_string(disk) +
         " holds none of the sectors melsep cuts (not this kind of disk?)\n";
}

// Files of 688 bytes and more that hold no disk of the layout.
struct OtherFileCase {
  const char* name;
  // A plain function pointer, which a lambda without captures converts to. The image is built only
  // when its test runs, not when the cases are registered.
  Bytes (*make)();
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
  // raw bytes.
  friend void PrintTo(const OtherFileCase& value, std::ostream* os) {
    *os << value.name;
  }
};

class OtherFileTest : public ImageTruthTest,
                      public ::testing::WithParamInterface<OtherFileCase> {};

TEST_P(OtherFileTest, IsRefusedAndAnEarlierCutStays) {
  const d88::Sample sample = d88::SampleImage();
  // A good cut first, so that there are files in the folder which a refusal could damage. ASSERT
  // stops here if it fails, as the later checks would mean nothing without those files.
  ASSERT_EQ(RunMelsep(dir.Work(), {dir.Put(sample.image, "good.d88")}).status,
            0);
  const std::string path = dir.Put(GetParam().make());
  // Cutting and listing must refuse with the same status and the same message.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{path}, {"-l", path}}) {
    const auto result = RunMelsep(dir.Work(), args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, Refusal(path));
    // No piece may be announced before the refusal, neither by the cut nor by the listing.
    EXPECT_EQ(result.out.find("cutting"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("file DRIVER"), std::string::npos) << result.out;
  }
  // The driver's bytes show that the refusal comes before the output file is opened for writing.
  // The count is one DRIVER and one file for each music record, so nothing was added or removed
  // either.
  EXPECT_TRUE(SameBytes(sample.driver, ReadFile(dir.WorkFile("DRIVER"))));
  EXPECT_EQ(testsupport::ListFiles(dir.Work()).size(),
            1 + sample.records.size());
}

INSTANTIATE_TEST_SUITE_P(
    Files, OtherFileTest,
    ::testing::Values(
        OtherFileCase{"Text",
                      [] {
                        std::string text;
                        // The text grows past 688 bytes, so that it is refused for what it holds
                        // and not for being short.
                        while (text.size() < 5000) {
                          text +=
                              "# melsep\n\nmelsep cuts the pieces of one "
                              "kind of floppy disk.\n";
                        }
                        return Bytes(text.begin(), text.end());
                      }},
        OtherFileCase{"Zeros", [] { return Bytes(100000, 0); }},
        OtherFileCase{"Noise", [] { return d88::Pattern(300000, 0x5E); }},
        // A D88 disk of another layout: two tracks only.
        OtherFileCase{"OtherLayout",
                      [] { return d88::BuildDisk(d88::LayoutDisk(2)); }},
        // The size field of 0 leaves every track outside the disk.
        OtherFileCase{"SizeFieldZero",
                      [] {
                        Disk disk = d88::SampleImage().disk;
                        disk.sizeField = 0;
                        return d88::BuildDisk(disk);
                      }}),
    testsupport::CaseName());

TEST_F(ImageTruthTest, ZeroDeviceIsRefused) {
  if (testsupport::HostIsWindows()) {
    GTEST_SKIP() << "this host has no /dev/zero";
  }
  // The device has no end, so this also shows that the tool stops reading by itself and reports
  // the usual refusal.
  const auto result = RunMelsep(dir.Work(), {"/dev/zero"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, Refusal("/dev/zero"));
  EXPECT_TRUE(testsupport::ListFiles(dir.Work()).empty());
}

// The counterpart of the refusals above: one sector of one run is enough for a disk to be
// accepted, with status 0 and no refusal.
TEST_F(ImageTruthTest, AnyOneSectorFoundIsACut) {
  Disk disk = d88::LayoutDisk(8, false);
  disk.tracks.erase(4);
  for (int r = 2; r <= 5; ++r) {
    auto& sectors = disk.tracks.at(3).sectors;
    // The later sectors move down after each erase, so erasing index 1 four times removes the
    // second to the fifth and keeps the first.
    sectors.erase(sectors.begin() + 1);
  }
  const auto result = RunMelsep(dir.Work(), {dir.Put(d88::BuildDisk(disk))});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "cutting ... DRIVER\n");
}

// A size field that points back makes indexing come round to disk 1 again.
Bytes PointsBack() {
  const Bytes first = d88::BuildDisk(d88::SampleImage().disk);
  Disk second = d88::SampleImage().disk;
  second.name = "SECOND";
  // The negated size of disk 1, kept in an unsigned field. Disk 1 takes 416688 bytes, so the field
  // is 4294967296 - 416688 = 4294550608. Disk 2 starts at 416688, and adding the field to that
  // gives 0 in 32 bits, which is where disk 1 starts.
  second.sizeField =
      static_cast<std::uint32_t>(-static_cast<int>(first.size()));
  return d88::BuildImage({d88::SampleImage().disk, second});
}

// Seventy is above the 64 disks that the tool indexes, so the tests can look at both sides of that
// limit.
Bytes SeventyDisks() {
  Disk small = d88::LayoutDisk(8, false);
  return d88::BuildImage(std::vector<Disk>(70, small));
}

struct CountCase {
  const char* name;
  Bytes (*make)();
  // These go before the image path, which the test appends because it is known only after the file
  // is written.
  std::vector<std::string> args;  // then the image
  int status;
  // Compared exactly after filtering, so an additional disk line or note fails the case, while the
  // lines about runs and files are ignored.
  std::string out;  // lines of standard output that begin with "disk"/"note"
  std::string err;  // after "melsep: IMAGE: "
  friend void PrintTo(const CountCase& value, std::ostream* os) {
    *os << value.name;
  }
};

class DiskCountTest : public ImageTruthTest,
                      public ::testing::WithParamInterface<CountCase> {};

TEST_P(DiskCountTest, CountsTheDisksThereAre) {
  const std::string path = dir.Put(GetParam().make());
  std::vector<std::string> args = GetParam().args;
  args.push_back(path);
  const auto result = RunMelsep(dir.Work(), args);
  EXPECT_EQ(result.status, GetParam().status);
  std::string shown;
  for (const std::string& line : testsupport::Lines(result.out)) {
    // rfind with position 0 can match only at the start of the line, so this is a starts-with
    // test. The other tests here use the same form.
    if (line.rfind("disk", 0) == 0 || line.rfind("note", 0) == 0) {
      shown += line + "\n";
    }
  }
  EXPECT_EQ(shown, GetParam().out);
  // An empty expectation means that standard error must be empty, not just that it lacks a
  // message.
  EXPECT_EQ(result.err, GetParam().err.empty()
                            ? ""
                            : "melsep: " + path + ": " + GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DiskCountTest,
    ::testing::Values(
        CountCase{"PointsBackList",
                  PointsBack,
                  {"-l"},
                  0,
                  "disk 1 (would be cut): name \"MELSEP SAMPLE\", media 0x10 "
                  "2DD, size "
                  "416688\n"
                  "disk 2: name \"SECOND\", media 0x10 2DD, size 4294550608\n"
                  "note: the size field of disk 2 points back, so the file "
                  "holds 2 disks\n",
                  ""},
        CountCase{"PointsBackThirdDisk",
                  PointsBack,
                  {"-d", "3"},
                  1,
                  "",
                  "no disk 3 in this file (it holds 2)\n"},
        CountCase{"SeventyDisksSixtyFifth",
                  SeventyDisks,
                  {"-d", "65", "-l"},
                  1,
                  "",
                  "no disk 65 in this file (it holds at least 64)\n"},
        // The digits are read no further than a number past the most disks.
        CountCase{"SeventyDisksSixHundredFortieth",
                  SeventyDisks,
                  {"-d", "640", "-l"},
                  1,
                  "",
                  "no disk 640 in this file (it holds at least 64)\n"}),
    testsupport::CaseName());

TEST_F(ImageTruthTest, SeventyDisksListSaysMore) {
  const auto result = RunMelsep(dir.Work(), {"-l", dir.Put(SeventyDisks())});
  const auto lines = testsupport::Lines(result.out);
  ASSERT_GT(lines.size(), 65U);
  EXPECT_EQ(lines[63].rfind("disk 64: ", 0), 0U);
  EXPECT_EQ(
      lines[64],
      "note: the file holds more than 64 disks; melsep sees the first 64");
}

// A plain cut of such a file says so on standard error too, and that the
// disk it cut is one of more than 64.
TEST_F(ImageTruthTest, SeventyDisksCutSaysMore) {
  const std::string path = dir.Put(SeventyDisks());
  const auto result = RunMelsep(dir.Work(), {path});
  EXPECT_EQ(result.status, 0);
  // Its disks are short of music: the warnings come between.
  const std::vector<std::string> lines = testsupport::Lines(result.err);
  ASSERT_GE(lines.size(), 2U) << result.err;
  EXPECT_EQ(lines.front(), "melsep: " + path +
                               ": note: the file holds more than 64 disks; "
                               "melsep sees the first 64");
  EXPECT_EQ(lines.back(), "melsep: " + path +
                              ": note: disk 1 of more than 64 was cut; -d N "
                              "cuts another, -d all cuts every disk");
}

// One doubt about one sector of the plan's runs, and the warning it gets.
struct DoubtCase {
  const char* name;
  // Changes the description before the image is built, so the damage reaches the tool as bytes of
  // a real file.
  void (*damage)(Disk& disk);
  // The same text is looked for inside the JSON output as it stands, so it must hold nothing that
  // JSON would escape, such as a quote or a backslash.
  std::string warning;  // after "melsep: IMAGE: warning: "
  friend void PrintTo(const DoubtCase& value, std::ostream* os) {
    *os << value.name;
  }
};

class DoubtTest : public ImageTruthTest,
                  public ::testing::WithParamInterface<DoubtCase> {};

// A doubt is a warning and no failure: the status stays 0 and the driver is cut with the sample's
// bytes. A damage function must therefore leave the driver's own data alone and change only marks,
// other runs or added records.
TEST_P(DoubtTest, WarnsOnceAndStillCutsTheSameBytes) {
  const d88::Sample sample = d88::SampleImage();
  Disk disk = sample.disk;
  GetParam().damage(disk);
  const std::string path = dir.Put(d88::BuildDisk(disk));
  const auto result = RunMelsep(dir.Work(), {path});
  EXPECT_EQ(result.status, 0);
  // Standard error must equal this one line, so a second warning about the same sector, or one
  // about a neighbour, fails the case.
  EXPECT_EQ(result.err,
            "melsep: " + path + ": warning: " + GetParam().warning + "\n");
  EXPECT_TRUE(SameBytes(sample.driver, ReadFile(dir.WorkFile("DRIVER"))));
  // --json carries the same warning.
  const auto json = RunMelsep(dir.Work(), {"-l", "--json", path});
  // The brackets on both sides make this match only when the list holds this single warning.
  EXPECT_NE(json.out.find("\"warnings\":[\"" + GetParam().warning + "\"]"),
            std::string::npos)
      << json.out;
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, DoubtTest,
    ::testing::Values(
        DoubtCase{"DataCrcError",
                  [](Disk& d) { d88::SectorOf(d, 3, 3).status = 0xB0; },
                  "driver: C1 H1 R3: data CRC error (status 0xB0); its bytes "
                  "may be wrong"},
        DoubtCase{"IdCrcError",
                  [](Disk& d) { d88::SectorOf(d, 35, 2).status = 0xA0; },
                  "music 1: C17 H1 R2: ID CRC error (status 0xA0); its bytes "
                  "may be wrong"},
        DoubtCase{"NoAddressMark",
                  [](Disk& d) { d88::SectorOf(d, 58, 3).status = 0xE0; },
                  "music 2: C29 H0 R3: no address mark (status 0xE0); its "
                  "bytes may be wrong"},
        DoubtCase{"NoDataMark",
                  [](Disk& d) { d88::SectorOf(d, 68, 5).status = 0xF0; },
                  "music 3: C34 H0 R5: no data mark (status 0xF0); its bytes "
                  "may be wrong"},
        DoubtCase{"UnknownStatus",
                  [](Disk& d) { d88::SectorOf(d, 4, 2).status = 0x42; },
                  "driver: C2 H0 R2: status 0x42 from the drive; its bytes "
                  "may be wrong"},
        DoubtCase{"Deleted",
                  [](Disk& d) { d88::SectorOf(d, 36, 5).deleted = 0x10; },
                  "music 1: C18 H0 R5: marked as deleted data; its bytes may "
                  "be wrong"},
        DoubtCase{"DeletedByteOfAnotherValue",
                  [](Disk& d) { d88::SectorOf(d, 36, 5).deleted = 0x01; },
                  "music 1: C18 H0 R5: deleted-data byte 0x01; its bytes may "
                  "be wrong"},
        DoubtCase{"DoubleDensityAfterASingleFirst",
                  [](Disk& d) {
                    for (const int track : {3, 4}) {
                      for (d88::Sector& sector : d.tracks.at(track).sectors) {
                        sector.density = 0x40;
                      }
                    }
                    d88::SectorOf(d, 3, 5).density = 0x00;
                  },
                  "driver: C1 H1 R5: double density, unlike the run's first "
                  "sector; its bytes may be wrong"},
        DoubtCase{"SingleDensity",
                  [](Disk& d) { d88::SectorOf(d, 3, 4).density = 0x40; },
                  "driver: C1 H1 R4: single density, unlike the run's first "
                  "sector; its bytes may be wrong"},
        // The run's second sector, held to its first.
        DoubtCase{"SingleDensityOfTheSecond",
                  [](Disk& d) { d88::SectorOf(d, 3, 2).density = 0x40; },
                  "driver: C1 H1 R2: single density, unlike the run's first "
                  "sector; its bytes may be wrong"},
        // Only half of it is read, so it is not short; its field is odd.
        DoubtCase{"OddSizeField",
                  [](Disk& d) {
                    d88::Sector& sector = d88::SectorOf(d, 58, 3);
                    sector.data.resize(1000);
                  },
                  "music 2: C29 H0 R3: size field 1000, not 1024; its bytes "
                  "may be wrong"},
        DoubtCase{"DuplicateId",
                  [](Disk& d) {
                    d88::Sector copy = d88::SectorOf(d, 3, 2);
                    copy.data.assign(copy.data.size(), 0xEE);
                    d.tracks.at(3).sectors.push_back(copy);
                  },
                  "driver: C1 H1 R2: another record on its track has the same "
                  "ID; its bytes may be wrong"},
        DoubtCase{"EverythingAtOnce",
                  [](Disk& d) {
                    d88::Sector& sector = d88::SectorOf(d, 3, 1);
                    sector.status = 0xB0;
                    sector.deleted = 0x10;
                    d.tracks.at(3).sectors.push_back(sector);
                  },
                  "driver: C1 H1 R1: data CRC error (status 0xB0), marked as "
                  "deleted data, another record on its track has the same ID; "
                  "its bytes may be wrong"}),
    testsupport::CaseName());

// --json gives each sector's marks as the image holds them: its density,
// deleted-data byte, status and a duplicate ID, beside a sector of none.
TEST_F(ImageTruthTest, JsonGivesEachSectorsMarks) {
  Disk disk = d88::SampleImage().disk;
  d88::Sector& marked = d88::SectorOf(disk, 36, 5);
  marked.density = 0x40;
  marked.deleted = 0x10;
  marked.status = 0xB0;
  // Added last, because growing the vector may leave the reference above dangling.
  disk.tracks.at(36).sectors.push_back(marked);
  const auto json =
      RunMelsep(dir.Work(), {"-l", "--json", dir.Put(d88::BuildDisk(disk))});
  // Each fragment is looked for on its own. The numbers are decimal forms of the bytes set above:
  // 0x40 is 64, 0x10 is 16 and 0xB0 is 176, and track 36 is cylinder 18, head 0. The last fragment
  // is a sector without marks.
  for (const std::string& sector :
       {std::string("{\"c\":18,\"h\":0,\"r\":5,\"n\":3,"),
        std::string("\"density\":\"single\",\"densityByte\":64,"
                    "\"deleted\":true,\"deletedByte\":16,\"status\":176,"),
        std::string("\"duplicate\":true}"),
        std::string("\"density\":\"double\",\"densityByte\":0,"
                    "\"deleted\":false,\"deletedByte\":0,\"status\":0,"
                    "\"statusName\":\"normal\",\"duplicate\":false}")}) {
    EXPECT_NE(json.out.find(sector), std::string::npos) << sector;
  }
}

// Each disk's header and the files of the one cut, as scripts read them.
TEST_F(ImageTruthTest, JsonGivesEveryDisksHeader) {
  Disk second = d88::SampleImage().disk;
  second.name = "SECOND";
  second.mediaType = 0x20;
  second.protection = 0x10;
  const auto json =
      RunMelsep(dir.Work(),
                {"-l", "--json", "-d", "2",
                 dir.Put(d88::BuildImage({d88::SampleImage().disk, second}))});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(
      json.out.find("\"disks\":[{\"number\":1,\"offset\":0,\"name\":\"MELSEP "
                    "SAMPLE\",\"nameHex\":\"4d454c5345502053414d504c45\","
                    "\"media\":16,\"mediaName\":\"2DD\",\"size\":416688,"
                    "\"writeProtected\":false,\"cut\":false},{\"number\":2,"
                    "\"offset\":416688,\"name\":\"SECOND\",\"nameHex\":"
                    "\"5345434f4e44\",\"media\":32,\"mediaName\":\"2HD\","
                    "\"size\":416688,\"writeProtected\":true,\"cut\":true}]"),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("files":[{"name":"DRIVER","size":7168,"crc32":)"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"(},{"name":"MUS00","size":128,"crc32":)"),
            std::string::npos)
      << json.out;
}

TEST_F(ImageTruthTest, VerboseListingShowsEachSector) {
  Disk disk = d88::SampleImage().disk;
  disk.protection = 0x10;
  d88::SectorOf(disk, 58, 3).status = 0xB0;
  d88::Sector copy = d88::SectorOf(disk, 58, 3);
  disk.tracks.at(58).sectors.push_back(copy);
  const auto result =
      RunMelsep(dir.Work(), {"-lv", dir.Put(d88::BuildDisk(disk))});
  EXPECT_EQ(result.status, 0);
  const auto lines = testsupport::Lines(result.out);
  ASSERT_GE(lines.size(), 25U);
  EXPECT_EQ(
      lines[0],
      "disk 1 (would be cut): name \"MELSEP SAMPLE\", media 0x10 2DD, size " +
          std::to_string(d88::BuildDisk(disk).size()) + ", write-protected");
  EXPECT_EQ(lines[1], "run driver: C1 H1 R1, 7168 bytes, complete");
  EXPECT_EQ(lines[2].rfind("  sector C1 H1 R1 N3: offset 0x", 0), 0U);
  EXPECT_NE(lines[2].find(", size 1024, double density, status 0x00 (normal)"),
            std::string::npos)
      << lines[2];
  // One line for each of the run's seven sectors, and then the next run.
  EXPECT_EQ(lines[8].rfind("  sector C2 H0 R2 N3: ", 0), 0U) << lines[8];
  EXPECT_EQ(lines[9].rfind("run music 1: ", 0), 0U) << lines[9];
  std::size_t at = 0;
  while (at < lines.size() && lines[at].rfind("run music 2", 0) != 0) {
    ++at;
  }
  ASSERT_LT(at + 1, lines.size());
  EXPECT_NE(lines[at + 1].find(": offset 0x"), std::string::npos);
  EXPECT_EQ(lines[at + 1].substr(lines[at + 1].find(", size")),
            ", size 1024, double density, status 0xB0 (data CRC error), "
            "duplicate ID");
}

struct MediaCase {
  const char* name;
  std::uint8_t media;
  // The byte in hex and then the name of the type; a byte without a known name is shown as hex
  // alone.
  std::string shown;
  friend void PrintTo(const MediaCase& value, std::ostream* os) {
    *os << value.name;
  }
};

class MediaTest : public ImageTruthTest,
                  public ::testing::WithParamInterface<MediaCase> {};

TEST_P(MediaTest, ListingNamesTheMedia) {
  Disk disk = d88::LayoutDisk(8, false);
  disk.mediaType = GetParam().media;
  const auto result =
      RunMelsep(dir.Work(), {"-l", dir.Put(d88::BuildDisk(disk))});
  const std::string first = result.out.substr(0, result.out.find('\n'));
  // The ", size " after it pins the end of the name: "0x00 2D" cannot match a line that says
  // "2DD", and "0x55" passes only if no name follows.
  EXPECT_NE(first.find(GetParam().shown + ", size "), std::string::npos)
      << first;
}

INSTANTIATE_TEST_SUITE_P(Types, MediaTest,
                         ::testing::Values(MediaCase{"TwoD", 0x00, "0x00 2D"},
                                           MediaCase{"TwoDD", 0x10, "0x10 2DD"},
                                           MediaCase{"TwoHD", 0x20, "0x20 2HD"},
                                           MediaCase{"OneD", 0x30, "0x30 1D"},
                                           MediaCase{"OneDD", 0x40, "0x40 1DD"},
                                           MediaCase{"Other", 0x55, "0x55"}),
                         testsupport::CaseName());

TEST_F(ImageTruthTest, MusicFilesOfAnEarlierCutAreNamed) {
  const d88::Sample sample = d88::SampleImage();  // MUS00 to MUS06
  const std::string big = dir.Put(sample.image, "big.d88");
  const std::string small = dir.Put(d88::SmallerSample().image, "small.d88");
  ASSERT_EQ(RunMelsep(dir.Work(), {big}).status, 0);
  const auto result = RunMelsep(dir.Work(), {small});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "melsep: warning: MUS04 to MUS06 are from an earlier cut, not this "
            "one\n");
  EXPECT_EQ(testsupport::ListFiles(dir.Work()).size(), 8U);  // nothing removed

  // Names a cut never gives are no music files of an earlier one.
  for (const char* other :
       {"MUS0A", "MUSA0", "MUS-1", "MUS0-", "MUS7", "MUS123", "MUSIC"}) {
    testsupport::WriteFile(dir.WorkFile(other), Bytes(1, 0));
  }
  EXPECT_EQ(RunMelsep(dir.Work(), {small}).err,
            "melsep: warning: MUS04 to MUS06 are from an earlier cut, not this "
            "one\n");
  for (const char* other :
       {"MUS0A", "MUSA0", "MUS-1", "MUS0-", "MUS7", "MUS123", "MUSIC"}) {
    std::filesystem::remove(testsupport::Path8(dir.WorkFile(other)));
  }

  // A gap is counted, and -C names the folder.
  std::filesystem::remove(testsupport::Path8(dir.WorkFile("MUS05")));
  const auto gap = RunMelsep(dir.Path(""), {"-C", dir.Work(), small});
  EXPECT_EQ(gap.err, "melsep: " + dir.Work() +
                         ": warning: 2 files from MUS04 to MUS06 are from an "
                         "earlier cut, not this one\n");
  // Any two digits: an earlier cut of more records left MUS19.
  testsupport::WriteFile(dir.WorkFile("MUS19"), Bytes(1, 0));
  EXPECT_EQ(RunMelsep(dir.Work(), {small}).err,
            "melsep: warning: 3 files from MUS04 to MUS19 are from an earlier "
            "cut, not this one\n");
  std::filesystem::remove(testsupport::Path8(dir.WorkFile("MUS19")));
  std::filesystem::remove(testsupport::Path8(dir.WorkFile("MUS06")));
  EXPECT_EQ(RunMelsep(dir.Work(), {small}).err,
            "melsep: warning: MUS04 is from an earlier cut, not this one\n");
  ASSERT_EQ(RunMelsep(dir.Work(), {big}).status, 0);
  EXPECT_EQ(RunMelsep(dir.Work(), {big}).err, "");
}

// The escapes of a message, and the middle that a long one loses.
struct EscapeCase {
  const char* name;
  std::string text;
  bool quoted;
  // The size of the output buffer, with the ending zero included. At 16 there is room for 15
  // characters, so the 26 letters become 6 + 3 dots + 6.
  std::size_t capacity;
  std::string shown;
  friend void PrintTo(const EscapeCase& value, std::ostream* os) {
    *os << value.name;
  }
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, ShowsWhatATerminalMayShow) {
  std::vector<char> out(GetParam().capacity);
  // The result is the length without the ending zero. Reading the buffer back as a C string also
  // shows that the zero is there.
  const std::size_t length = Escape(GetParam().text.c_str(), GetParam().quoted,
                                    out.data(), out.size());
  EXPECT_EQ(std::string(out.data()), GetParam().shown);
  EXPECT_EQ(length, GetParam().shown.size());
}

// Well-formed UTF-8 passes through, apart from control characters; bytes of a malformed sequence
// are each shown as \xNN. In the last case 11 bytes are usable and the dots take 3, so each side
// has 4, which holds one whole three-byte character and not part of a second. Some literals are
// split in two because a hex escape would otherwise swallow the next letter or digit: "\x85b"
// would be read as one number.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    ::testing::Values(
        EscapeCase{"Plain", "MUS00", false, 64, "MUS00"},
        EscapeCase{"NamedControls", "a\tb\nc\r\a\b\v\f", false, 64,
                   "a\\tb\\nc\\r\\a\\b\\v\\f"},
        EscapeCase{"OtherControls", "\x1B[2J\x7F\x01", false, 64,
                   "\\x1B[2J\\x7F\\x01"},
        EscapeCase{"QuotesOnlyWhenQuoted", "\"\\", false, 64, "\"\\"},
        EscapeCase{"Quoted", "\"\\", true, 64, "\\\"\\\\"},
        EscapeCase{"Japanese", "\xE5\x87\xBA\xE5\x8A\x9B", true, 64,
                   "\xE5\x87\xBA\xE5\x8A\x9B"},
        EscapeCase{"LowestOfEachLength", "\xC2\xA0\xE0\xA0\x80\xF0\x90\x80\x80",
                   false, 64, "\xC2\xA0\xE0\xA0\x80\xF0\x90\x80\x80"},
        EscapeCase{"C1InUtf8",
                   "a\xC2\x85"
                   "b\xC2\xA0",
                   false, 64, "a\\xC2\\x85b\xC2\xA0"},
        EscapeCase{"BareC1Byte",
                   "a\x9B"
                   "1m",
                   false, 64, "a\\x9B1m"},
        EscapeCase{"ShiftJis", "\x82\xA0", false, 64, "\\x82\\xA0"},
        EscapeCase{"Overlong", "\xC0\x80", false, 64, "\\xC0\\x80"},
        EscapeCase{"Surrogate", "\xED\xA0\x80", false, 64, "\\xED\\xA0\\x80"},
        EscapeCase{"CutShort", "\xE5\x87", false, 64, "\\xE5\\x87"},
        EscapeCase{"LongLosesItsMiddle", "abcdefghijklmnopqrstuvwxyz", false,
                   16, "abcdef...uvwxyz"},
        EscapeCase{"CutNeverSplitsACharacter",
                   "\xE5\x87\xBA\xE5\x8A\x9B\xE5\x87\xBA\xE5\x8A\x9B", false,
                   12, "\xE5\x87\xBA...\xE5\x8A\x9B"}),
    testsupport::CaseName());

// A message's arguments stay one JSON object whatever their text: text
// is escaped as a terminal may show it, then as JSON, and a member that
// does not fit is left out whole.
TEST(MessageArgsTest, AreAlwaysOneJsonObject) {
  struct Case {
    const char* name;
    MessageArgs args;
    std::string json;
  };
  // Chosen to land on the limit: "n":1 takes 5 characters, the comma, key and opening quote of f
  // take 6, and the closing quote 1. With kArgsLength - 12 letters that makes exactly kArgsLength,
  // which must already count as too long.
  const std::string full(kArgsLength - 12, 'x');
  // Json() gives the members without the braces around them, so no arguments give an empty text.
  // In the Controls case ESC first becomes \x1B, and JSON then doubles the backslash. After the
  // member that is left out, a later short one is still added.
  for (const Case& c : {
           Case{"None", MessageArgs{}, ""},
           Case{"Kinds",
                MessageArgs{}.Number("c", -1).Flag("d", true).Text("r", "a"),
                "\"c\":-1,\"d\":true,\"r\":\"a\""},
           Case{"Quotes", MessageArgs{}.Text("f", "\"\\"),
                "\"f\":\"\\\"\\\\\""},
           Case{"Controls", MessageArgs{}.Text("f", "\x1B[2J\n"),
                "\"f\":\"\\\\x1B[2J\\\\n\""},
           Case{"TooLongLeftOut",
                MessageArgs{}
                    .Number("n", 1)
                    .Text("f", full.c_str())
                    .Number("m", 2),
                "\"n\":1,\"m\":2"},
       }) {
    EXPECT_EQ(c.args.Json(), c.json) << c.name;
  }
}

// Plain bytes, and control bytes that each take four to show.
TEST_F(ImageTruthTest, AVeryLongNameKeepsItsReasonAndLineEnd) {
  const std::string image = dir.Put(d88::SampleImage().image);
  struct Case {
    std::string folder;
    std::string head, tail;  // what the shown name begins and ends with
  };
  // Shown in full, the first name would take 20004 characters and the second 24000, both far above
  // the 8192 that the line must stay under. The tail includes the colon after the name, so a cut
  // that lost the end of the name would be noticed.
  for (const Case& one :
       {Case{std::string(20000, 'a') + "\x1B", "aaaa", "a\\x1B: "},
        Case{std::string(6000, '\x01'), "\\x01\\x01", "\\x01: "}}) {
    const auto result = RunMelsep(dir.Work(), {"-C", one.folder, image});
    EXPECT_EQ(result.status, 1);
    const auto lines = testsupport::Lines(result.err);
    // On failure only the length is printed, as the text itself may be thousands of characters
    // long.
    ASSERT_EQ(lines.size(), 1U) << result.err.size();
    EXPECT_LT(lines[0].size(), 8192U);
    EXPECT_EQ(lines[0].rfind("melsep: " + one.head, 0), 0U);
    EXPECT_NE(lines[0].find("..."), std::string::npos);
    EXPECT_NE(lines[0].find(one.tail), std::string::npos);
    EXPECT_EQ(result.err.back(), '\n');
  }
}

}  // namespace
