// The round trip through the built tool: a cut put back gives the image
// back, byte for byte; edited files put back are what a cut of the new
// image gives, and nothing but the sectors' data changed; every refusal
// leaves the image as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "d88_builder.h"
#include "image_mutations.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using testsupport::RunMelsep;
using testsupport::RunResult;

// The data areas a put writes, as its verbose listing names them.
std::vector<std::pair<long long, long long>> DataAreas(const RunResult& plan) {
  static const std::regex sector(
      "  sector C\\d+ H\\d+ R\\d+ at (\\d+), (\\d+) bytes");
  std::vector<std::pair<long long, long long>> areas;
  for (std::sregex_iterator m(plan.out.begin(), plan.out.end(), sector), end;
       m != end; ++m) {
    const long long at = std::stoll((*m)[1]);
    areas.emplace_back(at, at + std::stoll((*m)[2]));
  }
  return areas;
}

// Every byte where `after` differs from `before` lies in one of `areas`.
bool ChangedOnlyIn(const Bytes& before, const Bytes& after,
                   const std::vector<std::pair<long long, long long>>& areas) {
  if (before.size() != after.size()) {
    return false;
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i] &&
        std::none_of(areas.begin(), areas.end(), [&](const auto& area) {
          return static_cast<long long>(i) >= area.first &&
                 static_cast<long long>(i) < area.second;
        })) {
      return false;
    }
  }
  return true;
}

// The files of a folder whose names a cut gives.
std::map<std::string, Bytes> CutFiles(const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : testsupport::ListFiles(folder)) {
    if (name == "DRIVER" || name.rfind("MUS", 0) == 0) {
      files[name] = testsupport::ReadFile(folder + "/" + name);
    }
  }
  return files;
}

// Edits what a cut wrote as a person with a hex tool would, keeping each
// record a record: bytes of the driver, and of each record's blocks but
// its lead word and continuation bytes.
void Edit(std::map<std::string, Bytes>& files, std::mt19937& random) {
  for (auto& [name, bytes] : files) {
    // A record's block of zeros past the music area is no part of the disk.
    std::size_t editable = bytes.size();
    if (name != "DRIVER" && editable >= d88::kBlockSize &&
        std::all_of(bytes.end() - d88::kBlockSize, bytes.end(),
                    [](std::uint8_t b) { return b == 0; })) {
      editable -= d88::kBlockSize;
    }
    const std::size_t edits = random() % 4;
    for (std::size_t k = 0; k < edits && editable > 0; ++k) {
      const std::size_t at = random() % editable;
      const bool kept =
          name != "DRIVER" && (at % d88::kBlockSize < 2 ||
                               at % d88::kBlockSize == d88::kBlockSize - 1);
      if (!kept) {
        bytes[at] = static_cast<std::uint8_t>(random());
      }
    }
  }
}

void WriteFiles(const std::string& folder,
                const std::map<std::string, Bytes>& files) {
  std::filesystem::remove_all(testsupport::Path8(folder));
  std::filesystem::create_directories(testsupport::Path8(folder));
  for (const auto& [name, bytes] : files) {
    testsupport::WriteFile(folder + "/" + name, bytes);
  }
}

