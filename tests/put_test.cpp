// The round trip through the built tool: a cut put back gives the image
// back, byte for byte; edited files put back are what a cut of the new
// image gives, and nothing but the sectors' data changed; every refusal
// leaves the image as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/entry.h"
#include "d88_builder.h"
#include "image_mutations.h"
#include "put/put.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using testsupport::RunMelsep;
using testsupport::RunResult;

// The data areas a put writes, as its verbose listing names them.
std::vector<std::pair<long long, long long>> DataAreas(const RunResult& plan) {
  static const std::regex sector(
      "  sector C\\d+ H\\d+ R\\d+ at 0x([0-9A-F]+), (\\d+) bytes");
  std::vector<std::pair<long long, long long>> areas;
  for (std::sregex_iterator m(plan.out.begin(), plan.out.end(), sector), end;
       m != end; ++m) {
    const long long at = std::stoll((*m)[1], nullptr, 16);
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
  // Changes what lies beside the image once it is written (a link, a
  // FIFO); false where this host cannot.
  std::function<bool(const std::string& files, const std::string& image)>
      after = nullptr;
};

// Two disks of the sample, the second's driver track pointing back into
// the first's (a negative offset, which the signed check lets through):
// disk 2's driver is disk 1's bytes.
Bytes DiskPointingBack() {
  const d88::Sample sample = d88::SampleImage();
  Bytes image = d88::BuildImage({sample.disk, sample.disk});
  std::uint32_t size = 0;
  std::uint32_t track3 = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    size |= static_cast<std::uint32_t>(image[d88::kSizeFieldOffset + i])
            << (8 * i);
    track3 |= static_cast<std::uint32_t>(image[d88::TrackTableEntry(3) + i])
              << (8 * i);
  }
  d88::PutLE32(image, size + d88::TrackTableEntry(3), track3 - size);
  return image;
}

// A disk of one record, near the music area's end, whose size field ends
// it inside the last sector of its last track, too near the file's end
// for another disk's header: that sector lies partly in no disk.
Bytes DiskRunningPastItsEnd() {
  d88::Disk disk = d88::LayoutDisk(69, false);
  d88::PutDriver(disk, d88::Pattern(d88::kDriverSize, 4));
  Bytes area(d88::kMusicAreaSize, 0);
  const Bytes record = d88::MusicRecord(1, 1, 6);
  std::copy(record.begin(), record.end(), area.end() - 2 * d88::kBlockSize);
  d88::PutMusicArea(disk, area);
  Bytes image = d88::BuildImage({disk});
  d88::PutLE32(image, d88::kSizeFieldOffset,
               static_cast<std::uint32_t>(image.size() - 600));
  return image;
}

// The sample, whose size field ends it where the last music track starts:
// that track still passes the check of its offset, and a second disk's
// header is read from its bytes.
Bytes DiskEndingEarly() {
  const d88::Sample sample = d88::SampleImage();
  Bytes image = d88::BuildImage({sample.disk});
  std::uint32_t track68 = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    track68 |= static_cast<std::uint32_t>(image[d88::TrackTableEntry(68) + i])
               << (8 * i);
  }
  d88::PutLE32(image, d88::kSizeFieldOffset, track68);
  return image;
}

