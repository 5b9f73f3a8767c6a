// Many images in one run: each cut as a run of its own would cut it, into
// a folder of its own, with failures told and passed over, a summary, a
// progress bar only on a terminal, and a signal that stops the batch
// between whole images.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "batch/batch.h"
#include "d88_builder.h"
#include "image_mutations.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using testsupport::ReadFile;
using testsupport::RunMelsep;
using testsupport::RunOptions;
using testsupport::TempDir;

// Every file below `folder`, by its path there, with its bytes.
using Tree = std::map<std::string, Bytes>;

// The files below a folder, by their paths from it.
Tree TakeTree(const std::string& folder) {
  return testsupport::TakeSnapshot(folder, true);
}

// How the tool joins a folder and a name on this host.
std::string Joined(const std::string& folder, const std::string& name) {
  return folder + (testsupport::HostIsWindows() ? "\\" : "/") + name;
}

std::string Repeated(const std::string& part, int times) {
  std::string whole;
  for (int k = 0; k < times; ++k) {
    whole += part;
  }
  return whole;
}

Bytes TwoDisks() {
  d88::Disk second = d88::SmallerSample().disk;
  second.name = "SECOND";
  return d88::BuildImage({d88::SampleImage().disk, second});
}

class BatchTest : public ::testing::Test {
 protected:
  // Puts `image` at `path` below the test's folder, with its folders.
  void Put(const std::string& path, const Bytes& image) {
    std::filesystem::create_directories(
        testsupport::Path8(dir.Path(path)).parent_path());
    testsupport::WriteFile(dir.Path(path), image);
  }
  // Runs melsep in the test's folder, where the images are.
  testsupport::RunResult Run(const std::vector<std::string>& args,
                             const RunOptions& options = {}) {
    return RunMelsep(dir.Path(""), args, options);
  }

  TempDir dir;
};

// A batch over a tree and a file gives each image the folder its place
// calls for, and in it what a run of its own gives: the same files, the
// same progress lines with the folder before each name, the same messages.
TEST_F(BatchTest, CutsEachImageAsARunOfItsOwnWould) {
  Put("disks/a.d88", d88::SampleImage().image);
  Put("disks/pc88/a.d88", d88::SmallerSample().image);
  Put("disks/pc88/A.D77", d88::DoubtfulSample().image);
  Put("disks/pc88/b.d88", d88::SampleImage().image);
  // Music pieces 2 and 3 missing: their bytes are the zeros a run of its
  // own starts with, not those of the image before.
  Put("disks/pc88/c.d88", d88::BuildDisk(d88::LayoutDisk(40)));
  Put("disks/pc88/notes.txt", Bytes{'h', 'i'});
  Put("disks/x/two.d88", TwoDisks());
  Put("disks/x/empty.d88", {});
  Put("disks/x/c.d68", d88::SmallerSample().image);
  Put("disks/x/d.D98", d88::SampleImage().image);
  Put("disks/x/..d88", d88::SampleImage().image);  // not into ".."
  Put("disks/x/e.d89", d88::SampleImage().image);  // not an image's name
  Put("other/a.d88", d88::SmallerSample().image);
  // Not followed: its images would come twice.
  const bool linked =
      testsupport::MakeSymlink("../x", dir.Path("disks/pc88/link"));
  struct Expected {
    std::string path;
    std::string folder;  // "": not this kind of disk, nothing written
  };
  // In name order, byte by byte: "A.D77" before "a.d88"; a folder that an
  // earlier image has, in any case, gets -2.
  const std::vector<Expected> images = {
      {"disks/a.d88", "a"},
      {"disks/pc88/A.D77", "pc88/A"},
      {"disks/pc88/a.d88", "pc88/a-2"},
      {"disks/pc88/b.d88", "pc88/b"},
      {"disks/pc88/c.d88", "pc88/c"},
      {"disks/x/..d88", "x/..d88"},
      {"disks/x/c.d68", "x/c"},
      {"disks/x/d.D98", "x/d"},
      {"disks/x/empty.d88", ""},
      {"disks/x/two.d88", "x/two"},
      {"other/a.d88", "a-2"},
  };
  const auto batch = Run({"-b", "-C", "out", "disks", "other/a.d88"});
  std::string out;
  std::string err;
  Tree expected;
  for (const Expected& image : images) {
    const std::string folder = image.folder.empty() ? "none" : image.folder;
    // The path as the batch tells of it: joined as this host joins them
    // where the search found it, as given where it was given.
    std::string path = image.path;
    if (path.rfind("disks/", 0) == 0 && testsupport::HostIsWindows()) {
      std::replace(path.begin(), path.end(), '/', '\\');
    }
    const auto alone = Run({"-C", "alone/" + folder, path});
    EXPECT_EQ(alone.status, image.folder.empty() ? 1 : 0) << image.path;
    for (const std::string& line : testsupport::Lines(alone.out)) {
      const std::string name = line.substr(line.rfind(' ') + 1);
      std::string shown = image.folder;
      for (char& c : shown) {
        c = c == '/' && testsupport::HostIsWindows() ? '\\' : c;
      }
      out += "cutting ... " + Joined(shown, name) + "\n";
    }
    err += alone.err;
    for (const auto& [name, bytes] : TakeTree(dir.Path("alone/" + folder))) {
      expected[image.folder + "/" + name] = bytes;
    }
  }
  EXPECT_EQ(TakeTree(dir.Path("out")), expected);
  EXPECT_EQ(batch.out, out);
  EXPECT_EQ(batch.err,
            err +
                "melsep: 11 images: 10 cut (2 with warnings), 1 not this "
                "kind of disk\n");
  EXPECT_EQ(batch.status, 1);
  EXPECT_FALSE(
      std::filesystem::exists(testsupport::Path8(dir.Path("out/x/empty"))));
  if (!linked) {
    std::printf(
        "(no symbolic link on this host: not checked that one into a "
        "folder is passed over)\n");
  }
}

