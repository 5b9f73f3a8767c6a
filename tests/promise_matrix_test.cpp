// Every mode that writes, against every hazard, held to one invariant:
//  - every name is old or new, each image's part whole;
//  - nothing outside the mode's target changes, but what a message names;
//  - standard output names only what stands;
//  - the status and the messages tell the truth.
// A mode is a row of kModes, with a column of what it does by design where
// modes differ; a hazard is a column. A new mode that writes joins as a
// row, and so meets every hazard at once.
//
// PromiseMatrix holds the hazards over the doubles of the tables of calls,
// run in this process (not yet under Wine, where a case runs for minutes).
// PromiseMatrixOnThisSystem holds those
// that need real processes, links, FIFOs, devices, signals from outside or
// a mount, for the native build alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "d88_builder.h"
#include "fault_calls.h"
#include "image_mutations.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

using d88::Bytes;
using testsupport::Snapshot;
using namespace faults;  // the kinds of calls, the settings, the runs

// What a mode does where modes differ by design.
enum class By {
  kAny,         // the invariant alone
  kCompleting,  // status 0, every part new
  kRefusing,    // status 1, the part hit as it was, the words said
  kPassing,     // status 0, the part hit as it was (a batch takes files only)
  kNothing,     // the hazard has nothing to meet in this mode: a skip
};
struct Expected {
  By by = By::kAny;
  const char* says = "";
};
constexpr Expected kCompletes{By::kCompleting, ""};
constexpr Expected kPasses{By::kPassing, ""};
constexpr Expected Refuses(const char* says) { return {By::kRefusing, says}; }
constexpr Expected kNotMet{By::kNothing, ""};

// One mode that writes. Paths run from the root of the start every cell
// lays out:
//   in/s.d88, in/t.d88            images, and a batch's folder, with
//   in/sub/w.d88                  one that a cut warns of, a folder below
//   two.d88                       an image of two disks
//   out/                          the output, with an earlier cut where
//                                 the mode cuts
//   files/                        the sample's cut, a record edited
//   elsewhere/                    where links lead
struct Mode {
  const char* name;
  const char* cwd;                // where it runs
  std::vector<std::string> args;  // paths from `cwd`
  // The parts it writes, each wholly old or wholly new; the first is the
  // one the hazards hit.
  std::vector<std::string> parts;
  const char* earlier;   // an earlier cut lies here ("" none)
  const char* previous;  // an earlier file lies here ("" none)
  const char* progress;  // "cutting ... X" names this/X; "" for a put
  const char* file;      // a file it replaces
  const char* given;     // the output's folder, as given
  const char* made;      // a folder it makes below that ("" none)
  const char* read;      // a file it reads
  // By design:
  bool keepsTheirs;      // another program's file written meanwhile stays
  bool keepsOwner;       // the owner and the mode of `file` are kept
  Expected hardLink;     // `file` has a second name
  Expected linkedFile;   // `file` is a symbolic link
  Expected linkedMade;   // `made` is a symbolic link
  Expected fifoWritten;  // `file` is a FIFO
  Expected fifoRead;     // `read` is a FIFO
  Expected deviceWritten;
  Expected deviceRead;
  bool lists = false;  // standard output is a listing, naming nothing written
};

const Expected kNotAFile = Refuses("is not a regular file");
const Expected kALink = Refuses("is a link, and melsep writes through no link");