// Both identities on one image: its own cut put back is the image; an
// edited cut put back is what a cut of the result gives, and only the
// sectors' data changed. Refusals change nothing. True when the edit was
// put.
bool ExpectRoundTrip(const std::string& what, const Bytes& image,
                     std::mt19937& random) {
  SCOPED_TRACE(what);
  testsupport::TempDir dir;
  const std::string path = dir.Put(image);
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  if (RunMelsep(files, {path}).status != 0) {
    return false;  // nothing to put back
  }
  const std::string out = dir.Path("new.d88");
  const RunResult same = RunMelsep(files, {"-p", "-o", out, path});
  if (same.status != 0) {
    // Refused: said why, and wrote nothing.
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("melsep: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(testsupport::Path8(out)));
    EXPECT_EQ(testsupport::ReadFile(path), image);
    return false;
  }
  EXPECT_EQ(testsupport::ReadFile(out), image) << "its own cut, put back";

  std::map<std::string, Bytes> edited = CutFiles(files);
  Edit(edited, random);
  WriteFiles(files, edited);
  const RunResult plan = RunMelsep(files, {"-p", "-lv", path});
  EXPECT_EQ(plan.status, 0) << plan.err;
  const RunResult put = RunMelsep(files, {"-p", path});
  if (put.status != 0) {
    // Only a disk whose sectors lie over one another refuses an edit.
    EXPECT_NE(put.err.find("lie over one another"), std::string::npos)
        << put.err;
    EXPECT_EQ(testsupport::ReadFile(path), image);
    return false;
  }
  const Bytes after = testsupport::ReadFile(path);
  EXPECT_TRUE(ChangedOnlyIn(image, after, DataAreas(plan)));
  const std::string again = dir.Path("again");
  std::filesystem::create_directories(testsupport::Path8(again));
  EXPECT_EQ(RunMelsep(again, {path}).status, 0);
  EXPECT_EQ(CutFiles(again), edited) << "the put image's cut";
  return true;
}

TEST(PutTest, RoundTripsOverTheCorpusAndRandomImages) {
  std::mt19937 random(20261226);
  for (const auto& [name, image] : d88::CorpusImages()) {
    ExpectRoundTrip(name, image, random);
  }
  const d88::Disk base = d88::PlanTracksDisk();
  for (int k = 0; k < 30; ++k) {
    ExpectRoundTrip("mutant " + std::to_string(k), d88::Mutate(base, random),
                    random);
  }
  // Records of every number and length.
  for (int k = 0; k < 12; ++k) {
    d88::Disk disk = d88::LayoutDisk();
    d88::PutDriver(
        disk, d88::Pattern(d88::kDriverSize, static_cast<std::uint8_t>(k)));
    Bytes area(d88::kMusicAreaSize, 0);
    std::size_t at = random() % 4 * d88::kBlockSize;
    while (at + d88::kBlockSize <= area.size()) {
      const int blocks = 1 + static_cast<int>(random() % 12);
      const Bytes record = d88::MusicRecord(
          blocks, static_cast<std::uint16_t>(1 + random() % 0x7FFF),
          static_cast<std::uint8_t>(random()));
      const std::size_t fits = std::min(record.size(), area.size() - at);
      std::copy_n(record.begin(), fits, area.begin() + static_cast<long>(at));
      at += fits + random() % 3 * d88::kBlockSize;
    }
    d88::PutMusicArea(disk, area);
    // Well formed: each one is put.
    EXPECT_TRUE(ExpectRoundTrip("random records " + std::to_string(k),
                                d88::BuildImage({disk}), random));
  }
}

// A sample cut into `files`, with what a case changes of it.
struct Refusal {
  const char* name;
  std::vector<std::string> args;  // before the image
  // Changes the files or the image; the code the message must carry.
  std::function<void(const std::string& files, Bytes& image)> change;
  const char* told;
};

TEST(PutTest, EachRefusalSaysWhyAndChangesNothing) {
  const d88::Sample sample = d88::SampleImage();
  const auto rewrite = [](const std::string& file,
                          const std::function<void(Bytes&)>& edit) {
    Bytes bytes = testsupport::ReadFile(file);
    edit(bytes);
    testsupport::WriteFile(file, bytes);
  };
  const auto remove = [](const std::string& file) {
    std::filesystem::remove(testsupport::Path8(file));
  };
  const std::vector<Refusal> cases = {
      {"no DRIVER",
       {},
       [&](auto& f, auto&) { remove(f + "/DRIVER"); },
       "DRIVER: No such file or directory"},
      {"a short DRIVER",
       {},
       [&](auto& f, auto&) {
         rewrite(f + "/DRIVER", [](Bytes& b) { b.pop_back(); });
       },
       "DRIVER: 7167 bytes, where a driver is 7168"},
      {"a long DRIVER",
       {},
       [&](auto& f, auto&) {
         rewrite(f + "/DRIVER", [](Bytes& b) { b.push_back(0); });
       },
       "DRIVER: more than the 7168 bytes of a driver"},
      {"no whole number of blocks",
       {},
       [&](auto& f, auto&) {
         rewrite(f + "/MUS01", [](Bytes& b) { b.pop_back(); });
       },
       "MUS01: not a music record: 255 bytes"},
      {"an empty record",
       {},
       [&](auto& f, auto&) {
         rewrite(f + "/MUS01", [](Bytes& b) { b.clear(); });
       },
       "MUS01: not a music record: 0 bytes"},
      {"a lead word of 0",
       {},
       [&](auto& f, auto&) {
         rewrite(f + "/MUS00", [](Bytes& b) { b[0] = b[1] = 0; });
       },
       "MUS00: not a music record: its first word is 0x0000"},
      {"a lead word of 0x8000",
       {},
       [&](auto& f, auto&) {
         rewrite(f + "/MUS00", [](Bytes& b) {
           b[0] = 0;
           b[1] = 0x80;
         });
       },
       "its first word is 0x8000"},
      {"a block that ends the record early",
       {},
       [&](auto& f, auto&) {
         rewrite(f + "/MUS02", [](Bytes& b) { b[127] = 0; });
       },
       "MUS02: not one music record: block 1 of 6 ends it"},
      {"a last block that goes on",
       {},
       [&](auto& f, auto&) {
         rewrite(f + "/MUS02", [](Bytes& b) { b.back() = 1; });
       },
       "MUS02: not a whole music record"},
      {"a gap in the names",
       {},
       [&](auto& f, auto&) { remove(f + "/MUS03"); },
       "MUS03: missing, but MUS04 is there"},
      {"a record of another length",
       {},
       [&](auto& f, auto&) {
         rewrite(f + "/MUS01", [](Bytes& b) {
           b.resize(128);
           b[127] = 0;
         });
       },
       "MUS01: 128 bytes, where the disk's record is 256: give --repack"},
      {"a record more",
       {},
       [&](auto& f, auto&) {
         testsupport::WriteFile(f + "/MUS07", d88::MusicRecord(1, 1, 7));
       },
       "8 records given, where disk 1 holds 7: give --repack"},
      {"more than the area, repacked",
       {"--repack"},
       [&](auto& f, auto&) {
         testsupport::WriteFile(f + "/MUS07", d88::MusicRecord(73, 1, 7));
       },
       "the records are 12416 bytes together"},
      {"a file past the area",
       {},
       [&](auto& f, auto&) {
         testsupport::WriteFile(f + "/MUS07", d88::MusicRecord(97, 1, 7));
       },
       "MUS07: the records up to this one are more than the music area"},
      {"a last block past the area not zeros",
       {},
       [&](auto& f, auto&) {
         rewrite(f + "/MUS06", [](Bytes& b) { b[b.size() - 2] = 9; });
       },
       "MUS06: its last block lies past the music area"},
      {"a write-protected disk",
       {},
       [](auto&, Bytes& image) { image[d88::kProtectionOffset] = 0x10; },
       "disk 1 is write-protected"},
      {"a missing sector",
       {},
       [](auto&, Bytes& image) {
         d88::PutLE32(image, d88::TrackTableEntry(58), 0);
       },
       "disk 1 lacks sectors that a put writes"},
      {"standard input in place",
       {"-"},
       nullptr,
       "-: standard input cannot be put into"},
      {"a new image that is the image itself",
       {"-o", "IMAGE"},
       nullptr,
       "i.d88: is the input image"},
      {"a new image that exists, with --no-clobber",
       {"-n", "-o", "NEW"},
       [](auto& f, auto&) {
         testsupport::WriteFile(f + "/../new.d88", Bytes(10, 1));
       },
       "new.d88: File exists"},
      {"a new image that names a folder",
       {"-o", "FOLDER"},
       nullptr,
       "new/: Is a directory"},
      {"no image", {"NOIMAGE"}, nullptr, "none.d88: No such file or directory"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string files = dir.Path("files");
    std::filesystem::create_directories(testsupport::Path8(files));
    const std::string path = dir.Put(sample.image);
    ASSERT_EQ(RunMelsep(files, {path}).status, 0);
    Bytes image = sample.image;
    if (c.change) {
      c.change(files, image);
    }
    testsupport::WriteFile(path, image);
    const auto before = testsupport::TakeSnapshot(dir.Path(""));
    std::vector<std::string> args = {"-p"};
    for (const std::string& arg : c.args) {
      args.push_back(arg == "IMAGE"     ? path
                     : arg == "NEW"     ? dir.Path("new.d88")
                     : arg == "FOLDER"  ? dir.Path("new/")
                     : arg == "NOIMAGE" ? dir.Path("none.d88")
                                        : arg);
    }
    if (c.args != std::vector<std::string>{"-"} &&
        c.args != std::vector<std::string>{"NOIMAGE"}) {
      args.push_back(path);
    }
    const RunResult result = RunMelsep(files, args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.told), std::string::npos) << result.err;
    // One reason, in the one form, after any warnings of lost data.
    const auto lines = testsupport::Lines(result.err);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.find(": warning: ") ==
                                     std::string::npos;
                            }),
              1)
        << result.err;
    EXPECT_EQ(result.err.rfind("melsep: ", 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testsupport::TakeSnapshot(dir.Path("")), before);
  }
}