// Side by side the images of a batch give, byte for byte, what they give
// one after another: the same lines on each stream and in the order of
// both on one pipe, the same files and the same status, over the fuzzer's
// corpus and a tree of the builder's images (one whose folder lies on
// another's way, and a --json of seventy disks far longer than a worker
// holds).
TEST_F(BatchTest, SideBySideTellsAndWritesWhatInTurnDoes) {
  for (const auto& [name, bytes] : d88::CorpusImages()) {
    Put("in/corpus/" + name, bytes);
  }
  Put("in/tree/a.d88", d88::SampleImage().image);
  Put("in/tree/a/b.d88", d88::SmallerSample().image);
  Put("in/tree/deep/er/c.d77", d88::DoubtfulSample().image);
  Put("in/tree/deep/notes.txt", Bytes{'h', 'i'});
  const std::vector<std::vector<std::string>> kRuns = {
      {},
      {"--json"},
      {"-l"},
      {"-l", "-v"},
      {"-d", "all"},
      {"--json", "-d", "all"},
      {"-l", "-d", "all", "-v"},
  };
  for (const std::vector<std::string>& options : kRuns) {
    std::string shown = "-j N";
    for (const std::string& option : options) {
      shown += " " + option;
    }
    SCOPED_TRACE(shown);
    std::map<std::string, testsupport::RunResult> runs;
    std::map<std::string, Tree> trees;
    for (const std::string jobs : {"1", "8"}) {
      std::vector<std::string> run = {"-b", "-j", jobs, "-C", "out-" + jobs};
      run.insert(run.end(), options.begin(), options.end());
      run.push_back("in");
      runs[jobs] = Run(run);
      RunOptions merged;
      merged.mergeOutput = true;
      std::filesystem::remove_all(testsupport::Path8(dir.Path("out-" + jobs)));
      runs[jobs + "+"] = Run(run, merged);
      trees[jobs] = TakeTree(dir.Path("out-" + jobs));
    }
    EXPECT_EQ(runs["1"].status, runs["8"].status);
    EXPECT_EQ(runs["1"].out, runs["8"].out);
    EXPECT_EQ(runs["1"].err, runs["8"].err);
    EXPECT_EQ(runs["1+"].out, runs["8+"].out);
    EXPECT_EQ(trees["1"], trees["8"]);
    EXPECT_NE(runs["8"].err.find(" images: "), std::string::npos)
        << runs["8"].err;
  }
}