// The image beside a folder `files` of its cut, as a put starts from
// them; the image's path.
std::string CutIntoFolder(testsupport::TempDir& dir, const std::string& files,
                          const Bytes& image) {
  std::filesystem::create_directories(testsupport::Path8(files));
  const std::string path = dir.Put(image);
  EXPECT_EQ(RunMelsep(files, {path}).status, 0);
  return path;
}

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
  // A FIFO in the place of `file`, which a read would wait on for ever.
  const auto fifo = [](const std::string& file) {
    std::filesystem::remove(testsupport::Path8(file));
    return testsupport::MakeFifo(file);
  };
  // Renames a file of `folder`; false where its folder then lists no such
  // name (Wine keeps a name's case when only its case changes).
  const auto renamed = [](const std::string& folder, const std::string& from,
                          const std::string& to) {
    std::filesystem::rename(testsupport::Path8(folder + "/" + from),
                            testsupport::Path8(folder + "/" + to));
    const auto names = testsupport::ListFiles(folder);
    return std::find(names.begin(), names.end(), to) != names.end();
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
       "DRIVER: 7167 bytes; a driver must be 7168"},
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
      // A name that is nearly one a put reads would be taken for no
      // record, and the disk would lose one.
      {"a record's name in lower case",
       {},
       nullptr,
       "mus06: is not a name melsep reads: call it MUS06",
       [&](const std::string& f, auto&) {
         return renamed(f, "MUS06", "mus06");
       }},
      {"the driver's name in lower case",
       {},
       nullptr,
       "driver: is not a name melsep reads: call it DRIVER",
       [&](const std::string& f, auto&) {
         return renamed(f, "DRIVER", "driver");
       }},
      {"a record's name of one digit",
       {},
       nullptr,
       "MUS6: is not a name melsep reads: call it MUS06",
       [&](const std::string& f, auto&) {
         return renamed(f, "MUS06", "MUS6");
       }},
      {"a record's name of three digits",
       {},
       nullptr,
       "MUS006: is not a name melsep reads: call it MUS06",
       [&](const std::string& f, auto&) {
         return renamed(f, "MUS06", "MUS006");
       }},
      {"a record's number past two digits",
       {},
       [&](auto& f, auto&) {
         testsupport::WriteFile(f + "/MUS100", d88::MusicRecord(1, 1, 7));
       },
       "MUS100: is not a name melsep reads: the records are MUS00 to MUS96"},
      {"every name in lower case, repacked",
       {"--repack"},
       nullptr,
       "is not a name melsep reads: call it ",
       [&](const std::string& f, auto&) {
         bool all = true;
         for (const std::string& name : testsupport::ListFiles(f)) {
           std::string lower = name;
           for (char& c : lower) {
             c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           }
           all = renamed(f, name, lower) && all;
         }
         return all;
       }},
      // A put changes no disk but its own, wherever its tracks point.
      {"a disk whose driver lies in the disk before it",
       {"-d", "2"},
       [](auto&, Bytes& image) { image = DiskPointingBack(); },
       "disk 2's sector C1 H1 R1 lies in disk 1: a put would change that "
       "disk too",
       [&](const std::string& f, const std::string& image) {
         const bool cut = RunMelsep(f, {"-d", "2", image}).status == 0;
         rewrite(f + "/DRIVER", [](Bytes& b) { b[100] ^= 1; });
         return cut;
       }},
      {"a disk whose music lies past its end",
       {"--repack"},
       [&](auto& f, Bytes& image) {
         image = DiskEndingEarly();
         rewrite(f + "/MUS06", [](Bytes& b) { b[5] ^= 1; });
       },
       "disk 1's sector C34 H0 R"},
      {"an image of two names",
       {},
       nullptr,
       "i.d88: has 2 names (hard links); a put would split them: give -o NEW",
       [](auto&, const std::string& image) {
         return testsupport::MakeHardLink(image, image + ".second");
       }},
      {"an image that is a link",
       {},
       nullptr,
       "i.d88: is a link, and melsep writes through no link",
       [](auto&, const std::string& image) {
         std::filesystem::rename(testsupport::Path8(image),
                                 testsupport::Path8(image + ".target"));
         return testsupport::MakeSymlink(image + ".target", image);
       }},
      {"a FIFO for a DRIVER",
       {},
       nullptr,
       "DRIVER: is not a regular file",
       [&](const std::string& f, auto&) { return fifo(f + "/DRIVER"); }},
      {"a FIFO for a record",
       {},
       nullptr,
       "MUS03: is not a regular file",
       [&](const std::string& f, auto&) { return fifo(f + "/MUS03"); }},
      {"a FIFO for the image",
       {},
       nullptr,
       "i.d88: is not a regular file",
       [&](auto&, const std::string& image) { return fifo(image); }},
      {"a folder longer than a path can be",
       {"-C", "LONG"},
       nullptr,
       ": File name too long"},
      {"a new image in a folder longer than a path can be",
       {"-o", "LONGNEW"},
       nullptr,
       "new.d88: File name too long"},
  };
  // A path longer than the put's room for one, in a folder that has the
  // files the put must not take instead.
  std::string longFolder;
  while (longFolder.size() < 9000) {
    longFolder += "folder/";
  }
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string files = dir.Path("files");
    const std::string path = CutIntoFolder(dir, files, sample.image);
    Bytes image = sample.image;
    if (c.change) {
      c.change(files, image);
    }
    testsupport::WriteFile(path, image);
    if (c.after && !c.after(files, path)) {
      continue;  // this host has no such thing
    }
    const auto before = testsupport::TakeSnapshot(dir.Path(""));
    std::vector<std::string> args = {"-p"};
    for (const std::string& arg : c.args) {
      args.push_back(arg == "IMAGE"     ? path
                     : arg == "NEW"     ? dir.Path("new.d88")
                     : arg == "FOLDER"  ? dir.Path("new/")
                     : arg == "NOIMAGE" ? dir.Path("none.d88")
                     : arg == "LONG"    ? longFolder
                     : arg == "LONGNEW" ? longFolder + "new.d88"
                                        : arg);
    }
    if (c.args != std::vector<std::string>{"-"} &&
        c.args != std::vector<std::string>{"NOIMAGE"}) {
      args.push_back(path);
    }
    // The plan runs every check the put runs, and is refused as it is.
    for (const bool plan : {true, false}) {
      SCOPED_TRACE(plan ? "-p -l" : "-p");
      std::vector<std::string> run = args;
      if (plan) {
        run.insert(run.begin() + 1, "-l");
      }
      testsupport::RunOptions options;
      options.timeoutSeconds = 20;  // a FIFO read would wait for ever
      const RunResult result = RunMelsep(files, run, options);
      ASSERT_FALSE(result.timedOut);
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(c.told), std::string::npos) << result.err;
      // One reason, in the one form, after any warnings of lost data; a
      // file's is followed by the put's refusal.
      const auto lines = testsupport::Lines(result.err);
      const bool file = result.err.find(
                            ": 1 file cannot be put: nothing is "
                            "put\n") != std::string::npos;
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [](const std::string& line) {
                                return line.find(": warning: ") ==
                                       std::string::npos;
                              }),
                file ? 2 : 1)
          << result.err;
      EXPECT_EQ(result.err.rfind("melsep: ", 0), 0u) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(testsupport::TakeSnapshot(dir.Path("")), before);
    }
    // A script reads the disk from the arguments, a person from the text.
    std::vector<std::string> json = args;
    json.insert(json.begin() + 1, "--json");
    const std::string out = RunMelsep(files, json).out;
    const std::regex message(R"re("args":\{([^}]*)\},"text":"([^"]*)")re");
    const std::regex diskArg(R"re("disk":(\d+))re");
    const std::regex diskText(R"re(\bdisk (\d+))re");
    for (auto m = std::sregex_iterator(out.begin(), out.end(), message);
         m != std::sregex_iterator(); ++m) {
      const std::string argsText = (*m)[1];
      const std::string text = (*m)[2];
      std::smatch arg;
      std::smatch told;
      if (std::regex_search(argsText, arg, diskArg) &&
          std::regex_search(text, told, diskText)) {
        EXPECT_EQ(arg[1], told[1]) << m->str();
      }
    }
  }
}