// A file the user protected stays so: an image this user may not write is
// not replaced, though the folder would let a rename replace it.
TEST(PutTest, AnImageThisUserMayNotWriteIsRefused) {
  namespace fs = std::filesystem;
  const d88::Sample sample = d88::SampleImage();
  testsupport::TempDir dir;
  const std::string path = dir.Put(sample.image);
  const std::string files = dir.Path("files");
  fs::create_directories(testsupport::Path8(files));
  ASSERT_EQ(RunMelsep(files, {path}).status, 0);
  // Root may write anything: the run is then nobody's, in folders that
  // nobody may write, over an image nobody may not.
  testsupport::RunOptions options;
  options.asNobody = true;
  fs::permissions(testsupport::Path8(dir.Path("")), fs::perms::all);
  fs::permissions(testsupport::Path8(files), fs::perms::all);
  fs::permissions(testsupport::Path8(path), fs::perms::owner_read |
                                                fs::perms::group_read |
                                                fs::perms::others_read);
  const RunResult result = RunMelsep(files, {"-p", path}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("i.d88: Permission denied"), std::string::npos)
      << result.err;
  EXPECT_EQ(testsupport::ReadFile(path), sample.image);
  for (const std::string& name : testsupport::ListFiles(dir.Path(""))) {
    EXPECT_EQ(name.find(".melsep-"), std::string::npos) << name << " is left";
  }
  fs::permissions(testsupport::Path8(path), fs::perms::owner_all);
}