// -d all: each disk of a file of several into diskN, as -d N cuts it; a
// file of one disk as a plain run does, in its own folder.
TEST_F(BatchTest, AllDisksGoIntoAFolderEach) {
  Put("two.d88", TwoDisks());
  Put("one.d88", d88::SampleImage().image);
  // The second disk lacks music pieces 2 and 3: zeros, as a run of that
  // disk alone gives, not the first disk's bytes.
  Put("gaps.d88",
      d88::BuildImage({d88::SampleImage().disk, d88::LayoutDisk(40)}));
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::vector<std::string>> folders;  // -> a run
  };
  const std::vector<Case> cases = {
      {{"-d", "all", "-C", "out", "two.d88"},
       {{"disk1", {"-d", "1", "two.d88"}}, {"disk2", {"-d", "2", "two.d88"}}}},
      {{"-d", "all", "-C", "out", "gaps.d88"},
       {{"disk1", {"-d", "1", "gaps.d88"}},
        {"disk2", {"-d", "2", "gaps.d88"}}}},
      {{"-d", "all", "-C", "out", "one.d88"}, {{"disk1", {"one.d88"}}}},
      {{"-b", "--disk=all", "-C", "out", "two.d88", "one.d88"},
       {{"two/disk1", {"-d", "1", "two.d88"}},
        {"two/disk2", {"-d", "2", "two.d88"}},
        {"one/disk1", {"one.d88"}}}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(testsupport::Path8(dir.Path("out")));
    EXPECT_EQ(Run(c.args).status, 0) << c.args.back();
    Tree expected;
    for (const auto& [folder, args] : c.folders) {
      std::filesystem::remove_all(testsupport::Path8(dir.Path("alone")));
      std::vector<std::string> alone = {"-C", "alone"};
      alone.insert(alone.end(), args.begin(), args.end());
      EXPECT_EQ(Run(alone).status, 0);
      for (const auto& [name, bytes] : TakeTree(dir.Path("alone"))) {
        expected[folder.empty() ? name : folder + "/" + name] = bytes;
      }
    }
    EXPECT_EQ(TakeTree(dir.Path("out")), expected) << c.args.back();
  }
  // One disk that is not this kind refuses the file whole.
  Put("half.d88", d88::BuildImage({d88::SampleImage().disk, d88::Disk{}}));
  const auto half = Run({"-d", "all", "-C", "half", "half.d88"});
  EXPECT_EQ(half.status, 1);
  EXPECT_EQ(half.err,
            "melsep: half.d88: disk 2 holds none of the sectors melsep cuts "
            "(not this kind of disk?)\n");
  EXPECT_FALSE(std::filesystem::exists(testsupport::Path8(dir.Path("half"))));
  // A folder given with its separator gets no second one in a message.
  Put("blocked/disk1", Bytes{'x'});
  const auto blocked = Run({"-d", "all", "-C", "blocked/", "two.d88"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err.rfind("melsep: blocked/disk1: ", 0), 0U) << blocked.err;
}

// An image that fails, to open or to write, is told; the batch goes on
// with the next, and its status says that not all went well. With -n, an
// image whose files exist is skipped, and says so.
TEST_F(BatchTest, FailuresAndSkipsAreToldAndPassedOver) {
  Put("a.d88", d88::SampleImage().image);
  Put("blocked.d88", d88::SampleImage().image);
  Put("c.d88", d88::SmallerSample().image);
  Put("out/blocked", Bytes{'x'});  // where its folder would be
  const auto result =
      Run({"-b", "-C", "out", "a.d88", "missing.d88", "blocked.d88", "c.d88"});
  EXPECT_EQ(result.status, 1);
  const Tree tree = TakeTree(dir.Path("out"));
  EXPECT_EQ(tree.count("a/DRIVER"), 1U);
  EXPECT_EQ(tree.count("c/DRIVER"), 1U);
  EXPECT_EQ(tree.count("missing/DRIVER"), 0U);
  const auto lines = testsupport::Lines(result.err);
  ASSERT_EQ(lines.size(), 3U) << result.err;
  EXPECT_EQ(lines[0].rfind("melsep: missing.d88: ", 0), 0U) << lines[0];
  EXPECT_EQ(lines[1].rfind("melsep: " + Joined("out", "blocked") + ": ", 0), 0U)
      << lines[1];
  EXPECT_EQ(lines[2], "melsep: 4 images: 2 cut, 2 failed");

  const auto again = Run({"-b", "-n", "-C", "out", "a.d88", "blocked.d88"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(TakeTree(dir.Path("out")), tree);
  EXPECT_EQ(again.err.find("melsep: " + Joined(Joined("out", "a"), "DRIVER") +
                           ": File exists; the image is skipped\n"),
            0U)
      << again.err;
  EXPECT_NE(again.err.find("melsep: 2 images: 0 cut, 1 skipped, 1 failed\n"),
            std::string::npos)
      << again.err;
}

// "-" is standard input, cut into stdin/.
TEST_F(BatchTest, StandardInputGoesToItsOwnFolder) {
  Put("a.d88", d88::SampleImage().image);
  RunOptions piped;
  piped.stdinBytes = d88::SmallerSample().image;
  EXPECT_EQ(Run({"-b", "-C", "out", "-", "a.d88"}, piped).status, 0);
  EXPECT_EQ(Run({"-C", "alone", "-"}, piped).status, 0);
  Tree expected;
  for (const auto& [name, bytes] : TakeTree(dir.Path("alone"))) {
    expected["stdin/" + name] = bytes;
  }
  Tree cut = TakeTree(dir.Path("out"));
  cut.erase(cut.lower_bound("a/"), cut.lower_bound("a0"));
  EXPECT_EQ(cut, expected);
}

// A progress line shows the image's folder as it is, with only what a
// terminal would act on escaped.
TEST_F(BatchTest, ProgressLinesShowTheFolderAsItIs) {
  if (testsupport::HostIsWindows()) {
    GTEST_SKIP() << "Windows' names hold no quote";
  }
  Put("say \"hi\"\\\x1B.d88", d88::SampleImage().image);
  const auto result = Run({"-b", "-C", "out", "say \"hi\"\\\x1B.d88"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("cutting ... say \"hi\"\\\\x1B/DRIVER\n"),
            std::string::npos)
      << result.out;
}

// A signal at any write: the images cut before it are whole, each one it
// came in is undone (its folder too), the summary tells where it stopped,
// and the process ends as that signal. One after another, no image after
// the one it stopped is begun; side by side (where a signal comes to any
// thread), an image after it may have been cut already, and is counted.
// Two workers leave images that neither took: those count as stopped too,
// never as failed.
TEST_F(BatchTest, SignalUndoesTheImageBeingCutAndStops) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (const std::string& name : names) {
    Put(name + ".d88", d88::SampleImage().image);
  }
  const std::size_t files = 1 + d88::SampleImage().records.size();
  for (const std::string jobs : {"1", "2", "5"}) {
    SCOPED_TRACE("-j " + jobs);
    const bool inTurn = jobs == "1";
    int stopped = 0;
    for (std::size_t n = 1; n <= names.size() * files + 2; ++n) {
      std::filesystem::remove_all(testsupport::Path8(dir.Path("out")));
      RunOptions options;
      const std::string inject = "write:signal=INT:when=" + std::to_string(n);
      if (!testsupport::UnderStrace({"-f", "-o", "/dev/null", "-e",
                                     "trace=write", "-e", "inject=" + inject},
                                    &options)) {
        GTEST_SKIP() << "needs strace, and melsep run directly";
      }
      std::vector<std::string> run = {"-b", "-j", jobs, "-C", "out"};
      for (const std::string& name : names) {
        run.push_back(name + ".d88");
      }
      const auto result = Run(run, options);
      // A batch that hangs would hang every later case the same way.
      ASSERT_FALSE(result.timedOut) << inject;
      const Tree tree = TakeTree(dir.Path("out"));
      std::size_t whole = 0;
      std::size_t first = names.size();  // the first not whole
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (tree.count(names[k] + "/DRIVER") != 0) {
          ++whole;
        } else if (first == names.size()) {
          first = k;
        }
      }
      // Whole images, and no part of one; and a progress line for each
      // file that stands, none for one that was undone.
      EXPECT_EQ(tree.size(), whole * files) << inject;
      std::set<std::string> told;
      for (const std::string& line : testsupport::Lines(result.out)) {
        if (line.rfind("cutting ... ", 0) == 0) {
          told.insert(line.substr(12));
        }
      }
      std::set<std::string> standing;
      for (const auto& [path, bytes] : tree) {
        standing.insert(path);
      }
      EXPECT_EQ(told, standing) << inject;
      if (inTurn) {
        EXPECT_EQ(whole, first) << inject << ": one cut after the signal";
      }
      if (result.exited) {
        EXPECT_EQ(whole, names.size()) << inject;
        continue;
      }
      ++stopped;
      EXPECT_EQ(result.signal, SIGINT) << inject;
      // A signal at the summary's own writes comes after all is told.
      if (whole == names.size()) {
        continue;
      }
      EXPECT_NE(result.err.find("melsep: " + std::to_string(names.size()) +
                                " images: " + std::to_string(whole) +
                                " cut; stopped by a signal at " + names[first] +
                                ".d88\n"),
                std::string::npos)
          << inject << ": " << result.err;
      EXPECT_FALSE(std::filesystem::exists(
          testsupport::Path8(dir.Path("out/" + names[first]))))
          << inject;
    }
    EXPECT_GT(stopped, 0);
  }
}

// A signal ends an open that waits: an image given as a FIFO that no one
// writes, whose open the signal interrupts, is not opened again, and the
// batch stops there.
TEST_F(BatchTest, ASignalEndsAnOpenThatWaits) {
  Put("a.d88", d88::SampleImage().image);
  if (!testsupport::MakeFifo(dir.Path("waits.d88"))) {
    GTEST_SKIP() << "this host has no FIFOs";
  }
  RunOptions options;
  options.timeoutSeconds = 20;
  if (!testsupport::UnderStrace(
          {"-f", "-o", "/dev/null", "-P", dir.Path("waits.d88"), "-e",
           "trace=openat", "-e", "inject=openat:signal=INT:when=1"},
          &options)) {
    GTEST_SKIP() << "needs strace, and melsep run directly";
  }
  const auto result = Run(
      {"-b", "-j", "1", "-C", "out", "a.d88", dir.Path("waits.d88")}, options);
  ASSERT_FALSE(result.timedOut) << "the open waited on";
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_NE(result.err.find("stopped by a signal at " + dir.Path("waits.d88")),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(
      std::filesystem::exists(testsupport::Path8(dir.Path("out/a/DRIVER"))));
}

// The columns a terminal gives UTF-8 text: two for each Japanese
// character (three bytes each here), one for the rest.
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    columns += byte < 0x80 ? 1 : byte >= 0xE0 ? 2 : 0;
  }
  return columns;
}

// On a terminal, a bar redrawn in place takes the place of the progress
// lines, and the summary follows it; through a pipe there is no bar.
TEST_F(BatchTest, ProgressBarOnlyOnATerminal) {
  Put("a.d88", d88::SampleImage().image);
  // Wider than the terminal: its tail is shown, in whole characters. It is
  // first, as the first image is always drawn (the next may come too soon).
  std::string japanese;
  for (int k = 0; k < 50; ++k) {
    japanese += "\xE3\x81\x82";  // HIRAGANA LETTER A
  }
  Put(japanese + ".d88", d88::SmallerSample().image);
  const std::vector<std::string> args = {"-b", "-C", "out", japanese + ".d88",
                                         "a.d88"};
  const auto piped = Run(args);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "melsep: 2 images: 2 cut\n");
  EXPECT_NE(piped.out.find("cutting ... " + Joined("a", "DRIVER") + "\n"),
            std::string::npos);
  if (!testsupport::HostHasTerminals()) {
    GTEST_SKIP() << "this host has no pseudo-terminals";
  }
  // A terminal that shows the name as itself, and one whose locale cannot,
  // where each byte of it is an escape four columns wide.
  const struct {
    const char* locale;
    std::string tail;
  } kTerminals[] = {
      {"LANG=C.UTF-8", "...\xE3\x81\x82"},
      {"LANG=C", "...\\xE3\\x81\\x82"},
  };
  for (const auto& terminal : kTerminals) {
    SCOPED_TRACE(terminal.locale);
    std::filesystem::remove_all(testsupport::Path8(dir.Path("out")));
    const auto shown =
        testsupport::RunMelsepInTerminal(dir.Path(""), args, {terminal.locale});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("\r0/2 [..."), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\r2/2 [####"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("cutting"), std::string::npos) << shown.out;
    const std::string summary = "melsep: 2 images: 2 cut\r\n";
    ASSERT_GE(shown.out.size(), summary.size());
    EXPECT_EQ(shown.out.substr(shown.out.size() - summary.size()), summary);
    // Each drawing fits one line of the (80-column) terminal, so that \r
    // redraws all of it.
    bool cut = false;
    for (std::size_t at = 0;
         (at = shown.out.find('\r', at)) != std::string::npos; ++at) {
      const std::size_t end = shown.out.find_first_of("\r\n", at + 1);
      const std::string drawn = shown.out.substr(at + 1, end - at - 1);
      EXPECT_LT(Columns(drawn), 80U) << drawn;
      cut = cut || drawn.find(terminal.tail) != std::string::npos;
    }
    EXPECT_TRUE(cut) << "the long name was not cut to its tail";
    EXPECT_EQ(TakeTree(dir.Path("out")).size(),
              2 + d88::SampleImage().records.size() +
                  d88::SmallerSample().records.size());
  }

  // JSON Lines on a terminal of its own width: the bar fits it, and is
  // taken off before each object.
  std::filesystem::remove_all(testsupport::Path8(dir.Path("out")));
  std::vector<std::string> json = args;
  json.insert(json.begin(), "--json");
  const auto lines = testsupport::RunMelsepInTerminal(dir.Path(""), json,
                                                      {"LANG=C.UTF-8"}, 40);
  EXPECT_EQ(lines.status, 0);
  EXPECT_NE(lines.out.find("\r0/2 [.........] ...\xE3\x81\x82"),
            std::string::npos)
      << lines.out;
  int objects = 0;
  for (std::size_t at = 0;
       (at = lines.out.find("{\"format\"", at)) != std::string::npos; ++at) {
    ++objects;
    EXPECT_TRUE(at == 0 || lines.out[at - 1] == '\r' ||
                lines.out[at - 1] == '\n')
        << lines.out;
    const std::size_t end = lines.out.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(lines.out[end - 1], '}') << lines.out;
    EXPECT_EQ(lines.out.substr(at, end - at).find('\r'), std::string::npos);
  }
  EXPECT_EQ(objects, 3);  // two images and the summary
  // A listing on it too: each image's lines begin a line of their own.
  std::vector<std::string> list = args;
  list.insert(list.begin(), "-l");
  const auto listed =
      testsupport::RunMelsepInTerminal(dir.Path(""), list, {}, 40);
  EXPECT_EQ(listed.status, 0);
  int images = 0;
  for (std::size_t at = 0;
       (at = listed.out.find("image ", at)) != std::string::npos; ++at) {
    ++images;
    EXPECT_TRUE(at == 0 || listed.out[at - 1] == '\r' ||
                listed.out[at - 1] == '\n')
        << listed.out;
  }
  EXPECT_EQ(images, 2);
  // And an image's message: the bar is taken off before it.
  Put("bad.d88", Bytes(100, 0x55));
  const auto told = testsupport::RunMelsepInTerminal(
      dir.Path(""), {"-b", "-C", "told", "a.d88", "bad.d88"}, {}, 40);
  EXPECT_EQ(told.status, 1);
  const std::size_t message = told.out.find("melsep: bad.d88: ");
  ASSERT_NE(message, std::string::npos) << told.out;
  EXPECT_TRUE(message == 0 || told.out[message - 1] == '\r' ||
              told.out[message - 1] == '\n')
      << told.out;

  // Standard output on a terminal of its own: what it is given lands
  // there, and the bar on the other is taken off only at the end.
  const std::string blank = "\r" + std::string(39, ' ') + "\r";
  for (const bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "--json" : "progress lines");
    std::filesystem::remove_all(testsupport::Path8(dir.Path("out")));
    const auto apart = testsupport::RunMelsepInTerminal(
        dir.Path(""), asJson ? json : args, {}, 40, true);
    EXPECT_EQ(apart.status, 0);
    EXPECT_NE(apart.out.find(asJson ? "{\"format\"" : "cutting ... "),
              std::string::npos)
        << apart.out;
    EXPECT_EQ(apart.out.find("2/2 ["), std::string::npos) << apart.out;
    EXPECT_NE(apart.err.find("\r2/2 [####"), std::string::npos) << apart.err;
    std::size_t blanks = 0;
    for (std::size_t at = 0;
         (at = apart.err.find(blank, at)) != std::string::npos;
         at += blank.size()) {
      ++blanks;
    }
    EXPECT_EQ(blanks, 1U) << apart.err;
  }
}