// Every file at fault is told, one line each, before the one refusal,
// so that one try shows all there is to mend.
TEST(PutTest, ARefusalNamesEveryFileAtFault) {
  const d88::Sample sample = d88::SampleImage();
  const auto resize = [](const std::string& file, std::size_t size) {
    Bytes bytes = testsupport::ReadFile(file);
    bytes.resize(size);
    testsupport::WriteFile(file, bytes);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& files)> change;
    std::vector<std::string> told;  // in this order, then the refusal
  };
  const std::vector<Case> cases = {
      {"a short driver and a record of no whole block",
       [&](const std::string& f) {
         resize(f + "/DRIVER", 7000);
         resize(f + "/MUS01", 100);
       },
       {"DRIVER: 7000 bytes; a driver must be 7168",
        "MUS01: not a music record: 100 bytes",
        "i.d88: 2 files cannot be put: nothing is put"}},
      {"a wrong record, the records after it, and a gap",
       [&](const std::string& f) {
         resize(f + "/MUS00", 100);
         resize(f + "/MUS02", 1);
         std::filesystem::remove(testsupport::Path8(f + "/MUS04"));
       },
       {"MUS00: not a music record", "MUS02: not a music record",
        "MUS04: missing, but MUS05 is there",
        "i.d88: 3 files cannot be put: nothing is put"}},
      {"two records of other lengths",
       [&](const std::string& f) {
         testsupport::WriteFile(f + "/MUS01", d88::MusicRecord(1, 1, 1));
         testsupport::WriteFile(f + "/MUS03", d88::MusicRecord(1, 1, 3));
       },
       {"MUS01: 128 bytes, where the disk's record is 256",
        "MUS03: 128 bytes, where the disk's record is",
        "i.d88: 2 files cannot be put: nothing is put"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string files = dir.Path("files");
    const std::string path = CutIntoFolder(dir, files, sample.image);
    c.change(files);
    const auto before = testsupport::TakeSnapshot(dir.Path(""));
    const RunResult result = RunMelsep(files, {"-p", path});
    EXPECT_EQ(result.status, 1);
    const auto lines = testsupport::Lines(result.err);
    ASSERT_EQ(lines.size(), c.told.size()) << result.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(c.told[i]), std::string::npos) << result.err;
    }
    EXPECT_EQ(testsupport::TakeSnapshot(dir.Path("")), before);
    const std::string json = RunMelsep(files, {"-p", "--json", path}).out;
    EXPECT_NE(json.find(R"("code":"put-refused")"), std::string::npos) << json;
  }
}