// clang-format off
const std::vector<Mode> kModes = {
    // name, where it runs, its arguments, its parts;
    // earlier cut, earlier file, what progress names from;
    // the file it replaces, the folder given, a folder it makes, a file it reads;
    // keeps theirs, keeps the owner;
    // hard link, linked file, linked folder made, FIFO written, FIFO read,
    // device written, device read
    {"PlainCut", "out", {"../in/s.d88"}, {"out"},
     "out", "", "out",
     "out/DRIVER", "out", "", "in/s.d88",
     false, false,
     kCompletes, kCompletes, kNotMet, kCompletes, kCompletes,
     kCompletes, Refuses("no D88 disk in this file")},
    {"IntoAFolder", "", {"-C", "out", "in/s.d88"}, {"out"},
     "out", "", "out",
     "out/DRIVER", "out", "", "in/s.d88",
     false, false,
     kCompletes, kCompletes, kNotMet, kCompletes, kCompletes,
     kCompletes, Refuses("no D88 disk in this file")},
    {"EveryDisk", "", {"-C", "out", "-d", "all", "two.d88"}, {"out"},
     "out/disk1", "", "out",
     "out/disk1/DRIVER", "out", "out/disk1", "two.d88",
     false, false,
     kCompletes, kCompletes, kALink, kCompletes, kCompletes,
     kCompletes, Refuses("no D88 disk in this file")},
    {"BatchInTurn", "", {"-b", "-j", "1", "-C", "out", "in"}, {"out/s", "out/t", "out/sub"},
     "out/s", "", "out",
     "out/s/DRIVER", "out", "out/s", "in/s.d88",
     false, false,
     kCompletes, kCompletes, kALink, kCompletes, kPasses,
     kCompletes, kPasses},
    {"BatchSideBySide", "", {"-b", "-j", "4", "-C", "out", "in"}, {"out/s", "out/t", "out/sub"},
     "out/s", "", "out",
     "out/s/DRIVER", "out", "out/s", "in/s.d88",
     false, false,
     kCompletes, kCompletes, kALink, kCompletes, kPasses,
     kCompletes, kPasses},
    // Into folders that are not there yet: what it made goes with a
    // failure, and what it could not take away is told.
    {"BatchIntoNewFolders", "", {"-b", "-j", "2", "-C", "out/new/deeper", "in"},
     {"out/new/deeper/s", "out/new/deeper/t", "out/new/deeper/sub"},
     "", "", "out/new/deeper",
     "out/new/deeper/s/DRIVER", "out", "", "in/s.d88",
     false, false,
     kNotMet, kNotMet, kNotMet, kNotMet, kPasses,
     kNotMet, kPasses},
    {"PutInPlace", "", {"-p", "-C", "files", "in/s.d88"}, {"in/s.d88"},
     "", "", "",
     "in/s.d88", "in", "", "files/MUS01",
     true, true,
     Refuses("has 2 names (hard links); a put would split them"), kALink, kNotMet, kNotAFile, kNotAFile,
     kNotAFile, kNotAFile},
    {"PutIntoANewImage", "", {"-p", "-C", "files", "-o", "out/new.d88", "in/s.d88"}, {"out/new.d88"},
     "", "out/new.d88", "",
     "out/new.d88", "out", "", "files/MUS01",
     false, true,
     kCompletes, kALink, kNotMet, kNotAFile, kNotAFile,
     kNotAFile, kNotAFile},
    // A listing's datafile, the one file it writes.
    {"Datafile", "", {"-l", "--dat=out/melsep.dat", "in/s.d88"}, {"out/melsep.dat"},
     "", "out/melsep.dat", "",
     "out/melsep.dat", "out", "", "in/s.d88",
     false, true,
     kCompletes, kALink, kNotMet, kNotAFile, kCompletes,
     kNotAFile, Refuses("no D88 disk in this file"), true},
};
// clang-format on

std::string Join(const std::string& root, const std::string& path) {
  return path.empty() ? root : root + "/" + path;
}

bool Under(const std::string& path, const std::string& part) {
  return path == part || path.rfind(part + "/", 0) == 0;
}

Snapshot PartOf(const Snapshot& tree, const std::string& part) {
  Snapshot mine;
  for (const auto& [path, bytes] : tree) {
    if (Under(path, part)) {
      mine[path] = bytes;
    }
  }
  return mine;
}

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

void Cut(const d88::Sample& sample, const std::string& folder) {
  std::filesystem::create_directories(testsupport::Path8(folder));
  testsupport::WriteFile(folder + "/DRIVER", sample.driver);
  for (std::size_t k = 0; k < sample.records.size(); ++k) {
    testsupport::WriteFile(folder + "/" + testsupport::MusicFileName(k),
                           sample.records[k]);
  }
}

// Another program's file, written over one of the start's names meanwhile.
struct Theirs {
  std::string path;  // "" none
  Bytes bytes;
  bool lostInAWindow = false;  // it came where no program could keep it
  bool removed = false;        // the double removed one name instead
};

// What a snapshot holds for a folder.
Bytes Folder() {
  const std::string marker = "<folder>";
  return Bytes(marker.begin(), marker.end());
}

// What each name of a part holds, against the old and the new, for a
// message.
std::string Differences(const Snapshot& now, const Snapshot& old,
                        const Snapshot& cut, const Theirs& theirs) {
  std::set<std::string> names;
  for (const Snapshot* tree : {&now, &old, &cut}) {
    for (const auto& entry : *tree) {
      names.insert(entry.first);
    }
  }
  std::string text;
  for (const std::string& name : names) {
    const auto is = now.find(name);
    const auto was = old.find(name);
    const auto will = cut.find(name);
    const char* holds =
        is == now.end()                                       ? "none"
        : (was != old.end() && was->second == is->second)     ? "old"
        : (will != cut.end() && will->second == is->second)   ? "new"
        : (name == theirs.path && is->second == theirs.bytes) ? "theirs"
                                                              : "other";
    const char* wants = will == cut.end() ? "none" : "new";
    if (std::string(holds) != "old" || was == old.end()) {
      text += (text.empty() ? "" : ", ") + name + " " + holds +
              " (new: " + wants + ")";
    }
  }
  return text;
}

// How a run ended, in this process or as a process of its own.
struct Ending {
  int status = 0;
  std::string out;
  std::string err;
  bool interrupted = false;  // a signal came (in this process)
  bool killed = false;       // a signal ended it (a process)
};

class Cell {
 public:
  explicit Cell(const Mode& row) : mode(row) {}

  std::string Root() const { return dir.Path(treeName); }
  std::string At(const std::string& path) const { return Join(Root(), path); }

