// The catalogue as a person asks for it: what --sums and --dat refuse,
// each in one line and before anything is written; what they put on
// standard output in place of the progress lines; and the games a
// datafile names. The sums themselves are held to hashlib and coreutils
// by check_catalogue.py and check_json.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "fault_calls.h"
#include "test_support.h"

namespace {

using testsupport::RunMelsep;
using testsupport::TempDir;

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(dir.WorkFile("s.d88"), d88::SampleImage().image);
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(testsupport::Path8(dir.WorkFile(name)));
  }
  TempDir dir;
};

TEST_F(CatalogueTest, RefusesInOneLineAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // then the image
    const char* says;     // the one line of standard error, or its start
    bool system = false;  // the rest is the system's reason
  };
  std::filesystem::create_directories(testsupport::Path8(dir.WorkFile("d")));
  const bool links = testsupport::MakeSymlink("t.dat", dir.WorkFile("lnk"));
  const bool hard =
      testsupport::MakeHardLink(dir.WorkFile("s.d88"), dir.WorkFile("s.dat"));
  std::vector<Case> cases = {
      {"an unknown algorithm",
       {"--sums=crc32"},
       "melsep: crc32: not a checksum for a manifest: --sums takes md5, sha1 "
       "or sha256\n"},
      {"sums with json",
       {"--sums=md5", "--json"},
       "melsep: --sums: --sums makes standard output a manifest, where --json "
       "would go, and the JSON holds the sums; give one of them\n"},
      {"sums with a put",
       {"-p", "--sums=sha1"},
       "melsep: --sums: --sums and --dat catalogue the files a cut gives; "
       "give them without --put\n"},
      {"a datafile with a put",
       {"-p", "--dat=x.dat"},
       "melsep: --dat: --sums and --dat catalogue the files a cut gives; "
       "give them without --put\n"},
      {"image sums without json",
       {"--image-sums"},
       "melsep: --image-sums: --image-sums adds the image's sums to --json; "
       "give it with --json\n"},
      {"two on standard output",
       {"--dat=-", "--sums=sha256"},
       "melsep: --dat: --dat - writes the datafile on standard output, where "
       "--sums or --json would go; give --dat a file's name\n"},
      {"a datafile that is a folder", {"--dat=d"}, "melsep: d: ", true},
      {"a name a cut writes",
       {"--dat=out/MUS07"},
       "melsep: out/MUS07: a name the cut gives its own files; give the "
       "datafile another\n"},
      {"a disk's folder",
       {"-d", "all", "--dat=out/disk1"},
       "melsep: out/disk1: a name the cut gives its own files; give the "
       "datafile another\n"},
      {"an image's name",
       {"--dat=new.D88"},
       "melsep: new.D88: an image's name; give the datafile another\n"},
  };
  if (links) {
    cases.push_back({"a link",
                     {"--dat=lnk"},
                     "melsep: lnk: is a link, and melsep writes through no "
                     "link\n"});
  }
  // Where the system can tell one file by two names.
  if (hard && !testsupport::HostIsWindows()) {
    cases.push_back({"the image under another name",
                     {"--dat=s.dat"},
                     "melsep: s.dat: is the input image\n"});
  }
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-C", "out", "s.d88"});
    const auto result = RunMelsep(dir.Work(), args);
    EXPECT_EQ(result.status, 1) << c.name;
    const std::string told = testsupport::OwnLines(result.err);
    const std::string first = told.substr(0, told.find('\n') + 1);
    if (c.system) {
      EXPECT_EQ(first.rfind(c.says, 0), 0U) << c.name << ": " << result.err;
    } else {
      EXPECT_EQ(first, c.says) << c.name << ": " << result.err;
    }
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_FALSE(Exists("out")) << c.name << ": the cut wrote";
    EXPECT_FALSE(Exists("t.dat") || Exists("x.dat")) << c.name;
  }
}

// A file system that takes no new file where the datafile goes: told
// before the cut, which then writes nothing either.
TEST_F(CatalogueTest, AReadOnlyPlaceForTheDatafileRefusesTheCut) {
  // In this process, from the folder the run would start in.
  struct InFolder {
    std::filesystem::path was = std::filesystem::current_path();
    ~InFolder() { std::filesystem::current_path(was); }
  } back;
  std::filesystem::current_path(testsupport::Path8(dir.Work()));
  const std::vector<std::string> args = {"-C", "out", "--dat=cat/x.dat",
                                         "s.d88"};
  faults::Run(args, faults::Faults{});
  const std::vector<faults::Call> clean = faults::Calls();
  std::filesystem::remove_all(testsupport::Path8(dir.WorkFile("out")));
  std::filesystem::remove_all(testsupport::Path8(dir.WorkFile("cat")));
  // The first folder made is the datafile's.
  const auto made = std::find(clean.begin(), clean.end(), faults::kMakeFolder) -
                    clean.begin();
  ASSERT_LT(static_cast<std::size_t>(made), clean.size());
  faults::Faults settings;
  settings.failAt = static_cast<int>(made) + 1;
  settings.error = EROFS;
  const faults::RunOutcome ending = faults::Run(args, settings);
  EXPECT_EQ(ending.status, 1);
  EXPECT_NE(ending.err.find("Read-only file system"), std::string::npos)
      << ending.err;
  EXPECT_EQ(ending.out, "");
  EXPECT_FALSE(Exists("out"));
  EXPECT_FALSE(Exists("cat"));
}