// A file the user protected stays so: an image this user may not write is
// not replaced, though the folder would let a rename replace it; nor is
// one in a folder this user may not write. The plan says so as the put
// does.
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
  const auto refused = [&](const char* what) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-p", "-l", path},
          std::vector<std::string>{"-p", path}}) {
      SCOPED_TRACE(std::string(what) + ", " + args[1]);
      const RunResult result = RunMelsep(files, args, options);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(testsupport::OwnLines(result.err),
                "melsep: " + path + ": Permission denied\n");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(testsupport::ReadFile(path), sample.image);
    }
  };
  fs::permissions(testsupport::Path8(path), fs::perms::owner_read |
                                                fs::perms::group_read |
                                                fs::perms::others_read);
  refused("an image nobody may write");
  fs::permissions(testsupport::Path8(path), fs::perms::all);
  fs::permissions(testsupport::Path8(dir.Path("")),
                  fs::perms::owner_all | fs::perms::group_read |
                      fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec);
  // Windows keeps no such bits on a folder.
  if (!testsupport::HostIsWindows()) {
    refused("in a folder nobody may write");
  }
  fs::permissions(testsupport::Path8(dir.Path("")), fs::perms::all);
  fs::permissions(testsupport::Path8(path), fs::perms::owner_read |
                                                fs::perms::group_read |
                                                fs::perms::others_read);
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
  EXPECT_TRUE(std::regex_search(
      plan.out, std::regex("\nfile MUS01    384 bytes at 0x0080 of the music "
                           "area, sha256 [0-9a-f]{64}\n")))
      << plan.out;
  EXPECT_NE(plan.out.find("records packed anew"), std::string::npos);
  // Each run says how many of its sectors change: the driver's none.
  EXPECT_NE(plan.out.find("run driver    7 sectors, 0 to change\n"),
            std::string::npos)
      << plan.out;
  EXPECT_EQ(plan.out.find("run music 1  10 sectors, 0 to change"),
            std::string::npos)
      << plan.out;
  // With -v, every sector of the runs, once: the layout's twenty.
  const RunResult each = RunMelsep(files, {"-p", "--repack", "-lv", path});
  ASSERT_EQ(each.status, 0) << each.err;
  const auto eachLine = testsupport::Lines(each.out);
  EXPECT_EQ(std::count_if(eachLine.begin(), eachLine.end(),
                          [](const std::string& line) {
                            return line.rfind("  sector ", 0) == 0;
                          }),
            7 + 10 + 1 + 2)
      << each.out;
  // Scripts get every file with its size and place.
  const RunResult json =
      RunMelsep(files, {"-p", "--repack", "-l", "--json", path});
  const std::string sums = R"(,"crc32":"[0-9a-f]{8}","md5":"[0-9a-f]{32}",)"
                           R"("sha1":"[0-9a-f]{40}","sha256":"[0-9a-f]{64}")";
  EXPECT_TRUE(std::regex_search(
      json.out, std::regex(R"("files":\[\{"name":"DRIVER","size":7168)" + sums +
                           R"(\},\{"name":"MUS00","size":128)" + sums +
                           R"(,"place":0\},\{"name":"MUS01","size":384)" +
                           sums + R"(,"place":128\},)")))
      << json.out;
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

// Records packed to fill the area to its last block, the last record
// going on into the one block of zeros that a cut gives past the area: the
// put takes them, and a cut gives them back as they were put.
TEST(PutTest, RepackFillsTheAreaToItsEnd) {
  const d88::Sample sample = d88::SampleImage();
  testsupport::TempDir dir;
  const std::string path = dir.Put(sample.image);
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  ASSERT_EQ(RunMelsep(files, {path}).status, 0);
  // 24 blocks are the sample's; 72 fill the area, and one zero block ends it.
  Bytes last = d88::MusicRecord(73, 1, 7);
  last[72 * 128 - 1] = 1;
  std::fill(last.end() - 128, last.end(), 0);
  testsupport::WriteFile(files + "/MUS07", last);
  const RunResult put = RunMelsep(files, {"-p", "--repack", path});
  ASSERT_EQ(put.status, 0) << put.err;
  const std::string again = dir.Path("again");
  std::filesystem::create_directories(testsupport::Path8(again));
  ASSERT_EQ(RunMelsep(again, {path}).status, 0);
  EXPECT_EQ(CutFiles(again), CutFiles(files));
}