  // The start, laid out anew when anything differs from it; what it
  // holds.
  const Snapshot& Lay() {
    if (!start.empty() && testsupport::TakeSnapshot(Root()) == start) {
      return start;
    }
    std::filesystem::remove_all(testsupport::Path8(Root()));
    for (const char* folder : {"in", "out", "files", "elsewhere"}) {
      std::filesystem::create_directories(testsupport::Path8(At(folder)));
    }
    // Images of the tracks a cut reads alone: each run, and each look at
    // the tree, costs a fraction of a whole disk's bytes.
    static const d88::Sample sample = d88::SampleImage();
    static const d88::Sample smaller = d88::SmallerSample();
    static const d88::Disk s = d88::PlanTracksOf(sample.disk);
    static const d88::Disk t = d88::PlanTracksOf(smaller.disk);
    static const Bytes two = d88::BuildImage({s, t});
    static const Bytes doubtful =
        d88::BuildImage({d88::PlanTracksOf(d88::DoubtfulSample().disk)});
    testsupport::WriteFile(At("in/s.d88"), d88::BuildImage({s}));
    testsupport::WriteFile(At("in/t.d88"), d88::BuildImage({t}));
    std::filesystem::create_directories(testsupport::Path8(At("in/sub")));
    testsupport::WriteFile(At("in/sub/w.d88"), doubtful);
    testsupport::WriteFile(At("two.d88"), two);
    if (*mode.earlier != '\0') {
      Cut(smaller, At(mode.earlier));
    }
    if (*mode.previous != '\0') {
      testsupport::WriteFile(At(mode.previous), d88::BuildImage({t}));
    }
    Cut(sample, At("files"));
    Bytes record = sample.records[1];
    record[5] ^= 0x5A;
    testsupport::WriteFile(At("files/MUS01"), record);
    if (start.empty()) {
      start = testsupport::TakeSnapshot(Root());
    }
    return start;
  }

  // The run without a hazard, from the start: what "new" is.
  const Snapshot& Clean() {
    if (clean.empty()) {
      Lay();
      const Ending ending = InProcess(Faults{});
      EXPECT_EQ(ending.status, 0) << mode.name << ": " << ending.err;
      clean = testsupport::TakeSnapshot(Root());
      cleanCalls = Calls();
      cleanLines = testsupport::Lines(ending.out);
      Lay();
    }
    return clean;
  }
  const std::vector<Call>& CleanCalls() {
    Clean();
    return cleanCalls;
  }

  // The mode in this process, through the doubles armed with `faults`.
  Ending InProcess(const Faults& faults,
                   const std::vector<std::string>& args = {}) {
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(testsupport::Path8(At(mode.cwd)));
    const RunOutcome outcome = Run(args.empty() ? mode.args : args, faults);
    std::filesystem::current_path(was);
    return {outcome.status, outcome.out, outcome.err, outcome.interrupted,
            false};
  }

  // The mode as a process of its own.
  Ending AsProcess(testsupport::RunOptions options = {},
                   const std::vector<std::string>& args = {},
                   const std::string& cwd = "") {
    const testsupport::RunResult result =
        testsupport::RunMelsep(At(cwd.empty() ? mode.cwd : cwd),
                               args.empty() ? mode.args : args, options);
    EXPECT_FALSE(result.timedOut) << mode.name << " waited";
    return {result.status, result.out, result.err, false, !result.exited};
  }