// What standard output holds: the catalogue asked for in place of the
// progress lines, and nothing else.
TEST_F(CatalogueTest, StandardOutputHoldsTheCatalogueAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // then the image
    const char* starts;             // standard output's start
    std::size_t lines;
    bool written;  // the cut's files stand
  };
  const std::vector<Case> cases = {
      {"a manifest of the cut",
       {"--sums=md5", "-C", "out"},
       "41f577224fbc4bb9ba30b805c349d266  out/DRIVER\n",
       8,
       true},
      {"a quiet one",
       {"--sums=md5", "-q", "-C", "out/"},
       "41f577224fbc4bb9ba30b805c349d266  out/DRIVER\n",
       8,
       true},
      {"a listing's",
       {"-l", "--sums=sha1"},
       "f33cc97d498c0069c02e8857057c0e4e93f200ac  DRIVER\n",
       8,
       false},
      {"every disk's",
       {"-l", "--sums=md5", "-d", "all", "-C", "o"},
       "41f577224fbc4bb9ba30b805c349d266  o/disk1/DRIVER\n",
       8,
       false},
      {"a datafile",
       {"--dat=-", "-C", "out"},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
       21,
       true},
      {"a listing's datafile",
       {"-l", "--dat=-"},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
       21,
       false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(testsupport::Path8(dir.WorkFile("out")));
    std::vector<std::string> args = c.args;
    args.push_back("s.d88");
    const auto result = RunMelsep(dir.Work(), args);
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.out.rfind(c.starts, 0), 0U)
        << c.name << ": " << result.out;
    EXPECT_EQ(testsupport::Lines(result.out).size(), c.lines)
        << c.name << ": " << result.out;
    EXPECT_EQ(result.out.find("cutting ..."), std::string::npos) << c.name;
    EXPECT_EQ(Exists("out/DRIVER"), c.written) << c.name;
  }
}

// Only what committed is catalogued: an image -n skips, or one that
// failed, is in neither the manifest nor the datafile.
TEST_F(CatalogueTest, LeavesOutWhatWasNotCut) {
  testsupport::WriteFile(dir.WorkFile("t.d88"), d88::SampleImage().image);
  testsupport::WriteFile(dir.WorkFile("bad.d88"), d88::Pattern(4096, 3));
  ASSERT_EQ(RunMelsep(dir.Work(), {"-b", "-C", "out", "s.d88"}).status, 0);
  const auto result =
      RunMelsep(dir.Work(), {"-b", "-n", "-C", "out", "--sums=md5",
                             "--dat=c.dat", "s.d88", "t.d88", "bad.d88"});
  EXPECT_EQ(result.status, 1);
  const auto lines = testsupport::Lines(result.out);
  ASSERT_EQ(lines.size(), 8U) << result.out;
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("  out/t/"), std::string::npos) << line;
  }
  const std::string datafile = testsupport::Slurp(dir.WorkFile("c.dat"));
  EXPECT_NE(datafile.find("<game name=\"t\">"), std::string::npos) << datafile;
  EXPECT_EQ(datafile.find("<game name=\"s\">"), std::string::npos) << datafile;
  EXPECT_EQ(datafile.find("bad"), std::string::npos) << datafile;
}

// Files that stand are catalogued even where the run fails after them:
// --strict fails on the warning of an earlier cut's file past the last.
TEST_F(CatalogueTest, CataloguesFilesThatStandInARunThatFailsAfterThem) {
  ASSERT_EQ(RunMelsep(dir.Work(), {"-C", "out", "s.d88"}).status, 0);
  testsupport::WriteFile(dir.WorkFile("out/MUS07"), d88::Pattern(128, 1));
  const auto result =
      RunMelsep(dir.Work(), {"--strict", "-C", "out", "--dat=c.dat", "s.d88"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("warning: "), std::string::npos) << result.err;
  EXPECT_NE(testsupport::Slurp(dir.WorkFile("c.dat")).find("<game name=\"s\">"),
            std::string::npos)
      << result.err;
}

// Each game is the folder its files are in below -C, or, for a disk cut
// into -C itself, the image's stem; -d all tells each disk of its image.
TEST_F(CatalogueTest, DatafileNamesEachGameByItsFolder) {
  d88::Disk second = d88::SmallerSample().disk;
  testsupport::WriteFile(dir.WorkFile("two.d88"),
                         d88::BuildImage({d88::SampleImage().disk, second}));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> games;  // "name|description"
  };
  const std::vector<Case> cases = {
      {{"s.d88"}, {"s|s.d88"}},
      {{"-d", "all", "two.d88"},
       {"disk1|two.d88 (disk 1)", "disk2|two.d88 (disk 2)"}},
      {{"-b", "s.d88", "two.d88"}, {"s|s.d88", "two|two.d88"}},
      {{"-"}, {"stdin|-"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-l", "--dat=-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testsupport::RunOptions options;
    options.stdinPath = dir.WorkFile("s.d88");
    const auto result = RunMelsep(dir.Work(), args, options);
    std::vector<std::string> games;
    for (std::size_t at = result.out.find("<game name=\"");
         at != std::string::npos;
         at = result.out.find("<game name=\"", at + 1)) {
      const std::size_t name = at + 12;
      const std::size_t nameEnd = result.out.find('"', name);
      const std::size_t text = result.out.find("<description>", at) + 13;
      games.push_back(
          result.out.substr(name, nameEnd - name) + "|" +
          result.out.substr(text, result.out.find('<', text) - text));
    }
    EXPECT_EQ(games, c.games) << result.out << result.err;
  }
}

}  // namespace