// The put holds a file to the rule the cut finds records by: a block is a
// record of its own where the cut gives it as one, and only there does a
// put take it. Lead words at the rule's edges, each with a last byte that
// ends the record or goes on.
TEST(PutTest, ThePutAndTheCutAgreeOnWhatARecordIs) {
  testsupport::TempDir dir;
  const std::string files = dir.Path("files");
  for (const unsigned lead : {0x0000U, 0x0001U, 0x7FFFU, 0x8000U}) {
    for (const std::uint8_t last : {std::uint8_t{0}, std::uint8_t{1}}) {
      SCOPED_TRACE("lead word " + std::to_string(lead) + ", last byte " +
                   std::to_string(last));
      Bytes block = d88::Pattern(d88::kBlockSize, 0x55);
      block[0] = static_cast<std::uint8_t>(lead & 0xFFU);
      block[1] = static_cast<std::uint8_t>(lead >> 8U);
      block.back() = last;
      d88::Disk disk = d88::LayoutDisk();
      d88::PutDriver(disk, d88::Pattern(d88::kDriverSize, 9));
      Bytes area(d88::kMusicAreaSize, 0);
      std::copy(block.begin(), block.end(), area.begin());
      d88::PutMusicArea(disk, area);
      const std::string path = dir.Put(d88::BuildImage({disk}));
      std::filesystem::remove_all(testsupport::Path8(files));
      std::filesystem::create_directories(testsupport::Path8(files));
      ASSERT_EQ(RunMelsep(files, {path}).status, 0);
      const bool cut =
          std::filesystem::exists(testsupport::Path8(files + "/MUS00")) &&
          testsupport::ReadFile(files + "/MUS00") == block;
      testsupport::WriteFile(files + "/MUS00", block);
      std::filesystem::remove(testsupport::Path8(files + "/MUS01"));
      const RunResult put =
          RunMelsep(files, {"-p", "--repack", "-o", dir.Path("new.d88"), path});
      const bool record = lead >= 1 && lead <= 0x7FFF && last == 0;
      EXPECT_EQ(cut, record);
      EXPECT_EQ(put.status == 0, record) << put.err;
    }
  }
}

// Where the page is given two files of one name, its core refuses the put
// as melsep refuses any: one line, status 1.
TEST(PutTest, AFileGivenTwiceIsRefusedAsAPutRefuses) {
  ::testing::internal::CaptureStderr();
  const int status = RefusePutOfFileGivenTwice("i.d88", "MUS01");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "melsep: MUS01: given twice: give each file once\n");
  EXPECT_EQ(status, 1);
}

// Names with more after them than a put reads are no names of its own: a
// put beside them is a put without them.
TEST(PutTest, NamesWithMoreAfterThemAreLeftAlone) {
  const d88::Sample sample = d88::SampleImage();
  testsupport::TempDir dir;
  const std::string path = dir.Put(sample.image);
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  ASSERT_EQ(RunMelsep(files, {path}).status, 0);
  for (const char* name : {"DRIVER~", "DRIVER.bak", "MUS01.hex", "MUS01 (1)",
                           "MUS", "MUSIC", "MUS01~"}) {
    testsupport::WriteFile(files + "/" + name, Bytes(3, 1));
  }
  const RunResult put = RunMelsep(files, {"-p", path});
  EXPECT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(put.err, "");
  EXPECT_EQ(testsupport::ReadFile(path), sample.image);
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

namespace {

#ifndef _WIN32
struct Owned {
  unsigned user, group, mode;
};

Owned OwnerOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid, status.st_mode & 07777U};
}