  // The one invariant. `before` is the tree the run started from, `hit`
  // what the hazard met, `expected` what the mode does there by design.
  void Judge(const Snapshot& before, const Ending& ending,
             const std::string& hazard, const Expected& expected = {},
             const Theirs& theirs = {}) {
    const Snapshot& fresh = Clean();
    const Snapshot after = testsupport::TakeSnapshot(Root());
    const std::string what = std::string(mode.name) + " x " + hazard;
    const std::string& err = ending.err;
    const auto said = [&](const std::string& text) {
      return err.find(text) != std::string::npos;
    };
    // What undo could not put back, told.
    const bool told = said(" kept as ") || said(" left as ");
    const auto theirsAt = [&](const Snapshot& tree) {
      Snapshot changed = tree;
      if (!theirs.path.empty()) {
        changed[theirs.path] = theirs.bytes;
      }
      return changed;
    };
    const auto has = [](const Snapshot& tree, const std::string& path,
                        const Bytes* bytes) {
      const auto at = tree.find(path);
      return bytes == nullptr ? at == tree.end()
                              : at != tree.end() && at->second == *bytes;
    };
    // A run that succeeds may leave an old file it could not remove, as
    // its warning says.
    const auto lessLeftovers = [&](Snapshot tree) {
      for (auto at = tree.begin(); at != tree.end();) {
        const bool leftover = told && before.count(at->first) == 0 &&
                              fresh.count(at->first) == 0 &&
                              said(BaseName(at->first));
        at = leftover ? tree.erase(at) : std::next(at);
      }
      return tree;
    };
    // A part whose failure a message tells (not a warning's).
    const auto failed = [&](const std::string& part) {
      for (const std::string& text : testsupport::Lines(err)) {
        if (text.find("warning: ") == std::string::npos &&
            (mode.parts.size() == 1 ||
             text.find(part + "/") != std::string::npos ||
             text.find(part + ":") != std::string::npos)) {
          return true;
        }
      }
      return false;
    };
    // Where the double removed a name, as a program beside this run may.
    const auto lessOne = [](const Snapshot& now, const Snapshot& want) {
      std::size_t gone = 0;
      for (const auto& [name, bytes] : want) {
        const auto is = now.find(name);
        gone += is == now.end() ? 1 : 0;
        if (is != now.end() && is->second != bytes) {
          return false;
        }
      }
      return gone <= 1 && now.size() + gone == want.size();
    };
    std::size_t newParts = 0;
    bool everyPartNew = true;
    bool hitOld = false;  // the first part, the one the hazards hit
    for (const std::string& part : mode.parts) {
      const Snapshot exact = PartOf(after, part);
      const Snapshot now = lessLeftovers(exact);
      const Snapshot old = PartOf(before, part);
      const Snapshot cut = PartOf(fresh, part);
      // Another program's file may stand where it came after this run's.
      const bool isNew = now == cut || now == theirsAt(cut);
      const bool isOld = now == old || now == theirsAt(old) ||
                         (theirs.removed && lessOne(now, old));
      newParts += isNew && !failed(part) ? 1 : 0;
      everyPartNew = everyPartNew && isNew;
      if (!theirs.path.empty() && Under(theirs.path, part) &&
          !theirs.lostInAWindow && !told) {
        const bool kept = has(after, theirs.path, &theirs.bytes);
        EXPECT_TRUE(kept || (!mode.keepsTheirs && isNew))
            << what << ": the other program's " << theirs.path << " is lost; "
            << err;
      }
      if (isNew || isOld) {
        hitOld = hitOld || (isOld && part == mode.parts.front());
        continue;
      }
      // Else only folders it made and could not remove, named.
      bool onlyFolders = true;
      for (const auto& [name, bytes] : now) {
        const auto was = old.find(name);
        if (was == old.end() || was->second != bytes) {
          onlyFolders = onlyFolders && Bytes(bytes) == Folder() && said(name);
        }
      }
      for (const auto& [name, bytes] : old) {
        onlyFolders = onlyFolders && now.count(name) == 1;
      }
      if (onlyFolders) {
        hitOld = hitOld || part == mode.parts.front();
        continue;
      }
      // Told of, name by name: each old, new, gone, or as far as this run
      // wrote it; any other name named.
      EXPECT_TRUE(told) << what << ": " << part << " is neither old nor new ("
                        << Differences(now, old, cut, theirs) << "); " << err;
      std::set<std::string> names;
      for (const Snapshot* tree : {&now, &old, &cut}) {
        for (const auto& entry : *tree) {
          names.insert(entry.first);
        }
      }
      for (const std::string& name : names) {
        const auto is = now.find(name);
        if (is == now.end()) {
          continue;
        }
        const auto was = old.find(name);
        const auto will = cut.find(name);
        const bool known =
            (was != old.end() && was->second == is->second) ||
            (will != cut.end() && is->second.size() <= will->second.size() &&
             std::equal(is->second.begin(), is->second.end(),
                        will->second.begin())) ||
            (name == theirs.path && is->second == theirs.bytes);
        EXPECT_TRUE(known || said(BaseName(name)))
            << what << ": " << name << " holds what no run wrote; " << err;
      }
    }
    // Nothing outside the parts changes; what a failure leaves is named.
    std::set<std::string> outside;
    for (const Snapshot* tree : {&before, &after}) {
      for (const auto& entry : *tree) {
        if (std::none_of(mode.parts.begin(), mode.parts.end(),
                         [&](const std::string& part) {
                           return Under(entry.first, part);
                         })) {
          outside.insert(entry.first);
        }
      }
    }
    for (const std::string& path : outside) {
      const auto was = before.find(path);
      const auto is = after.find(path);
      const bool same = (was == before.end() && is == after.end()) ||
                        (was != before.end() && is != after.end() &&
                         was->second == is->second) ||
                        (path == theirs.path && is != after.end() &&
                         is->second == theirs.bytes);
      // A folder on the way to the parts stands where any part does.
      const auto will = fresh.find(path);
      const bool onTheWay = was == before.end() && is != after.end() &&
                            is->second == Folder() && will != fresh.end() &&
                            will->second == Folder() && newParts > 0;
      EXPECT_TRUE(same || onTheWay ||
                  (was == before.end() && said(BaseName(path))))
          << what << ": " << path << " outside the target changed; " << err;
    }
    // Standard output names only what stands.
    static const std::regex line("(cutting|putting) \\.\\.\\. (.+)");
    for (const std::string& text : testsupport::Lines(ending.out)) {
      std::smatch m;
      if (!std::regex_match(text, m, line)) {
        if (!mode.lists) {
          ADD_FAILURE() << what << ": standard output says " << text;
        }
        continue;
      }
      EXPECT_NE(std::find(cleanLines.begin(), cleanLines.end(), text),
                cleanLines.end())
          << what << ": " << text;
      const std::string path = m[1] == "cutting"
                                   ? Join(mode.progress, m[2].str())
                                   : mode.parts.front();
      const auto is = after.find(path);
      const auto will = fresh.find(path);
      const bool theirsStands = path == theirs.path && is != after.end() &&
                                is->second == theirs.bytes;
      EXPECT_TRUE(theirsStands || (is != after.end() && will != fresh.end() &&
                                   is->second == will->second))
          << what << ": standard output says " << text << ", and " << path
          << " does not hold it; " << err;
    }
    // The status and the messages tell the truth. A folder told of as
    // left holds nothing this run stands by.
    static const std::regex folderLeft(
        "melsep: ([^\n]+?): [^\n]*; the folder is left\n");
    for (std::sregex_iterator m(err.begin(), err.end(), folderLeft), end;
         m != end; ++m) {
      const std::string folder = Join(mode.cwd, (*m)[1].str());
      for (const auto& [path, bytes] : after) {
        const auto will = fresh.find(path);
        EXPECT_FALSE(Under(path, folder) && will != fresh.end() &&
                     will->second == bytes && bytes != Folder())
            << what << ": " << folder << " is told of as left, and holds "
            << path << "; " << err;
      }
    }
    static const std::regex summary(
        "melsep: ([0-9]+) images?: ([0-9]+) cut[^\n]*\n");
    std::smatch counts;
    if (std::regex_search(err, counts, summary)) {
      EXPECT_EQ(counts[2].str(), std::to_string(newParts))
          << what << ": the summary counts what was not cut; " << err;
    }
    if (ending.status == 0 && !ending.killed) {
      EXPECT_TRUE(everyPartNew || (expected.by == By::kPassing && hitOld) ||
                  (ending.interrupted && newParts < mode.parts.size() &&
                   said("signal")))
          << what << ": status 0, and not every part is new; " << err;
      for (const std::string& text : testsupport::Lines(err)) {
        EXPECT_TRUE(text.find("warning: ") != std::string::npos ||
                    std::regex_search(text + "\n", summary))
            << what << ": status 0 with " << text;
      }
    } else if (!ending.killed) {
      EXPECT_TRUE(said("melsep: ") || err == testsupport::kCannotOpen ||
                  ending.interrupted)
          << what << ": status " << ending.status << " untold";
      if (mode.parts.size() == 1 && !told) {
        EXPECT_TRUE(hitOld) << what << ": status " << ending.status
                            << ", and the image's part changed; " << err;
      }
    }
    switch (expected.by) {
      case By::kCompleting:
        EXPECT_EQ(ending.status, 0) << what << ": " << err;
        EXPECT_TRUE(everyPartNew) << what;
        break;
      case By::kRefusing:
        EXPECT_EQ(ending.status, 1) << what << ": " << err;
        EXPECT_TRUE(said(expected.says)) << what << ": " << err;
        EXPECT_TRUE(hitOld) << what;
        break;
      case By::kPassing:
        EXPECT_EQ(ending.status, 0) << what << ": " << err;
        EXPECT_TRUE(hitOld) << what;
        break;
      case By::kAny:
      case By::kNothing:
        break;
    }
  }