// Track 4's two sectors, C2 H0 R1 and R2, nested in the data of track 3's
// C1 H1 R1 from byte `at` on, track 4's table entry pointing there.
Bytes NestedImage(std::size_t at) {
  d88::Disk disk = d88::LayoutDisk(80, false);
  d88::PutDriver(disk, d88::Pattern(d88::kDriverSize, 3));
  d88::PutMusicArea(disk, Bytes(d88::kMusicAreaSize, 0));
  d88::Sector& outer = d88::SectorOf(disk, 3, 1);
  outer.data.resize(at);
  for (std::uint8_t r = 1; r <= 2; ++r) {
    Bytes header(d88::kRecordHeaderSize, 0);
    header[0] = 2;
    header[2] = r;
    header[3] = 3;
    d88::PutLE16(header, 4, 2);
    d88::PutLE16(header, 14, d88::kLayoutSectorSize);
    outer.data.insert(outer.data.end(), header.begin(), header.end());
    const Bytes data = d88::Pattern(d88::kLayoutSectorSize, r);
    outer.data.insert(outer.data.end(), data.begin(), data.end());
  }
  Bytes image = d88::BuildImage({disk});
  std::uint32_t track3 = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    track3 |= static_cast<std::uint32_t>(image[d88::TrackTableEntry(3) + i])
              << (8 * i);
  }
  d88::PutLE32(
      image, d88::TrackTableEntry(4),
      track3 + static_cast<std::uint32_t>(d88::kRecordHeaderSize + at));
  return image;
}