// A second batch in one process (as the fuzzer runs them) starts afresh:
// the folders the first took are free again.
TEST_F(BatchTest, SecondBatchInOneProcessStartsAfresh) {
  Put("a.d88", d88::SampleImage().image);
  const auto run = [&] {
    const testsupport::RunResult result = testsupport::RunInProcess(
        {"-b", "--json", "-C", dir.Path("out"), dir.Path("a.d88")});
    EXPECT_EQ(result.status, 0);
    return result.out;
  };
  const std::string first = run();
  EXPECT_EQ(run(), first);
  EXPECT_NE(first.find("\"folder\":\"a\""), std::string::npos) << first;
  EXPECT_EQ(testsupport::ListFiles(dir.Path("out")),
            std::vector<std::string>{"a"});
}

}  // namespace

namespace {

// Which image's disk a folder holds: its DRIVER, told by the driver's
// bytes of the samples.
// "MUS00/MUS01/.../MUS15/": a way that notes a name at every step.
std::string ManyCutNames() {
  std::string way;
  for (int k = 0; k < 16; ++k) {
    way += (k < 10 ? "MUS0" : "MUS1") + std::to_string(k % 10) + "/";
  }
  return way;
}

std::string DriverOf(const Tree& tree, const std::string& folder) {
  const auto found = tree.find(folder + "/DRIVER");
  if (found == tree.end()) {
    return "none";
  }
  return found->second == d88::SampleImage().driver     ? "sample"
         : found->second == d88::SmallerSample().driver ? "smaller"
                                                        : "other";
}

// No two images of a batch share a folder, nor does one image's folder
// lie where another's cut writes a file or a disk's folder, whatever the
// case: a name that is taken gets -2, and a folder whose way passes
// through another's cut fails its image, told.
TEST_F(BatchTest, NoTwoImagesShareAFolderOrAName) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> images;
    std::vector<std::string> args;
    int status;
    std::map<std::string, std::string> drivers;  // folder -> whose
    std::string message;                         // in the messages, if any
  };
  const Bytes sample = d88::SampleImage().image;
  const Bytes smaller = d88::SmallerSample().image;
  std::vector<Case> cases = {
      {"a disk's folder",
       {{"in/a.d88", TwoDisks()}, {"in/a/disk1.d88", smaller}},
       {"-b", "-d", "all", "-C", "out", "in"},
       0,
       {{"a/disk1/disk1", "smaller"},
        {"a-2/disk1", "sample"},
        {"a-2/disk2", "smaller"}},
       ""},
      {"a music file's name",
       {{"in/a.d88", sample}, {"in/a/MUS03.d88", smaller}},
       {"-b", "-C", "out", "in"},
       0,
       {{"a/MUS03", "smaller"}, {"a-2", "sample"}},
       ""},
      {"beyond ASCII's case",
       {{"in/\xC3\x84.d88", sample}, {"in/\xC3\xA4.d88", smaller}},
       {"-b", "-C", "out", "in"},
       0,
       {{"\xC3\x84", "sample"}, {"\xC3\xA4-2", "smaller"}},
       ""},
      {"names of dots",
       {{"in/..d88", sample},
        {"in/...d88", smaller},
        {"in/.a.d88", sample},
        {"in/.ab.d88", smaller}},
       {"-b", "-C", "out", "in"},
       0,
       {{"..d88", "sample"},
        {"...d88", "smaller"},
        {".a", "sample"},
        {".ab", "smaller"}},
       ""},
      // Judged after the image whose folder it is in: a cut's name itself.
      {"a music file's name, its folder's image first",
       {{"a.d88", sample}, {"in/a/MUS03.d88", smaller}},
       {"-b", "-C", "out", "a.d88", "in"},
       0,
       {{"a", "sample"}, {"a/MUS03-2", "smaller"}},
       ""},
      {"a third of one name",
       {{"in/A.d88", sample}, {"in/a.d88", smaller}, {"in/a.D88", sample}},
       {"-b", "-C", "out", "in"},
       0,
       {{"A", "sample"}, {"a-2", "sample"}, {"a-3", "smaller"}},
       ""},
      {"a name of six letters that no cut writes",
       {{"in/a.d88", sample}, {"in/a/abcdef.d88", smaller}},
       {"-b", "-C", "out", "in"},
       0,
       {{"a", "sample"}, {"a/abcdef", "smaller"}},
       ""},
      {"four bytes of UTF-8",
       {{"in/\xF0\x90\x90\x80.d88", sample},
        {"in/\xF0\x90\x90\xA8.d88", smaller}},
       {"-b", "-C", "out", "in"},
       0,
       {{"\xF0\x90\x90\x80", "sample"}, {"\xF0\x90\x90\xA8-2", "smaller"}},
       ""},
      {"the Kelvin sign, a K",
       {{"in/DIS\xE2\x84\xAA"
         "1.d88",
         smaller},
        {"in/x.d88", sample}},
       {"-b", "-C", "out/x", "in/x.d88",
        "in/DIS\xE2\x84\xAA"
        "1.d88"},
       0,
       {{"x/x", "sample"},
        {"x/DIS\xE2\x84\xAA"
         "1",
         "smaller"}},
       ""},
      {"the driver's name, and names no cut writes",
       {{"in/a.d88", sample},
        {"in/a/Driver.d88", smaller},
        {"in/a/MUS97.d88", sample},
        {"in/a/MUS0x.d88", smaller},
        {"in/a/disk65.d88", sample}},
       {"-b", "-C", "out", "in"},
       0,
       {{"a/Driver", "smaller"},
        {"a/MUS97", "sample"},
        {"a/MUS0x", "smaller"},
        {"a/disk65", "sample"},
        {"a-2", "sample"}},
       ""},
      {"inside another's cut",
       {{"a.d88", sample}, {"in/a/MUS03/x.d88", smaller}},
       {"-b", "-C", "out", "a.d88", "in"},
       1,
       {{"a", "sample"}, {"a/MUS03/x", "none"}},
       "x.d88: its folder would lie where another image's cut writes\n"},
      {"names like those a cut writes, and two that are",
       {{"in/a.d88", sample},
        {"in/a/disk01.d88", smaller},
        {"in/b.d88", sample},
        {"in/b/disk64.d88", smaller},
        {"in/c.d88", sample},
        {"in/c/disk6x.d88", smaller},
        {"in/d.d88", sample},
        {"in/d/MUS96.d88", smaller},
        {"in/e.d88", sample},
        {"in/e/disk.d88", smaller},
        {"in/e/disk6-.d88", smaller},
        {"in/e/disk640.d88", smaller}},
       {"-b", "-C", "out", "in"},
       0,
       {{"a", "sample"},
        {"a/disk01", "smaller"},
        {"b-2", "sample"},
        {"b/disk64", "smaller"},
        {"c", "sample"},
        {"c/disk6x", "smaller"},
        {"d-2", "sample"},
        {"d/MUS96", "smaller"},
        {"e", "sample"},
        {"e/disk", "smaller"},
        {"e/disk6-", "smaller"},
        {"e/disk640", "smaller"}},
       ""},
      // The first name a cut writes on its way is in no image's folder;
      // the second is, that of an image of another case.
      {"inside another's cut, further down",
       {{"in/a/disk1/C.d88", sample}, {"in/a/disk1/c/MUS03/x.d88", smaller}},
       {"-b", "-C", "out", "in"},
       1,
       {{"a/disk1/C", "sample"}, {"a/disk1/c/MUS03/x", "none"}},
       "x.d88: its folder would lie where another image's cut writes\n"},
      // "ah" and "a" take one slot of a table of 16: one name beginning
      // another is no match of it.
      {"a name that begins another",
       {{"in/ah.d88", sample}, {"other/a.d88", smaller}},
       {"-b", "-C", "out", "in/ah.d88", "other/a.d88"},
       0,
       {{"ah", "sample"}, {"a", "smaller"}},
       ""},
      {"two disks' folders below one name",
       {{"in/x/disk1.d88", smaller},
        {"in/x/disk2.d88", sample},
        {"in/x.d88", sample}},
       {"-b", "-C", "out", "in"},
       0,
       {{"x/disk1", "smaller"}, {"x/disk2", "sample"}, {"x-2", "sample"}},
       ""},
      {"a way through many names a cut writes, beside one of them",
       {{"in/DRIVER/" + ManyCutNames() + "a.d88", smaller},
        {"in/DRIVER.d88", sample}},
       {"-b", "-C", "out", "in"},
       0,
       {{"DRIVER/" + ManyCutNames() + "a", "smaller"}, {"DRIVER-2", "sample"}},
       ""},
  };
  // Bytes that are not UTF-8 compare as themselves, and the rest of the
  // name is folded all the same: Windows has no such names, nor (without
  // its long paths) a folder 257 deep.
  if (!testsupport::HostIsWindows()) {
    cases.push_back(
        {"folders nested deeper than a search goes",
         {{"in/a.d88", sample},
          {"in/" + Repeated("d/", 256) + "x.d88", smaller},
          {"in/" + Repeated("d/", 257) + "x.d88", sample}},
         {"-b", "-C", "out", "in"},
         1,
         {{"a", "sample"},
          {Repeated("d/", 256) + "x", "smaller"},
          {Repeated("d/", 257) + "x", "none"}},
         "d: folders nested more than 256 deep are not searched\n"});
    cases.push_back({"bytes that are not UTF-8",
                     {{"in/\x82"
                       "A.d88",
                       sample},
                      {"in/\x82"
                       "a.d88",
                       smaller}},
                     {"-b", "-C", "out", "in"},
                     0,
                     {{"\x82"
                       "A",
                       "sample"},
                      {"\x82"
                       "a-2",
                       "smaller"}},
                     ""});
    // "a.d88/" is the file a.d88 all the same, which then fails to open.
    cases.push_back({"a file named with a separator after it",
                     {{"a.d88", sample}},
                     {"-b", "-C", "out", "a.d88/"},
                     1,
                     {{"a", "none"}},
                     "a.d88/: Not a directory\n"});
  }
  for (const Case& c : cases) {
    std::filesystem::remove_all(testsupport::Path8(dir.Path("")));
    for (const auto& [path, bytes] : c.images) {
      Put(path, bytes);
    }
    // A file system that folds these names itself (Windows') holds one.
    if (TakeTree(dir.Path("")).size() < c.images.size()) {
      continue;
    }
    const auto result = Run(c.args);
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    const Tree tree = TakeTree(dir.Path("out"));
    for (const auto& [folder, whose] : c.drivers) {
      EXPECT_EQ(DriverOf(tree, folder), whose) << c.name << ": " << folder;
    }
    EXPECT_NE(result.err.find(c.message), std::string::npos)
        << c.name << ": " << result.err;
  }
}