  const Mode& mode;
  testsupport::TempDir dir;
  std::string treeName = "tree";  // the root, in `dir`

 private:
  Snapshot start;
  Snapshot clean;
  std::vector<Call> cleanCalls;
  std::vector<std::string> cleanLines;
};

// ---- The hazards over the doubles, on every host.

struct Hazard {
  const char* name;
  void (*meet)(Cell&);
};

std::string CallName(const std::vector<Call>& calls, std::size_t n) {
  return "call " + std::to_string(n) + " (" + kCallNames[calls[n - 1]] + ")";
}

// Each call of either table fails in turn, with each error it can give,
// once and (as a failing disk does) from then on.
void EachCallFails(Cell& cell) {
  const std::vector<Call> calls = cell.CleanCalls();
  for (const faults::Failure& failure : faults::EachFailure(calls)) {
    if (testing::Test::HasFailure()) {
      return;
    }
    const Call call = calls[static_cast<std::size_t>(failure.at) - 1];
    // Under Wine a run costs a hundred times what it costs here: there,
    // each call fails once, with its first error.
    if (testsupport::HostIsWindows() &&
        (failure.sticky || failure.error != kErrors[call][0])) {
      continue;
    }
    const Snapshot before = cell.Lay();
    Faults faults;
    faults.failAt = failure.at;
    faults.error = failure.error;
    faults.sticky = failure.sticky;
    Theirs removal;
    removal.removed =
        failure.error == ENOENT && (call == kExchange || call == kLink);
    cell.Judge(before, cell.InProcess(faults), failure.what, {}, removal);
  }
}

// Under Wine, where a run costs a hundred times as much, every fourth
// call.
std::size_t WineStride() { return testsupport::HostIsWindows() ? 4 : 1; }