// Where the header of the driver's sixth sector is bytes that its first
// sector's data holds, an edit there would lose the sixth: the put
// refuses it, where the same bytes put back are no change. Where the
// sixth sector's data lies inside the first's too, the two share bytes,
// and even the same bytes are refused. The image stays as it was.
TEST(PutTest, NewBytesOverAHeaderThatACutReadsAreRefused) {
  const std::size_t lastHeader =
      d88::kLayoutSectorSize - d88::kRecordHeaderSize;
  for (const std::size_t at : {lastHeader, std::size_t{0}}) {
    SCOPED_TRACE("nested at " + std::to_string(at));
    const Bytes image = NestedImage(at);
    testsupport::TempDir dir;
    const std::string path = dir.Put(image);
    const std::string files = dir.Path("files");
    std::filesystem::create_directories(testsupport::Path8(files));
    ASSERT_EQ(RunMelsep(files, {path}).status, 0);
    if (at == lastHeader) {
      ASSERT_EQ(RunMelsep(files, {"-p", path}).status, 0) << "no change";
      ASSERT_EQ(testsupport::ReadFile(path), image);
      Bytes driver = testsupport::ReadFile(files + "/DRIVER");
      driver[lastHeader + 2] = 9;  // its R
      testsupport::WriteFile(files + "/DRIVER", driver);
    }
    const RunResult result = RunMelsep(files, {"-p", path});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("disk 1's sectors lie over one another"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(testsupport::ReadFile(path), image);
  }
}

// Records of new lengths go back only with --repack, packed from the
// area's start, the rest of it zeros; the listing says where each goes,
// and --list writes nothing.
TEST(PutTest, RepackPacksRecordsAnewAndListsThePlan) {
  const d88::Sample sample = d88::SampleImage();
  testsupport::TempDir dir;
  const std::string path = dir.Put(sample.image);
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  ASSERT_EQ(RunMelsep(files, {path}).status, 0);
  std::filesystem::remove(testsupport::Path8(files + "/MUS06"));
  testsupport::WriteFile(files + "/MUS01", d88::MusicRecord(3, 0x7FFF, 5));
  const RunResult plan = RunMelsep(files, {"-p", "--repack", "-l", path});
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_NE(
      plan.out.find("file MUS01    384 bytes at 0x0080 of the music area\n"),
      std::string::npos)
      << plan.out;
  EXPECT_NE(plan.out.find("records packed anew"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(path), sample.image) << "--list wrote";
  const RunResult put = RunMelsep(files, {"-p", "--repack", path});
  ASSERT_EQ(put.status, 0) << put.err;
  // A line for each file put, and a listing's line for each record.
  std::string lines = "putting ... DRIVER\n";
  for (std::size_t k = 0; k < 6; ++k) {
    lines += "putting ... " + testsupport::MusicFileName(k) + "\n";
  }
  EXPECT_EQ(put.out, lines);
  const auto listed = testsupport::Lines(plan.out);
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                          [](const std::string& line) {
                            return line.rfind("file MUS", 0) == 0;
                          }),
            6);
  const std::string again = dir.Path("again");
  std::filesystem::create_directories(testsupport::Path8(again));
  ASSERT_EQ(RunMelsep(again, {"-l", path}).status, 0);
  ASSERT_EQ(RunMelsep(again, {path}).status, 0);
  EXPECT_EQ(CutFiles(again), CutFiles(files));
  // Packed: each record right after the one before, from the start.
  const RunResult listing = RunMelsep(again, {"-p", "-l", path});
  EXPECT_NE(listing.out.find("file MUS00    128 bytes at 0x0000"),
            std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find("file MUS05    512 bytes at 0x0880"),
            std::string::npos)
      << listing.out;
}

// A name of characters of more than one byte: the temporary beside it
// takes whole characters of it, so that it converts where the name does.
TEST(PutTest, AnImageOfAJapaneseNameIsReplacedInPlace) {
  const d88::Sample sample = d88::SampleImage();
  testsupport::TempDir dir;
  const std::string path =
      dir.Put(sample.image, "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.d88");
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  ASSERT_EQ(RunMelsep(files, {path}).status, 0);
  Bytes record = testsupport::ReadFile(files + "/MUS02");
  record[9] ^= 0x33;
  testsupport::WriteFile(files + "/MUS02", record);
  const RunResult put = RunMelsep(files, {"-p", path});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_NE(testsupport::ReadFile(path), sample.image);
  for (const std::string& name : testsupport::ListFiles(dir.Path(""))) {
    EXPECT_EQ(name.find(".melsep-"), std::string::npos) << name << " is left";
  }
  const std::string again = dir.Path("again");
  std::filesystem::create_directories(testsupport::Path8(again));
  ASSERT_EQ(RunMelsep(again, {path}).status, 0);
  EXPECT_EQ(testsupport::ReadFile(again + "/MUS02"), record);
}

}  // namespace