// A put in place gives the new image the old one's owner, group and mode,
// or, where this user cannot, refuses; a new image takes the input's mode
// less the umask, as cp's copy does, and one that exists keeps its own.
TEST(PutTest, TheOwnerAndTheModeAreKept) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give files to other users";
  }
  const d88::Sample sample = d88::SampleImage();
  testsupport::TempDir dir;
  const std::string path = dir.Put(sample.image);
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  ASSERT_EQ(RunMelsep(files, {path}).status, 0);
  Bytes record = testsupport::ReadFile(files + "/MUS02");
  record[9] ^= 0x33;
  testsupport::WriteFile(files + "/MUS02", record);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const RunResult put = RunMelsep(files, {"-p", path});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_NE(testsupport::ReadFile(path), sample.image);
  const Owned kept = OwnerOf(path);
  EXPECT_EQ(kept.user, 65534U);
  EXPECT_EQ(kept.group, 65534U);
  EXPECT_EQ(kept.mode, 0640U);

  // A new image, made with the mode of the image it is made of.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const std::string fresh = dir.Path("new.d88");
  ASSERT_EQ(RunMelsep(files, {"-p", "-o", fresh, path}).status, 0);
  EXPECT_EQ(OwnerOf(fresh).mode, 0600U);
  // One that exists keeps its own.
  ASSERT_EQ(chmod(fresh.c_str(), 0664), 0);
  ASSERT_EQ(RunMelsep(files, {"-p", "-o", fresh, path}).status, 0);
  EXPECT_EQ(OwnerOf(fresh).mode, 0664U);

  // Nobody may write root's image in a folder anyone may write, but not
  // give a new one root as its owner: refused, and nothing changes.
  ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  std::filesystem::permissions(testsupport::Path8(dir.Path("")),
                               std::filesystem::perms::all);
  std::filesystem::permissions(testsupport::Path8(files),
                               std::filesystem::perms::all);
  const Bytes before = testsupport::ReadFile(path);
  record[10] ^= 0x44;
  testsupport::WriteFile(files + "/MUS02", record);
  testsupport::RunOptions nobody;
  nobody.asNobody = true;
  for (const bool plan : {true, false}) {
    std::vector<std::string> args = {"-p", path};
    if (plan) {
      args.insert(args.begin() + 1, "-l");
    }
    const RunResult refused = RunMelsep(files, args, nobody);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(testsupport::OwnLines(refused.err),
              "melsep: " + path +
                  ": is owned by root:root, and melsep cannot "
                  "give a new image that owner: give -o NEW\n");
    EXPECT_EQ(testsupport::ReadFile(path), before);
    EXPECT_EQ(OwnerOf(path).user, 0U);
  }
  for (const std::string& name : testsupport::ListFiles(dir.Path(""))) {
    EXPECT_EQ(name.find(".melsep-"), std::string::npos) << name << " is left";
  }
  // -o NEW is the way out that the message gives.
  const RunResult copy =
      RunMelsep(files, {"-p", "-o", dir.Path("mine.d88"), path}, nobody);
  EXPECT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(OwnerOf(dir.Path("mine.d88")).user, 65534U);
}
#endif

// -o - writes the new image on standard output, its progress on standard
// error, once the put has been tried whole; not with --json, which is
// standard output's, nor on a terminal. A file named - is -o ./-.
TEST(PutTest, StandardOutputTakesTheImage) {
  const d88::Sample sample = d88::SampleImage();
  testsupport::TempDir dir;
  const std::string path = dir.Put(sample.image);
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  ASSERT_EQ(RunMelsep(files, {path}).status, 0);
  Bytes driver = testsupport::ReadFile(files + "/DRIVER");
  driver[77] ^= 0x5A;
  testsupport::WriteFile(files + "/DRIVER", driver);
  ASSERT_EQ(RunMelsep(files, {"-p", "-o", dir.Path("new.d88"), path}).status,
            0);
  const RunResult piped = RunMelsep(files, {"-p", "-o", "-", path});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()),
            testsupport::ReadFile(dir.Path("new.d88")));
  EXPECT_EQ(testsupport::Lines(piped.err).size(), 1 + sample.records.size());
  EXPECT_EQ(piped.err.rfind("putting ... DRIVER\n", 0), 0U) << piped.err;
  EXPECT_EQ(testsupport::ReadFile(path), sample.image);

  const RunResult json = RunMelsep(files, {"-p", "--json", "-o", "-", path});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "");
  EXPECT_NE(json.err.find("melsep: -o: -o - writes the image on standard "
                          "output, where --json would go"),
            std::string::npos)
      << json.err;
  if (testsupport::HostHasTerminals()) {
    const RunResult terminal =
        testsupport::RunMelsepInTerminal(files, {"-p", "-o", "-", path}, {});
    EXPECT_EQ(terminal.status, 1);
    EXPECT_NE(terminal.out.find("melsep: -: standard output is a terminal"),
              std::string::npos)
        << terminal.out;
  }
  // A failed write of it is no success, and nothing is said to be put.
  if (!testsupport::HostIsWindows()) {
    testsupport::RunOptions full;
    full.stdoutPath = "/dev/full";
    const RunResult failed = RunMelsep(files, {"-p", "-o", "-", path}, full);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "melsep: write error: No space left on device\n");
  }
  const RunResult named = RunMelsep(files, {"-p", "-o", "./-", path});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(testsupport::ReadFile(files + "/-"),
            testsupport::ReadFile(dir.Path("new.d88")));
}