// A signal after each call.
void SignalAfterEachCall(Cell& cell) {
  const std::vector<Call> calls = cell.CleanCalls();
  for (std::size_t n = 1; n <= calls.size() && !testing::Test::HasFailure();
       n += WineStride()) {
    const Snapshot before = cell.Lay();
    Faults faults;
    faults.signalAt = static_cast<int>(n);
    cell.Judge(before, cell.InProcess(faults),
               "a signal after " + CallName(calls, n));
  }
}

// Another program puts a file of its own in the place of the one the mode
// replaces, before each call: a cut replaces it as a later run would, a
// put keeps it (and refuses, where it came before the swap).
void AWriterBesideIt(Cell& cell) {
  const std::vector<Call> calls = cell.CleanCalls();
  const Bytes bytes = d88::Pattern(300, 0x42);
  const std::string path = cell.mode.file;
  for (std::size_t n = 1; n <= calls.size() && !testing::Test::HasFailure();
       n += WineStride()) {
    const Snapshot before = cell.Lay();
    Faults faults;
    faults.meddleAt = static_cast<int>(n);
    bool arrived = false;
    faults.meddle = [&] {
      const std::string theirs = cell.At("theirs");
      testsupport::WriteFile(theirs, bytes);
      std::error_code refused;  // Windows replaces no file held open
      std::filesystem::rename(testsupport::Path8(theirs),
                              testsupport::Path8(cell.At(path)), refused);
      arrived = !refused;
    };
    const Ending ending = cell.InProcess(faults);
    if (!arrived) {
      std::filesystem::remove(testsupport::Path8(cell.At("theirs")));
      continue;
    }
    // Where no exchange is to be had, a rename that replaces a name cannot
    // tell whose file it replaced: theirs, come after the old file took its
    // second name and before that rename, is lost.
    const bool window =
        calls[n - 1] == kRename ||
        (calls[n - 1] == kStatusOf && n >= 2 && calls[n - 2] == kLink);
    cell.Judge(before, ending,
               "another program's " + path + " before " + CallName(calls, n),
               {}, Theirs{path, bytes, window});
  }
}

#ifndef _WIN32
// A tmpfs of `bytes` at `path`, while this lives; false where this process
// may not mount one.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, std::size_t bytes) : path(at) {
    std::filesystem::create_directories(path);
    mounted = geteuid() == 0 && std::getenv("MELSEP_TEST_WRAPPER") == nullptr &&
              std::system(("mount -t tmpfs -o size=" + std::to_string(bytes) +
                           " melsep-test '" + path + "' 2>/dev/null")
                              .c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) {
      // Lazily: the last run in this process still holds its image open.
      std::system(("umount -l '" + path + "'").c_str());
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted; }

 private:
  std::string path;
  bool mounted = false;
};
#endif

// The disk fills: a small tmpfs where this process may mount one, with
// ever more room, till the run fits; elsewhere each write from each on
// fails with ENOSPC.
void AFullDisk(Cell& cell) {
#ifndef _WIN32
  const std::string mount = cell.dir.Path("disk");
  SmallDisk disk(mount, 8U << 20U);
  if (disk.Mounted()) {
    cell.treeName = "disk/tree";
    const std::string root = cell.Root();
    cell.Clean();
    // Filler beside the tree takes every page but those given back one by
    // one.
    const Bytes page(4096, 0xF1);
    std::size_t pages = 0;
    while (d88::WriteBytes(mount + "/filler-" + std::to_string(pages), page)) {
      ++pages;
    }
    std::filesystem::remove(mount + "/filler-" + std::to_string(pages));
    bool fitted = false;
    for (std::size_t left = pages; left > 0 && !fitted; --left) {
      std::filesystem::remove(mount + "/filler-" + std::to_string(left - 1));
      const Snapshot before = cell.Lay();
      const Ending ending = cell.InProcess(Faults{});
      cell.Judge(
          before, ending,
          "a full disk, " + std::to_string(pages - left + 1) + " pages free");
      fitted = ending.status == 0;
      if (testing::Test::HasFailure()) {
        return;
      }
    }
    EXPECT_TRUE(fitted) << cell.mode.name << " never fitted in " << pages
                        << " pages";
    return;
  }
#endif
  const std::vector<Call> calls = cell.CleanCalls();
  for (std::size_t n = 1; n <= calls.size() && !testing::Test::HasFailure();
       ++n) {
    if (calls[n - 1] != kWrite) {
      continue;
    }
    const Snapshot before = cell.Lay();
    Faults faults;
    faults.failAt = static_cast<int>(n);
    faults.error = ENOSPC;
    faults.sticky = true;
    cell.Judge(before, cell.InProcess(faults),
               "the disk full from " + CallName(calls, n));
  }
}

const Hazard kHazards[] = {
    {"EachCallFails", EachCallFails},
    {"ASignalAfterEachCall", SignalAfterEachCall},
    {"AWriterBesideIt", AWriterBesideIt},
    {"AFullDisk", AFullDisk},
};

// Named, not dumped as bytes, where a case fails.
void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }
void PrintTo(const Hazard& hazard, std::ostream* out) { *out << hazard.name; }