// The search follows a link to a file, never one to a folder (which may
// lead back up the tree), and takes no device or pipe for an image, which
// would wait for ever to be read: an operand that names one is taken as
// an image all the same, and refused.
TEST_F(BatchTest, TheSearchTakesFilesAndLinksToFilesOnly) {
  Put("a.d88", d88::SampleImage().image);
  Put("in/b.d88", d88::SmallerSample().image);
  Put("in/b.188", d88::SampleImage().image);  // no image's name
  Put("in/.d88", d88::SampleImage().image);
  if (!testsupport::MakeSymlink(dir.Path("a.d88"), dir.Path("in/link.d88")) ||
      !testsupport::MakeSymlink(dir.Path("in"), dir.Path("in/up.d88")) ||
      !testsupport::MakeSymlink(dir.Path("in"), dir.Path("in/up")) ||
      !testsupport::MakeSymlink(dir.Path("gone"), dir.Path("in/gone.d88")) ||
      !testsupport::MakeFifo(dir.Path("in/pipe.d88"))) {
    GTEST_SKIP() << "needs POSIX links and FIFOs";
  }
  const auto result = Run({"-b", "-C", "out", "in", "/dev/null"});
  EXPECT_EQ(result.status, 1);
  const Tree tree = TakeTree(dir.Path("out"));
  EXPECT_EQ(DriverOf(tree, "b"), "smaller");
  EXPECT_EQ(DriverOf(tree, "link"), "sample");
  EXPECT_EQ(tree.size(), 2 + d88::SampleImage().records.size() +
                             d88::SmallerSample().records.size());
  EXPECT_NE(result.err.find("melsep: /dev/null: no D88 disk in this file\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(
      result.err.find("melsep: 3 images: 2 cut, 1 not this kind of disk\n"),
      std::string::npos)
      << result.err;
}

// A folder that a batch mirrors, or that it makes, is never entered
// through a link: that image fails, told, and the link's target keeps
// what it held. -C's own folder may be a link.
TEST_F(BatchTest, NeverWritesThroughALinkOnTheOutputSide) {
  if (testsupport::HostIsWindows()) {
    GTEST_SKIP() << "needs POSIX links";
  }
  struct Case {
    const char* name;
    std::string link, target;
    std::string workIn;
    std::vector<std::string> args;
  };
  for (const Case& c : {
           Case{"beside the image", "coll/a", "../victim", "coll", {"-b", "."}},
           Case{"in -C's folder",
                "out/a",
                "../victim",
                "",
                {"-b", "-C", "out", "coll"}},
           Case{"a disk's folder",
                "out/a/disk2",
                "../../victim",
                "",
                {"-b", "-d", "all", "-C", "out", "coll"}},
       }) {
    std::filesystem::remove_all(testsupport::Path8(dir.Path("")));
    Put("coll/a.d88", TwoDisks());
    Put("victim/MUS00", Bytes{'v'});
    std::filesystem::create_directories(
        testsupport::Path8(dir.Path(c.link)).parent_path());
    ASSERT_TRUE(testsupport::MakeSymlink(c.target, dir.Path(c.link)));
    const auto result = RunMelsep(dir.Path(c.workIn), c.args);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_NE(
        result.err.find(": is a link, and melsep writes through no link\n"),
        std::string::npos)
        << c.name << ": " << result.err;
    EXPECT_EQ(TakeTree(dir.Path("victim")), (Tree{{"MUS00", Bytes{'v'}}}))
        << c.name;
    // All or nothing: the first disk's folder went with the second's.
    EXPECT_EQ(DriverOf(TakeTree(dir.Path("out")), "a/disk1"), "none") << c.name;
  }
  Put("one.d88", d88::SampleImage().image);
  std::filesystem::create_directory(testsupport::Path8(dir.Path("real")));
  ASSERT_TRUE(testsupport::MakeSymlink("real", dir.Path("typed")));
  EXPECT_EQ(Run({"-b", "-C", "typed", "one.d88"}).status, 0);
  EXPECT_EQ(DriverOf(TakeTree(dir.Path("real")), "one"), "sample");
}

// -n with -d all looks at every disk's files before it writes any: a
// batch skips the image whole, and its lines say so.
TEST_F(BatchTest, NoClobberLooksAtEveryDiskFirst) {
  Put("two.d88", TwoDisks());
  Put("out/two/disk2/MUS00", Bytes{'x'});
  const auto batch =
      Run({"-b", "-n", "-d", "all", "--json", "-C", "out", "two.d88"});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(TakeTree(dir.Path("out")), (Tree{{"two/disk2/MUS00", Bytes{'x'}}}));
  const auto lines = testsupport::Lines(batch.out);
  ASSERT_EQ(lines.size(), 2U) << batch.out;
  EXPECT_NE(lines[0].find("\"written\":false"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("the image is skipped"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"skipped\":1"), std::string::npos) << lines[1];
  Put("alone/disk2/MUS00", Bytes{'x'});
  const auto single = Run({"-n", "-d", "all", "-C", "alone", "two.d88"});
  EXPECT_EQ(single.status, 1);
  EXPECT_EQ(single.err, "melsep: " + Joined(Joined("alone", "disk2"), "MUS00") +
                            ": File exists\n");
  EXPECT_EQ(TakeTree(dir.Path("alone")), (Tree{{"disk2/MUS00", Bytes{'x'}}}));
}

// What scripts read: a listing's folder is escaped, JSON gives the folder's
// bytes as hex too, and a listing batch counts what it listed.
TEST_F(BatchTest, WhatScriptsReadAgreesWithWhatHappened) {
  // Windows names hold no control bytes.
  const bool windows = testsupport::HostIsWindows();
  const std::string odd = windows ? "a" : "a\"\n\x1B[2J";
  const std::string shown = windows ? "a" : "a\"\\n\\x1B[2J";
  Put("in/" + odd + ".d88", d88::SampleImage().image);
  Put("in/b.d88", d88::SampleImage().image);
  const auto listing = Run({"-l", "-b", "in"});
  EXPECT_EQ(listing.status, 0);
  for (const std::string& line : testsupport::Lines(listing.out)) {
    EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
  }
  // Escaped as a terminal shows it; a quote needs no escape there.
  EXPECT_NE(listing.out.find("image " + Joined("in", shown + ".d88") +
                             ": folder " + shown + "\n"),
            std::string::npos)
      << listing.out;
  const auto json = Run({"-l", "-b", "--json", "in"});
  const auto lines = testsupport::Lines(json.out);
  ASSERT_EQ(lines.size(), 3U) << json.out;
  EXPECT_NE(lines[0].find("\"folderHex\":\"61"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("\"listed\":2,"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].find("\"cut\""), std::string::npos) << lines[2];
  EXPECT_EQ(Run({"-l", "-b", "in/b.d88"}).err, "melsep: 1 image: 1 listed\n");
}

#ifndef _WIN32
// A folder for very many files: in memory where the system has a folder
// for it, as a disk's file system spends seconds on so many, else
// `fallback`. Removed at the end.
class ManyFilesFolder {
 public:
  explicit ManyFilesFolder(const std::string& fallback) {
    char shared[] = "/dev/shm/melsep-test-XXXXXX";
    path_ = mkdtemp(shared) != nullptr ? shared : fallback;
  }
  ~ManyFilesFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ManyFilesFolder(const ManyFilesFolder&) = delete;
  ManyFilesFolder& operator=(const ManyFilesFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The search keeps folders and images only: a folder of many other files
// does not fill it.
TEST_F(BatchTest, ManyOtherFilesDoNotStopTheSearch) {
  const ManyFilesFolder many(dir.Path("in"));
  const std::string& in = many.path();
  const std::string other = in + "/other";
  std::filesystem::create_directories(testsupport::Path8(other));
  testsupport::WriteFile(in + "/a.d88", d88::SampleImage().image);
  for (int k = 0; k < 262145; ++k) {
    const int file = open((other + "/" + std::to_string(k)).c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(file, 0);
    close(file);
  }
  const auto result = Run({"-b", "-C", "out", in});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(DriverOf(TakeTree(dir.Path("out")), "a"), "sample");
}
#endif

#ifndef _WIN32
// A name whose path from the operand would pass the longest path the
// search holds is told and counted as a folder not searched; the rest of
// the folder is searched.
TEST_F(BatchTest, APathLongerThanTheSearchHoldsIsToldAndCounted) {
  std::string deep = "in";
  for (int k = 0; k < 16; ++k) {
    deep += "/" + std::string(250, static_cast<char>('a' + k));
  }
  std::filesystem::create_directories(dir.Path(deep));
  Put(deep + "/a.d88", d88::SampleImage().image);
  // Past the longest path: made from the folder, as no path could name it;
  // a name after it in the search's order is found all the same.
  const std::string far(120, 'y');
  Put(deep + "/z.d88", d88::SmallerSample().image);
  const int folder = open(dir.Path(deep).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const int file =
      openat(folder, (far + ".d88").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(file, 0);
  close(file);
  close(folder);
  const auto result = Run({"-b", "-C", "out", "in"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("melsep: " + far + ".d88: File name too long\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("melsep: 2 images: 2 cut, 1 folder not searched\n"),
            std::string::npos)
      << result.err;
}

// The pools grow as a batch fills them: more images than a fixed room
// once held, more names in one folder, longer paths for them all.
TEST_F(BatchTest, ABatchTakesAsManyImagesAsMemoryHolds) {
  const ManyFilesFolder many(dir.Path("in"));
  const std::string& in = many.path();
  struct Case {
    const char* name;
    int folders;
    int entriesEach;  // empty images, or empty folders
    std::size_t nameLength;
    bool imagesEach;
    const char* summary;
  };
  for (const Case& c :
       {Case{"many images", 1, 65537, 8, true,
             "melsep: 65538 images: 1 cut, 65537 not this kind of disk\n"},
        Case{"many long names in one folder", 1, 20400, 250, false,
             "melsep: 1 image: 1 cut\n"},
        Case{"long paths for them all", 40, 600, 200, true,
             "melsep: 24001 images: 1 cut, 24000 not this kind of disk\n"}}) {
    std::filesystem::remove_all(in);
    std::filesystem::remove_all(dir.Path("out"));
    for (int f = 0; f < c.folders; ++f) {
      const std::string folder = in + "/" + std::to_string(f);
      std::filesystem::create_directories(folder);
      for (int k = 0; k < c.entriesEach; ++k) {
        std::string name = std::to_string(k);
        name.insert(0, c.nameLength - name.size(), 'x');
        if (!c.imagesEach) {
          ASSERT_EQ(mkdir((folder + "/" + name).c_str(), 0777), 0);
          continue;
        }
        const int file = open((folder + "/" + name + ".d88").c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(file, 0);
        close(file);
      }
    }
    testsupport::WriteFile(in + "/a.d88", d88::SampleImage().image);
    const auto result = Run({"-b", "-q", "-C", "out", in});
    EXPECT_EQ(result.status, c.imagesEach ? 1 : 0) << c.name;
    const std::size_t last = result.err.rfind("melsep: ");
    EXPECT_EQ(result.err.substr(last == std::string::npos ? 0 : last),
              c.summary)
        << c.name;
    EXPECT_EQ(DriverOf(TakeTree(dir.Path("out")), "a"), "sample") << c.name;
  }
}
#endif

// Two batches into one output folder at once: their commits into each
// folder come one after the other, so every folder holds one whole cut.
TEST_F(BatchTest, TwoBatchesIntoOneFolderLeaveWholeCuts) {
  if (std::getenv("MELSEP_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "needs melsep run directly";
  }
  for (int k = 0; k < 30; ++k) {
    Put("first/" + std::to_string(k) + ".d88", d88::SampleImage().image);
    Put("second/" + std::to_string(k) + ".d88", d88::SmallerSample().image);
  }
  const auto whole = [](const Tree& tree, const std::string& folder,
                        const d88::Sample& sample) {
    if (DriverOf(tree, folder) == "none") {
      return false;
    }
    for (std::size_t k = 0; k < sample.records.size(); ++k) {
      const auto found =
          tree.find(folder + "/" + testsupport::MusicFileName(k));
      if (found == tree.end() || found->second != sample.records[k] ||
          tree.at(folder + "/DRIVER") != sample.driver) {
        return false;
      }
    }
    return true;
  };
  for (int round = 0; round < 4; ++round) {
    std::filesystem::remove_all(testsupport::Path8(dir.Path("out")));
    int statuses[2] = {-1, -1};
    std::thread first([&] {
      statuses[0] = Run({"-b", "-C", "out", "first"}).status;
    });
    std::thread second([&] {
      statuses[1] = Run({"-b", "-C", "out", "second"}).status;
    });
    first.join();
    second.join();
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 0);
    const Tree tree = TakeTree(dir.Path("out"));
    for (int k = 0; k < 30; ++k) {
      const std::string folder = std::to_string(k);
      EXPECT_TRUE(whole(tree, folder, d88::SampleImage()) ||
                  whole(tree, folder, d88::SmallerSample()))
          << "round " << round << ": " << folder;
    }
  }
}

#ifndef _WIN32
// An image whose folder's name would be too long is counted, told and given
// its JSON object like any other that fails.
TEST_F(BatchTest, AFolderTooLongIsToldInTheJsonToo) {
  // 16 folders of 254 bytes below "i", then an image whose folder's path
  // (4,084 bytes) leaves no room for a file's name, though its own path
  // (4,090 bytes) can be searched.
  int at = open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  std::vector<std::string> parts = {"i"};
  parts.insert(parts.end(), 16, std::string(254, 'd'));
  for (const std::string& part : parts) {
    ASSERT_EQ(mkdirat(at, part.c_str(), 0777), 0);
    const int next = openat(at, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
    ASSERT_GE(at, 0);
  }
  const Bytes image = d88::SampleImage().image;
  const int file = openat(at, "abcd.d88", O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, image.data(), image.size()),
            static_cast<ssize_t>(image.size()));
  close(file);
  close(at);
  const auto result = Run({"-b", "--json", "-C", "out", "i"});
  EXPECT_EQ(result.status, 1);
  const auto lines = testsupport::Lines(result.out);
  ASSERT_EQ(lines.size(), 2U) << result.out;
  EXPECT_NE(lines[0].find("abcd.d88\",\"imageHex\""), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"error\":\"File name too long\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"images\":1,\"cut\":0,"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("\"failed\":1,"), std::string::npos) << lines[1];
}
#endif

#ifndef _WIN32
// A folder the search cannot read is told and counted, in the summary and
// in --json, and fails the batch; the rest is cut all the same.
TEST_F(BatchTest, AFolderThatCannotBeReadIsToldAndCounted) {
  namespace fs = std::filesystem;
  using fs::perms;
  Put("in/a.d88", d88::SampleImage().image);
  Put("in/locked/b.d88", d88::SmallerSample().image);
  // Reachable for nobody, whom the run becomes where the tests run as root.
  fs::create_directory(dir.Path("out"));
  fs::permissions(dir.Path(""), perms::owner_all | perms::group_read |
                                    perms::group_exec | perms::others_read |
                                    perms::others_exec);
  fs::permissions(dir.Path("out"), perms::all);
  fs::permissions(dir.Path("in/locked"), perms::none);
  RunOptions options;
  options.asNobody = true;
  const auto result = Run({"-b", "-C", "out", "in"}, options);
  const auto json = Run({"-b", "--json", "-C", "out", "in"}, options);
  fs::permissions(dir.Path("in/locked"), perms::owner_all);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("melsep: in/locked: Permission denied\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("melsep: 1 image: 1 cut, 1 folder not searched\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(DriverOf(TakeTree(dir.Path("out")), "a"), "sample");
  EXPECT_NE(json.out.find("\"foldersNotSearched\":1,"), std::string::npos)
      << json.out;
}
#endif

// The folders of images cut one by one, as the page cuts them: those a
// batch of them side by side would give, afresh at each call.
TEST(NameFoldersTest, GiveTheFoldersABatchWould) {
  BatchPools* pools = nullptr;
  struct Case {
    std::vector<const char*> names;
    std::vector<const char*> folders;  // nullptr: the image would fail
  };
  const std::string tooLong(4100, 'x');
  for (const Case& c : {Case{{"a.d88", "A.D88", "stdin", "disk1.d77"},
                             {"a", "A-2", "stdin", "disk1"}},
                        Case{{"A.D88"}, {"A"}},
                        // A folder of the last record's name is a name a
                        // cut writes, and goes aside; one past it does not.
                        Case{{"x.d88", "x/MUS96.d88"}, {"x", "x/MUS96-2"}},
                        Case{{"x.d88", "x/MUS97.d88"}, {"x", "x/MUS97"}},
                        Case{{tooLong.c_str(), "b.d88"}, {nullptr, "b"}}}) {
    std::vector<const char*> folders(c.names.size(), "unset");
    ASSERT_TRUE(
        NameFolders(&pools, c.names.data(), c.names.size(), folders.data()));
    for (std::size_t k = 0; k < c.names.size(); ++k) {
      // A folder below is joined by the system's separator ('\\' on
      // Windows).
      std::string folder = folders[k] != nullptr ? folders[k] : "(none)";
      std::replace(folder.begin(), folder.end(), '\\', '/');
      EXPECT_EQ(folder, c.folders[k] != nullptr ? c.folders[k] : "(none)") << k;
    }
  }
  // More than a fixed room once held, and then a few again in the grown
  // pools: none of the many is left in them.
  std::vector<std::string> many;
  for (int k = 0; k <= 70000; ++k) {
    many.push_back(std::to_string(k % 35000) + ".d88");
  }
  std::vector<const char*> names;
  for (const std::string& name : many) {
    names.push_back(name.c_str());
  }
  std::vector<const char*> folders(names.size());
  ASSERT_TRUE(NameFolders(&pools, names.data(), names.size(), folders.data()));
  EXPECT_STREQ(folders[35001], "1-2");
  EXPECT_STREQ(folders[70000], "0-3");
  ASSERT_TRUE(NameFolders(&pools, names.data(), 1, folders.data()));
  EXPECT_STREQ(folders[0], "0");
}

}  // namespace