// Two puts into one image at once, each into a disk of its own, both
// stand: the second reads the image once the first has written it. Before
// the folder's lock came first, the later swap took the earlier put's
// disk back to what the later had read.
TEST(PutTest, TwoPutsAtOnceKeepBothEdits) {
  const d88::Sample sample = d88::SampleImage();
  const Bytes twoDisks = d88::BuildImage({sample.disk, sample.disk});
  testsupport::TempDir dir;
  const std::string path = dir.Put(twoDisks);
  std::vector<Bytes> drivers;
  for (const int disk : {1, 2}) {
    const std::string files = dir.Path("disk" + std::to_string(disk));
    std::filesystem::create_directories(testsupport::Path8(files));
    ASSERT_EQ(RunMelsep(files, {"-d", std::to_string(disk), path}).status, 0);
    Bytes driver = testsupport::ReadFile(files + "/DRIVER");
    driver[static_cast<std::size_t>(disk) * 100] ^= 0xFF;
    testsupport::WriteFile(files + "/DRIVER", driver);
    drivers.push_back(driver);
  }
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testsupport::WriteFile(path, twoDisks);
    RunResult first;
    RunResult second;
    std::thread one([&] {
      first = RunMelsep(dir.Path("disk1"), {"-p", "-d", "1", path});
    });
    std::thread two([&] {
      second = RunMelsep(dir.Path("disk2"), {"-p", "-d", "2", path});
    });
    one.join();
    two.join();
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string again = dir.Path("again");
    for (const int disk : {1, 2}) {
      std::filesystem::remove_all(testsupport::Path8(again));
      std::filesystem::create_directories(testsupport::Path8(again));
      ASSERT_EQ(RunMelsep(again, {"-d", std::to_string(disk), path}).status, 0);
      EXPECT_EQ(testsupport::ReadFile(again + "/DRIVER"),
                drivers[static_cast<std::size_t>(disk - 1)])
          << "disk " << disk << "'s edit is lost";
    }
  }
}