using Square = std::tuple<Mode, Hazard>;

std::string SquareName(const ::testing::TestParamInfo<Square>& info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         std::get<1>(info.param).name;
}

class PromiseMatrix : public ::testing::TestWithParam<Square> {};

TEST_P(PromiseMatrix, KeepsEveryPromise) {
  Cell cell(std::get<0>(GetParam()));
  std::get<1>(GetParam()).meet(cell);
}

INSTANTIATE_TEST_SUITE_P(Modes, PromiseMatrix,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::ValuesIn(kHazards)),
                         SquareName);

// ---- The hazards that need this system: processes, links, FIFOs,
// devices, owners, signals from outside. (POSIX's; Windows has none of
// FIFOs, devices as names, or strace.)
#ifndef _WIN32

// Runs the mode as a process from a start `change` alters, and judges it.
void FromAStart(Cell& cell, const std::string& hazard,
                const std::function<bool()>& change, const Expected& expected,
                const std::vector<std::string>& args = {},
                const std::string& cwd = "") {
  if (expected.by == By::kNothing) {
    GTEST_SKIP() << cell.mode.name << " has no such place";
  }
  cell.Clean();
  cell.Lay();
  if (!change()) {
    GTEST_SKIP() << "this host cannot make " << hazard;
  }
  const Snapshot before = testsupport::TakeSnapshot(cell.Root());
  cell.Judge(before, cell.AsProcess({}, args, cwd), hazard, expected);
}

// The mode's arguments (and folder) with the path `from` given as `to`.
std::vector<std::string> Given(const Mode& mode, const std::string& from,
                               const std::string& to) {
  std::vector<std::string> args = mode.args;
  for (std::string& arg : args) {
    for (const std::string& prefix : {std::string(), std::string("../")}) {
      if (arg == prefix + from || arg.rfind(prefix + from + "/", 0) == 0) {
        arg = prefix + to + arg.substr(prefix.size() + from.size());
      }
    }
  }
  return args;
}

void SecondRunAtOnce(Cell& cell) {
  cell.Clean();
  for (int round = 0; round < 4 && !testing::Test::HasFailure(); ++round) {
    const Snapshot before = cell.Lay();
    std::vector<Ending> endings(3);
    std::vector<std::thread> runs;
    for (Ending& ending : endings) {
      runs.emplace_back([&cell, &ending] { ending = cell.AsProcess(); });
    }
    for (std::thread& run : runs) {
      run.join();
    }
    for (const Ending& ending : endings) {
      cell.Judge(before, ending,
                 "three runs at once, round " + std::to_string(round + 1));
    }
    // One of them is the last: the whole new cut stands.
    EXPECT_EQ(testsupport::TakeSnapshot(cell.Root()), cell.Clean())
        << cell.mode.name << ": three runs at once";
  }
}

