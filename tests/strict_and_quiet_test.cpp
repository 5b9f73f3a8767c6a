// The command line as scripts use it: --strict, which fails on what was
// read wrong before anything is written, and on any warning after; -q,
// which says only what went wrong; --progress, the bar on any stream; and
// a listing that tells a refused file by its refusal alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using testsupport::RunMelsep;
using testsupport::TempDir;

// The sample cut short inside its music runs: a cut warns of them.
Bytes Truncated() {
  Bytes image = d88::SampleImage().image;
  image.resize(image.size() / 2);
  return image;
}

Bytes TwoDisks() {
  d88::Disk second = d88::SmallerSample().disk;
  second.name = "SECOND";
  return d88::BuildImage({d88::SampleImage().disk, second});
}

// A picture renamed .d88: its first bytes make a header of nonsense.
Bytes Picture() {
  Bytes bytes = d88::Pattern(4096, 7);
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::copy(std::begin(png), std::end(png), bytes.begin());
  return bytes;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class ScriptOptionsTest : public ::testing::Test {
 protected:
  // Whether the folder the cut writes into holds anything.
  bool Wrote() const {
    const std::string out = dir.Path("out");
    return std::filesystem::exists(testsupport::Path8(out)) &&
           !std::filesystem::is_empty(testsupport::Path8(out));
  }

  TempDir dir;
};

// --strict: a warning of what was read refuses the image before anything
// is written, after the warnings themselves; without it, the same image is
// cut with warnings and status 0.
TEST_F(ScriptOptionsTest, StrictRefusesWhatWasReadWrong) {
  struct Case {
    const char* name;
    Bytes (*image)();
    std::vector<std::string> args;  // then -C out and the image
    int status;
    bool written;
    std::size_t warnings;  // lines of standard error
    bool refused;          // the strict refusal ends standard error
  };
  const std::string refusal =
      ": --strict refuses an image that warns of what was read: nothing is "
      "written\n";
  const std::vector<Case> cases = {
      {"a truncated image", Truncated, {}, 0, true, 2, false},
      {"a truncated image, strictly",
       Truncated,
       {"--strict"},
       1,
       false,
       2,
       true},
      {"doubtful sectors, strictly",
       [] { return d88::DoubtfulSample().image; },
       {"--strict"},
       1,
       false,
       6,
       true},
      {"a listing, strictly", Truncated, {"-l", "--strict"}, 1, false, 0, true},
      {"an intact image, strictly",
       [] { return d88::SampleImage().image; },
       {"--strict"},
       0,
       true,
       0,
       false},
      // A note is no warning.
      {"two disks, strictly", TwoDisks, {"--strict"}, 0, true, 0, false},
      {"an intact listing, strictly",
       [] { return d88::SampleImage().image; },
       {"-l", "--strict"},
       0,
       false,
       0,
       false},
      // No disk of this kind: refused as such, not for its warnings.
      {"a picture's listing, strictly",
       Picture,
       {"-l", "--strict"},
       1,
       false,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(testsupport::Path8(dir.Path("out")));
    const std::string image = dir.Put(c.image());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-C", dir.Path("out"), image});
    const auto result = RunMelsep(dir.Path(""), args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(Wrote(), c.written);
    EXPECT_EQ(Count(result.err, ": warning: "), c.warnings) << result.err;
    const bool refused = result.err.size() >= refusal.size() &&
                         result.err.compare(result.err.size() - refusal.size(),
                                            refusal.size(), refusal) == 0;
    EXPECT_EQ(refused, c.refused) << result.err;
  }
}

// What --strict refuses, scripts read from --json as the object's error,
// of a cut and of a listing alike.
TEST_F(ScriptOptionsTest, StrictRefusalIsTheJsonError) {
  const std::string image = dir.Put(Truncated());
  for (const bool list : {false, true}) {
    SCOPED_TRACE(list ? "a listing" : "a cut");
    std::vector<std::string> args = {"--json", "--strict", "-C", "out", image};
    if (list) {
      args.insert(args.begin(), "-l");
    }
    const auto result = RunMelsep(dir.Path(""), args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(Count(result.out, "\n"), 1U) << result.out;
    EXPECT_NE(result.out.find("\"written\":false,\"error\":\"--strict refuses"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"code\":\"strict-refused\""),
              std::string::npos);
    EXPECT_FALSE(Wrote());
  }
}

// A warning told once the files stand leaves them, and fails the run.
TEST_F(ScriptOptionsTest, StrictFailsOnAWarningAfterTheFilesStand) {
  const std::string image = dir.Put(d88::SmallerSample().image);
  // An earlier cut with more records than this one has.
  ASSERT_EQ(
      RunMelsep(dir.Path(""),
                {"-C", "out", dir.Put(d88::SampleImage().image, "more.d88")})
          .status,
      0);
  const auto result = RunMelsep(dir.Path(""), {"--strict", "-C", "out", image});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(": warning: "), std::string::npos) << result.err;
  EXPECT_EQ(testsupport::ReadFile(dir.Path("out/MUS00")),
            d88::SmallerSample().records[0]);
}

// A put strictly refuses a disk with doubtful sectors, and writes nothing.
TEST_F(ScriptOptionsTest, StrictRefusesAPutIntoDoubtfulSectors) {
  const Bytes doubtful = d88::DoubtfulSample().image;
  const std::string image = dir.Put(doubtful);
  ASSERT_EQ(RunMelsep(dir.Path(""), {"-C", "files", image}).status, 0);
  const auto result =
      RunMelsep(dir.Path(""), {"-p", "--strict", "-C", "files", image});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("strict refuses"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testsupport::ReadFile(image), doubtful);
  // An intact disk is put as without it.
  const std::string intact = dir.Put(d88::SampleImage().image, "intact.d88");
  ASSERT_EQ(RunMelsep(dir.Path(""), {"-C", "whole", intact}).status, 0);
  EXPECT_EQ(
      RunMelsep(dir.Path(""), {"-p", "--strict", "-C", "whole", intact}).status,
      0);
}

// In a batch the others go on, and the summary counts the refused image
// as failed.
TEST_F(ScriptOptionsTest, StrictBatchGoesOnAndCountsTheRefusedAsFailed) {
  dir.Put(d88::SampleImage().image, "good.d88");
  dir.Put(Truncated(), "short.d88");
  const auto result = RunMelsep(
      dir.Path(""), {"-b", "--strict", "-C", "out", "good.d88", "short.d88"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      std::filesystem::exists(testsupport::Path8(dir.Path("out/good/DRIVER"))));
  EXPECT_FALSE(
      std::filesystem::exists(testsupport::Path8(dir.Path("out/short"))));
  EXPECT_NE(result.err.find("melsep: 2 images: 1 cut, 1 failed\n"),
            std::string::npos)
      << result.err;
  // Nothing to warn of: a strict batch is a batch.
  EXPECT_EQ(RunMelsep(dir.Path(""), {"-b", "--strict", "-C", "all", "good.d88"})
                .status,
            0);
}

// -q: no progress lines, no bar and no notes; warnings, errors and the
// batch's summary stay, and --json is as without it.
TEST_F(ScriptOptionsTest, QuietSaysOnlyWhatWentWrong) {
  const std::string two = dir.Put(TwoDisks(), "two.d88");
  const std::string truncated = dir.Put(Truncated(), "short.d88");
  const auto plain = RunMelsep(dir.Path(""), {"-q", "-C", "a", two});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "") << "the note on the other disk is quiet";
  const auto warned = RunMelsep(dir.Path(""), {"-q", "-C", "b", truncated});
  EXPECT_EQ(warned.out, "");
  EXPECT_EQ(Count(warned.err, ": warning: "), 2U) << warned.err;
  const auto batch = RunMelsep(
      dir.Path(""), {"-b", "-q", "--progress", "-C", "c", two, truncated});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err,
            "melsep: --progress: --progress draws the bar that --quiet takes "
            "away; give one of them\nTry 'melsep --help' for more "
            "information.\n");
  // In turn, so that one run reads both images of two disks.
  const std::string again = dir.Put(TwoDisks(), "again.d88");
  const auto quiet = RunMelsep(
      dir.Path(""), {"-b", "-q", "-j", "1", "-C", "d", two, truncated, again});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(Count(quiet.err, ": note: "), 0U) << quiet.err;
  EXPECT_NE(quiet.err.find("melsep: 3 images: 3 cut (1 with warnings)\n"),
            std::string::npos)
      << quiet.err;
  const auto json = RunMelsep(dir.Path(""), {"--json", "-l", two});
  const auto quietJson = RunMelsep(dir.Path(""), {"--json", "-l", "-q", two});
  EXPECT_EQ(quietJson.out, json.out);
}

// --progress: the bar where standard error is a pipe, 80 columns wide; a
// batch alone has one.
TEST_F(ScriptOptionsTest, ProgressDrawsTheBarOnAnyStream) {
  dir.Put(d88::SampleImage().image, "a.d88");
  const auto result =
      RunMelsep(dir.Path(""), {"-b", "--progress", "-C", "out", "a.d88"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("\r1/1 [###################]"), std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("cutting ... "), std::string::npos);
  // On a terminal the bar takes the terminal's width, as without it.
  if (testsupport::HostHasTerminals()) {
    const auto shown = testsupport::RunMelsepInTerminal(
        dir.Path(""), {"-b", "--progress", "-C", "shown", "a.d88"}, {}, 60);
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("\r1/1 [##############]" + std::string(38, ' ')),
              std::string::npos)
        << shown.out;
  }
  const auto alone = RunMelsep(dir.Path(""), {"--progress", "a.d88"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err.rfind("melsep: --progress: --progress draws a batch's "
                            "bar; give it with --batch\n",
                            0),
            0U)
      << alone.err;
}

// A listing of a file that is no disk of this kind tells its refusal, and
// no disk line of what its bytes would make.
TEST_F(ScriptOptionsTest, AListingOfARefusedFileIsItsRefusal) {
  const std::string picture = dir.Put(Picture(), "picture.d88");
  const auto result = RunMelsep(dir.Path(""), {"-l", picture});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "melsep: " + picture +
                            ": disk 1 holds none of the sectors melsep cuts "
                            "(not this kind of disk?)\n");
}

}  // namespace