// The refusals that write-failed shares say which they are, for scripts.
TEST(PutTest, EachSharedRefusalTellsItsCause) {
  const d88::Sample sample = d88::SampleImage();
  testsupport::TempDir dir;
  const std::string path = dir.Put(sample.image);
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  ASSERT_EQ(RunMelsep(files, {path}).status, 0);
  struct Case {
    const char* cause;
    std::function<bool()> make;  // false where this host cannot
    std::vector<std::string> args;
  };
  const std::string link = dir.Path("link.d88");
  const std::string fifo = dir.Path("fifo.d88");
  const std::vector<Case> cases = {
      {"is-input", [] { return true; }, {"-o", path, path}},
      {"is-link", [&] { return testsupport::MakeSymlink(path, link); }, {link}},
      {"not-regular",
       [&] { return testsupport::MakeFifo(fifo); },
       {"-o", fifo, path}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    if (!c.make()) {
      continue;
    }
    std::vector<std::string> args = {"-p", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = RunMelsep(files, args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\"code\":\"write-failed\""), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(std::string("\"cause\":\"") + c.cause + "\""),
              std::string::npos)
        << result.out;
  }
  EXPECT_EQ(testsupport::ReadFile(path), sample.image);
}

// Scripts are told in numbers and names what a refusal says: the name a
// misnamed file should have, where it has one; the disk a sector lies in.
TEST(PutTest, ScriptsAreToldTheNamesAndNumbersOfARefusal) {
  testsupport::TempDir dir;
  const std::string files = dir.Path("files");
  const auto rewrite = [&](const std::string& name, const Bytes& bytes) {
    return
        [&, name, bytes] { testsupport::WriteFile(files + "/" + name, bytes); };
  };
  Bytes driver = d88::SampleImage().driver;
  driver[100] ^= 1;
  Bytes edited = d88::MusicRecord(1, 1, 6);
  edited[5] ^= 1;
  Bytes protectedSample = d88::SampleImage().image;
  protectedSample[d88::kProtectionOffset] = 0x10;
  const struct {
    const char* name;
    Bytes image;
    std::vector<std::string> args;  // before the image
    std::function<void()> change;   // of the files
    const char* told;               // the message, as --json gives it
  } cases[] = {
      {"one digit",
       d88::SampleImage().image,
       {},
       rewrite("MUS6", d88::MusicRecord(1, 1, 1)),
       R"("code":"misnamed-file","args":{"file":"MUS6","proper":"MUS06"})"},
      {"three digits past 99",
       d88::SampleImage().image,
       {},
       rewrite("MUS100", d88::MusicRecord(1, 1, 1)),
       R"("code":"misnamed-file","args":{"file":"MUS100"})"},
      {"a sector in the disk before",
       DiskPointingBack(),
       {"-d", "2"},
       rewrite("DRIVER", driver),
       R"("code":"disks-overlap","args":{"disk":2,"c":1,"h":1,"r":1,"in":1})"},
      {"a sector in no disk",
       DiskRunningPastItsEnd(),
       {},
       rewrite("MUS00", edited),
       R"("code":"disks-overlap","args":{"disk":1,"c":34,"h":0,"r":5})"},
      {"a disk write-protected",
       protectedSample,
       {},
       [] {},
       R"("code":"write-protected","args":{"disk":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(testsupport::Path8(files));
    std::filesystem::create_directories(testsupport::Path8(files));
    const std::string path = dir.Put(c.image);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    ASSERT_EQ(RunMelsep(files, args).status, 0);
    c.change();
    args.insert(args.begin(), {"-p", "--json"});
    const RunResult result = RunMelsep(files, args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(c.told), std::string::npos) << result.out;
  }
}

// A cut reads a track where its offset points, as ever, and warns where
// that lies outside the disk: here in the disk before it.
TEST(PutTest, ACutWarnsOfATrackOutsideItsDisk) {
  testsupport::TempDir dir;
  const std::string path = dir.Put(DiskPointingBack());
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  const RunResult cut = RunMelsep(files, {"-d", "2", path});
  EXPECT_EQ(cut.status, 0);
  EXPECT_NE(cut.err.find("melsep: " + path +
                         ": warning: track 3 of disk 2 lies in disk 1, "
                         "outside its own: it is read there all the same\n"),
            std::string::npos)
      << cut.err;
  EXPECT_EQ(testsupport::ReadFile(files + "/DRIVER"),
            d88::SampleImage().driver);
  // A script is given the disk it lies in too.
  EXPECT_NE(
      RunMelsep(files, {"--json", "-d", "2", path})
          .out.find(
              R"("code":"track-outside-disk","args":{"track":3,"disk":2,"in":1})"),
      std::string::npos);
  // Disk 1's own tracks are its own: no warning.
  EXPECT_EQ(RunMelsep(files, {"-d", "1", path}).err.find("track "),
            std::string::npos);
  // Past the disk's end, where no disk is.
  const std::string past = dir.Put(DiskRunningPastItsEnd(), "past.d88");
  const RunResult outside = RunMelsep(files, {past});
  EXPECT_EQ(outside.status, 0);
  EXPECT_NE(outside.err.find("melsep: " + past +
                             ": warning: track 68 of disk 1 lies outside it, "
                             "in no disk: it is read there all the same\n"),
            std::string::npos)
      << outside.err;
  EXPECT_NE(
      RunMelsep(files, {"--json", past})
          .out.find(
              R"("code":"track-outside-disk","args":{"track":68,"disk":1})"),
      std::string::npos);
}

// What stands is said to stand: a put whose progress cannot be written
// fails, and says that the image was written all the same.
TEST(PutTest, AnUnwritableStandardOutputSaysTheImageStands) {
  if (testsupport::HostIsWindows()) {
    GTEST_SKIP() << "this host has no /dev/full, nor closed pipes";
  }
  const d88::Sample sample = d88::SampleImage();
  testsupport::TempDir dir;
  const std::string path = dir.Put(sample.image);
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  ASSERT_EQ(RunMelsep(files, {path}).status, 0);
  Bytes driver = testsupport::ReadFile(files + "/DRIVER");
  driver[3] ^= 1;
  testsupport::WriteFile(files + "/DRIVER", driver);
  testsupport::RunOptions full;
  full.stdoutPath = "/dev/full";
  testsupport::RunOptions gone;
  gone.closedPipeOutput = true;
  const struct {
    const testsupport::RunOptions& options;
    const char* reason;
  } cases[] = {{full, "No space left on device"}, {gone, "Broken pipe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    testsupport::WriteFile(path, sample.image);
    const RunResult result = RunMelsep(files, {"-p", path}, c.options);
    EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("melsep: write error: ") + c.reason +
                              "; the image was written all the same\n");
    const std::string again = dir.Path("again");
    std::filesystem::remove_all(testsupport::Path8(again));
    std::filesystem::create_directories(testsupport::Path8(again));
    ASSERT_EQ(RunMelsep(again, {path}).status, 0);
    EXPECT_EQ(testsupport::ReadFile(again + "/DRIVER"), driver);
  }
}

}  // namespace