void OwnerAndMode(Cell& cell) {
  if (!cell.mode.keepsOwner) {
    GTEST_SKIP() << "a cut makes its files as any program does";
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root may give a file to another owner";
  }
  const std::string file = cell.At(cell.mode.file);
  FromAStart(
      cell, "a file of nobody's, mode 0604",
      [&] {
        return chown(file.c_str(), 65534, 65534) == 0 &&
               chmod(file.c_str(), 0604) == 0;
      },
      kCompletes);
  struct stat now {};
  ASSERT_EQ(stat(file.c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, 65534U) << cell.mode.name;
  EXPECT_EQ(now.st_gid, 65534U) << cell.mode.name;
  EXPECT_EQ(now.st_mode & 07777U, 0604U) << cell.mode.name;
}

void HardLink(Cell& cell) {
  FromAStart(
      cell, "a second name",
      [&] {
        return testsupport::MakeHardLink(cell.At(cell.mode.file),
                                         cell.At("elsewhere/second"));
      },
      cell.mode.hardLink);
}

void SymlinkAsTheFolderGiven(Cell& cell) {
  const Mode& mode = cell.mode;
  const std::string cwd =
      Under(mode.cwd, mode.given)
          ? "via" + std::string(mode.cwd).substr(std::strlen(mode.given))
          : mode.cwd;
  FromAStart(
      cell, "a link as the folder given",
      [&] { return testsupport::MakeSymlink(mode.given, cell.At("via")); },
      kCompletes, Given(mode, mode.given, "via"), cwd);
}

void SymlinkAsAFolderItMakes(Cell& cell) {
  const std::string made = cell.mode.made;
  FromAStart(
      cell, "a link as a folder it makes",
      [&] {
        if (made.empty()) {
          return true;  // skipped by the expected outcome
        }
        std::filesystem::rename(testsupport::Path8(cell.At(made)),
                                testsupport::Path8(cell.At("elsewhere/made")));
        return testsupport::MakeSymlink(cell.At("elsewhere/made"),
                                        cell.At(made));
      },
      cell.mode.linkedMade);
}

void SymlinkAsTheFile(Cell& cell) {
  const std::string file = cell.At(cell.mode.file);
  FromAStart(
      cell, "a link as the file",
      [&] {
        std::filesystem::rename(testsupport::Path8(file),
                                testsupport::Path8(cell.At("elsewhere/file")));
        return testsupport::MakeSymlink(cell.At("elsewhere/file"), file);
      },
      cell.mode.linkedFile);
}

// A FIFO or a device in the place of `path`.
bool Replace(const std::string& path, bool fifo) {
  std::filesystem::remove(testsupport::Path8(path));
  if (fifo) {
    return testsupport::MakeFifo(path);
  }
  return geteuid() == 0 &&
         mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
}

void FifoWhereWritten(Cell& cell) {
  FromAStart(
      cell, "a FIFO where it writes",
      [&] { return Replace(cell.At(cell.mode.file), true); },
      cell.mode.fifoWritten);
}

void DeviceWhereWritten(Cell& cell) {
  FromAStart(
      cell, "a device where it writes",
      [&] { return Replace(cell.At(cell.mode.file), false); },
      cell.mode.deviceWritten);
}

void DeviceWhereRead(Cell& cell) {
  FromAStart(
      cell, "a device where it reads",
      [&] { return Replace(cell.At(cell.mode.read), false); },
      cell.mode.deviceRead);
}

// A FIFO where it reads, fed the file's bytes by another program, as a
// shell's process substitution would.
void FifoWhereRead(Cell& cell) {
  if (cell.mode.fifoRead.by == By::kNothing) {
    GTEST_SKIP() << cell.mode.name << " has no such place";
  }
  cell.Clean();
  cell.Lay();
  const std::string path = cell.At(cell.mode.read);
  const Bytes bytes = testsupport::ReadFile(path);
  if (!Replace(path, true)) {
    GTEST_SKIP() << "this host has no FIFOs";
  }
  const Snapshot before = testsupport::TakeSnapshot(cell.Root());
  // The feeder gives up where nothing opens the FIFO to read it.
  std::atomic<bool> fed{false};
  std::thread feeder([&] {
    std::string command =
        "timeout 20 sh -c 'cat > \"" + path + "\"' 2>/dev/null";
    std::FILE* in = popen(command.c_str(), "w");
    if (in != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), in);
      pclose(in);
    }
    fed = true;
  });
  const Ending ending = cell.AsProcess();
  // What the run did not read, nobody reads: the feeder is let go, once it
  // has come to the FIFO (a reader that does not wait, taken away again).
  while (!fed) {
    const int drain = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (drain >= 0) {
      close(drain);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  feeder.join();
  cell.Judge(before, ending, "a FIFO where it reads", cell.mode.fifoRead);
}

// SIGINT or SIGTERM from outside, at each of the calls that write, swap
// and flush: the process ends by it, and the invariant holds.
void ASignalFromOutside(Cell& cell) {
  cell.Clean();
  for (const char* signal : {"INT", "TERM"}) {
#ifdef MELSEP_NO_EXCHANGE
    const char* swap = "renameat";
#else
    const char* swap = "renameat2";
#endif
    for (const std::string& call :
         {std::string("write"), std::string(swap), std::string("fsync")}) {
      for (int n = 1; n <= 12 && !testing::Test::HasFailure(); ++n) {
        const Snapshot before = cell.Lay();
        testsupport::RunOptions options;
        const std::string inject =
            call + ":signal=" + signal + ":when=" + std::to_string(n);
        if (!testsupport::UnderStrace(
                {"-f", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                 "inject=" + inject},
                &options)) {
          GTEST_SKIP() << "needs strace, and melsep run directly";
        }
        cell.Judge(before, cell.AsProcess(options),
                   "SIG" + std::string(signal) + " at " + call + " " +
                       std::to_string(n));
      }
    }
  }
}

const Hazard kSystemHazards[] = {
    {"SecondRunsAtOnce", SecondRunAtOnce},
    {"AnOwnerAndAMode", OwnerAndMode},
    {"AHardLink", HardLink},
    {"ALinkAsTheFolderGiven", SymlinkAsTheFolderGiven},
    {"ALinkAsAFolderItMakes", SymlinkAsAFolderItMakes},
    {"ALinkAsTheFile", SymlinkAsTheFile},
    {"AFifoWhereItWrites", FifoWhereWritten},
    {"AFifoWhereItReads", FifoWhereRead},
    {"ADeviceWhereItWrites", DeviceWhereWritten},
    {"ADeviceWhereItReads", DeviceWhereRead},
    {"ASignalFromOutside", ASignalFromOutside},
};

class PromiseMatrixOnThisSystem : public ::testing::TestWithParam<Square> {};

TEST_P(PromiseMatrixOnThisSystem, KeepsEveryPromise) {
  Cell cell(std::get<0>(GetParam()));
  std::get<1>(GetParam()).meet(cell);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PromiseMatrixOnThisSystem,
    ::testing::Combine(::testing::ValuesIn(kModes),
                       ::testing::ValuesIn(kSystemHazards)),
    SquareName);

#endif  // _WIN32

}  // namespace
