// The output under every fault: a double of the system calls fails each
// call of a whole run in turn, with each error that call can really give,
// or lets a signal land after it. Every name then holds its old bytes or
// its new ones, and nothing else is left but what the run's messages name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "error_codes.h"
#include "fault_calls.h"
#include "folder_calls.h"
#include "image_mutations.h"
#include "test_support.h"
#include "threads.h"
#include "write/output_transaction.h"

namespace {

using d88::Bytes;
using Folder = std::map<std::string, Bytes>;
using testsupport::SameBytes;

using namespace faults;  // the kinds of calls, the settings, the runs

Folder Contents(const std::string& path) {
  return testsupport::TakeSnapshot(path);
}

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.Path("sample.d88");
    testsupport::WriteFile(image, d88::SampleImage().image);
    // The cut and an earlier one of another image, with fewer records.
    newCut = CutOf(d88::SampleImage());
    earlierCut = CutOf(d88::SmallerSample());
  }

  static Folder CutOf(const d88::Sample& sample) {
    Folder cut{{"DRIVER", sample.driver}};
    for (std::size_t k = 0; k < sample.records.size(); ++k) {
      cut[testsupport::MusicFileName(k)] = sample.records[k];
    }
    return cut;
  }

  // Lays out the folder a case starts from.
  void Prepare(const std::string& folder, const Folder& files) {
    std::filesystem::remove_all(testsupport::Path8(dir.Work()));
    std::filesystem::create_directories(testsupport::Path8(dir.Work()));
    if (!files.empty()) {
      std::filesystem::create_directories(testsupport::Path8(folder));
    }
    for (const auto& [name, bytes] : files) {
      testsupport::WriteFile(folder + "/" + name, bytes);
    }
  }

  // melsep in this process, through the doubles.
  static RunOutcome Run(const std::vector<std::string>& args,
                        const Faults& settings) {
    return faults::Run(args, settings);
  }

  // The image cut into `files`, a record edited there for a put.
  void CutToPut(const std::string& files) {
    std::filesystem::create_directories(testsupport::Path8(files));
    ASSERT_EQ(Run({"-C", files, image}, Faults{}).status, 0);
    Bytes record = testsupport::ReadFile(files + "/MUS01");
    record[5] ^= 0x5A;
    testsupport::WriteFile(files + "/MUS01", record);
  }

  // Every name old or new, and anything else named by the messages.
  void ExpectOldOrNew(const std::string& folder, const Folder& before,
                      const RunOutcome& outcome, const std::string& what) {
    ExpectOldOrNew(folder, before, newCut, outcome, what);
  }
  void ExpectOldOrNew(const std::string& folder, const Folder& before,
                      const Folder& cut, const RunOutcome& outcome,
                      const std::string& what) {
    Folder after = Contents(folder);
    std::map<std::string, std::string> kept;  // what is left, for which name
    std::vector<std::string> leftAsWritten;
    static const std::regex keptAs(
        "melsep: (?:.*[/\\\\])?([A-Z0-9]+): .*the earlier [A-Z0-9]+ is "
        "(?:kept|left) as ([^ :\n]+)");
    static const std::regex written(
        "melsep: (?:.*[/\\\\])?([A-Z0-9]+): .*; it is left as this run wrote "
        "it\n");
    for (std::sregex_iterator m(outcome.err.begin(), outcome.err.end(), keptAs),
         end;
         m != end; ++m) {
      kept[(*m)[2]] = (*m)[1];
    }
    for (std::sregex_iterator
             m(outcome.err.begin(), outcome.err.end(), written),
         end;
         m != end; ++m) {
      leftAsWritten.push_back((*m)[1]);
    }
    std::map<std::string, std::string> ours;  // this run's, left beside
    static const std::regex oursAs(
        "this run's ([A-Z0-9]+) is left as ([^ :\n]+)");
    for (std::sregex_iterator m(outcome.err.begin(), outcome.err.end(), oursAs),
         end;
         m != end; ++m) {
      ours[(*m)[2]] = (*m)[1];
    }
    const bool complete = outcome.status == 0 && !outcome.interrupted;
    std::set<std::string> names;
    for (const auto& [name, bytes] : before) {
      names.insert(name);
    }
    for (const auto& [name, bytes] : after) {
      names.insert(name);
    }
    for (const std::string& name : names) {
      const auto now = after.find(name);
      const auto old = before.find(name);
      const auto fresh = cut.find(name);
      // What undo could not remove of this run's is named: its bytes, as
      // far as the run came.
      const auto partOf = [&](const Bytes& whole) {
        return now != after.end() && now->second.size() <= whole.size() &&
               std::equal(now->second.begin(), now->second.end(),
                          whole.begin());
      };
      if (ours.count(name) != 0) {
        EXPECT_TRUE(partOf(cut.at(ours[name]))) << what << ": " << name;
        continue;
      }
      if (kept.count(name) != 0) {
        // An old file that could not be put back (or removed) is named,
        // and whole.
        ASSERT_NE(now, after.end()) << what << ": " << name;
        EXPECT_EQ(now->second, before.at(kept[name])) << what << ": " << name;
        continue;
      }
      const bool isOld = old != before.end() && now != after.end() &&
                         now->second == old->second;
      const bool isNew = fresh != cut.end() && now != after.end() &&
                         now->second == fresh->second;
      const bool wasNone = old == before.end() && now == after.end();
      const bool leftAsItWas =
          std::count(leftAsWritten.begin(), leftAsWritten.end(), name) != 0;
      const bool named =
          std::any_of(kept.begin(), kept.end(),
                      [&](const auto& k) { return k.second == name; });
      if (leftAsItWas) {
        EXPECT_TRUE(fresh != cut.end() && partOf(fresh->second))
            << what << ": " << name;
      } else if (complete && fresh != cut.end()) {
        EXPECT_TRUE(isNew) << what << ": " << name << " is not the new cut's";
      } else if (outcome.status == 0 && outcome.interrupted) {
        EXPECT_TRUE(isOld || isNew || wasNone) << what << ": " << name;
      } else if (named) {
        // Its earlier file is kept under the name the message gives.
        EXPECT_TRUE(isOld || isNew || now == after.end())
            << what << ": " << name;
      } else {
        EXPECT_TRUE(isOld || wasNone)
            << what << ": " << name << " is no longer as before";
      }
    }
    // A failure is told: in the one form, or as the fixed line of an image
    // that did not open.
    if (outcome.status != 0 && !outcome.interrupted) {
      EXPECT_TRUE(outcome.err.find("melsep: ") != std::string::npos ||
                  outcome.err == testsupport::kCannotOpen)
          << what;
    }
    // A run that succeeds says only warnings: what it left is in the way,
    // nothing is lost.
    if (outcome.status == 0) {
      for (const std::string& line : testsupport::Lines(outcome.err)) {
        EXPECT_NE(line.find(": warning: "), std::string::npos)
            << what << ": " << line;
      }
    }
  }

  // Runs `args` once for each fault of `run`, the calls of a run without
  // one (taken by value, as each run starts the list anew): each failure
  // EachFailure gives, then a signal after each call. `prepare()` lays out
  // the start before each run, `expect(outcome, what)` judges it; the first
  // failure ends the cases.
  template <class Prepare, class Expect>
  void ForEachFault(std::vector<Call> run, const std::vector<std::string>& args,
                    const Faults& base, const Prepare& prepare,
                    const Expect& expect) {
    for (const faults::Failure& failure : faults::EachFailure(run)) {
      prepare();
      Faults settings = base;
      settings.failAt = failure.at;
      settings.error = failure.error;
      settings.sticky = failure.sticky;
      const RunOutcome outcome = Run(args, settings);
      expect(outcome, failure.what + "; " + outcome.err);
      if (HasFailure()) {
        return;
      }
    }
    for (std::size_t n = 1; n <= run.size(); ++n) {
      prepare();
      Faults settings = base;
      settings.signalAt = static_cast<int>(n);
      const RunOutcome outcome = Run(args, settings);
      expect(outcome, "a signal after call " + std::to_string(n) + " (" +
                          kCallNames[run[n - 1]] + "); " + outcome.err);
      if (HasFailure()) {
        return;
      }
    }
  }

  // Every fault of a run into one folder.
  void EveryFault(const std::string& folder, const Folder& start,
                  const std::vector<std::string>& args, const Faults& base) {
    Prepare(folder, start);
    const RunOutcome clean = Run(args, base);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(Contents(folder), Merged(start)) << "a run without faults";
    ForEachFault(
        Calls(), args, base, [&] { Prepare(folder, start); },
        [&](const RunOutcome& outcome, const std::string& what) {
          ExpectOldOrNew(folder, start, outcome, what);
        });
  }

  // `base` with the folder's flush after the swaps of a run over the
  // earlier cut failing, so that the whole commit is undone; `*calls`, the
  // calls of such a run.
  Faults FailingAfterTheSwaps(Faults base, std::size_t* calls) {
    Prepare(dir.Work(), earlierCut);
    EXPECT_EQ(Run({"-C", dir.Work(), image}, base).status, 0);
    const std::vector<Call>& clean = Calls();
    base.failAt =
        static_cast<int>(std::find(clean.begin(), clean.end(), kFlushFolder) -
                         clean.begin() + 1);
    base.error = EIO;
    Prepare(dir.Work(), earlierCut);
    EXPECT_EQ(Run({"-C", dir.Work(), image}, base).status, 1);
    *calls = Calls().size();
    return base;
  }

  Folder Merged(const Folder& start) const {
    Folder merged = start;
    for (const auto& [name, bytes] : newCut) {
      merged[name] = bytes;
    }
    return merged;
  }

  testsupport::TempDir dir;
  std::string image;
  Folder newCut;
  Folder earlierCut;
};

struct Scenario {
  const char* name;
  bool earlier;      // the folder holds an earlier cut
  bool madeFolders;  // -C names folders that do not exist yet
  bool sync;
  bool noExchange;
  bool noLink;
  // A system with neither a rename that replaces nothing nor locks, where
  // undo's renames fall back to links or to a look first.
  bool oldSystem;
  bool stream;  // the image comes as a pipe's would
  // Named in a test's name alone: its bytes would change from build to
  // build.
  friend void PrintTo(const Scenario& value, std::ostream* os) {
    *os << value.name;
  }
};

class EveryFaultTest : public TransactionTest,
                       public ::testing::WithParamInterface<Scenario> {};

TEST_P(EveryFaultTest, LeavesEveryNameOldOrNew) {
  const Scenario& s = GetParam();
  const std::string folder =
      s.madeFolders ? dir.Work() + "/made/deeper" : dir.Work();
  std::vector<std::string> args = {"-C", folder, image};
  if (s.sync) {
    args.insert(args.begin(), "--sync");
  }
  Faults base;
  base.noExchange = s.noExchange;
  base.noLink = s.noLink;
  base.noRenameNoReplace = s.oldSystem;
  base.noLock = s.oldSystem;
  base.streamInput = s.stream;
  EveryFault(folder, s.earlier ? earlierCut : Folder{}, args, base);
  if (s.madeFolders) {
    // A failed run takes the folders it made away with it.
    Prepare(folder, {});
    Faults failing = base;
    failing.failAt = 6;
    failing.error = ENOSPC;
    EXPECT_EQ(Run(args, failing).status, 1);
    EXPECT_TRUE(Contents(dir.Work()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, EveryFaultTest,
    ::testing::Values(
        Scenario{"Fresh", false, false, false, false, false, false, false},
        Scenario{"FreshFoldersSynced", false, true, true, false, false, false,
                 false},
        Scenario{"OverAnEarlierCut", true, false, false, false, false, false,
                 false},
        Scenario{"OverAnEarlierCutSynced", true, false, true, false, false,
                 false, false},
        Scenario{"WithoutExchange", true, false, false, true, false, false,
                 false},
        Scenario{"WithoutExchangeOrLinks", true, false, false, true, true,
                 false, false},
        Scenario{"OnAnOldSystem", true, false, false, true, false, true, false},
        Scenario{"OnAnOldSystemWithoutLinks", true, false, false, true, true,
                 true, false},
        Scenario{"FromAPipe", true, false, false, false, false, false, true}),
    testsupport::CaseName());

// A run beside this one replaces a name that this one made, then this one
// fails: the other run's file stays.
// A put in place, through every fault and signal: the image is the old
// one or the new one, whole, never a mix; the old one after a failure,
// unless a message names where it is kept; and nothing else is left
// beside it that no message names.
TEST_F(TransactionTest, EveryFaultOfAPutLeavesTheOldImageOrTheNew) {
  // The tracks read alone: a small image, written through few calls.
  testsupport::WriteFile(image, d88::BuildImage({d88::PlanTracksDisk()}));
  const std::string files = dir.Path("files");
  CutToPut(files);
  const Bytes old = testsupport::ReadFile(image);
  const std::vector<std::string> args = {"-p", "-C", files, image};
  // Here, and as Windows replaces a file (no exchange, no second link), and
  // as an old system does (no rename that replaces nothing either).
  Faults windows;
  windows.noExchange = windows.noLink = true;
  Faults oldSystem = windows;
  oldSystem.noRenameNoReplace = true;
  const RunOutcome clean = Run(args, Faults{});
  ASSERT_EQ(clean.status, 0) << clean.err;
  const Bytes fresh = testsupport::ReadFile(image);
  ASSERT_NE(fresh, old);
  const auto others = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(
             testsupport::Path8(dir.Path("")))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  const std::set<std::string> start = [&] {
    testsupport::WriteFile(image, old);
    return others();
  }();
  // What a case before left, named, goes.
  const auto prepare = [&] {
    for (const std::string& name : others()) {
      if (start.count(name) == 0) {
        std::filesystem::remove_all(testsupport::Path8(dir.Path(name)));
      }
    }
    testsupport::WriteFile(image, old);
  };
  for (const Faults& base : {Faults{}, windows, oldSystem}) {
    ASSERT_EQ(Run(args, base).status, 0);
    prepare();
    ForEachFault(
        Calls(), args, base, prepare,
        [&](const RunOutcome& outcome, const std::string& what) {
          const bool there = std::filesystem::exists(testsupport::Path8(image));
          const Bytes now = there ? testsupport::ReadFile(image) : Bytes{};
          static const std::regex keptAs(
              "the earlier [^ ]+ is kept as ([^ :\n]+)");
          std::smatch kept;
          if (std::regex_search(outcome.err, kept, keptAs)) {
            // Undo could not put it back: it is whole where the
            // message says, and the name holds it, this run's, or
            // (where not even this run's could go back) nothing.
            EXPECT_EQ(testsupport::ReadFile(dir.Path(kept[1])), old) << what;
            EXPECT_TRUE(!there || now == old || now == fresh) << what;
          } else if (outcome.status == 0 && !outcome.interrupted) {
            EXPECT_EQ(now, fresh) << what;
          } else if (outcome.status != 0) {
            // A name that another program emptied meanwhile stays so.
            const bool changed =
                outcome.err.find("changed by another program") !=
                std::string::npos;
            EXPECT_TRUE((there && now == old) || (!there && changed)) << what;
          } else {
            EXPECT_TRUE(there && (now == old || now == fresh)) << what;
          }
          for (const std::string& name : others()) {
            EXPECT_TRUE(start.count(name) != 0 ||
                        outcome.err.find(name) != std::string::npos)
                << what << ": " << name << " is left";
          }
        });
  }
}

// A folder of files that cannot be read is no folder without records:
// with --repack that would clear the disk's music.
TEST_F(TransactionTest, APutWhoseFolderCannotBeReadWritesNothing) {
  const std::string files = dir.Path("files");
  std::filesystem::create_directories(testsupport::Path8(files));
  ASSERT_EQ(Run({"-C", files, image}, Faults{}).status, 0);
  const Bytes old = testsupport::ReadFile(image);
  const std::vector<std::string> args = {"-p", "--repack", "-C", files, image};
  ASSERT_EQ(Run(args, Faults{}).status, 0);
  const std::vector<Call> calls = Calls();
  const auto listing = std::find(calls.begin(), calls.end(), kListFolder);
  ASSERT_NE(listing, calls.end());
  Faults failing;
  failing.failAt = static_cast<int>(listing - calls.begin()) + 1;
  failing.error = EACCES;
  const RunOutcome outcome = Run(args, failing);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("Permission denied"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(testsupport::ReadFile(image), old);
}

// Another program that writes the image between a put's reading of it and
// its swap, in place or by putting another file in its place, keeps its
// work: the put refuses, and undo gives the name what that program left.
// So too as Windows replaces a file. A new image (-o) is refused where
// the image it was made of changed while it was copied.
TEST_F(TransactionTest, AWriterBesideAPutKeepsItsWork) {
  const std::string files = dir.Path("files");
  CutToPut(files);
  const Bytes old = testsupport::ReadFile(image);
  Bytes theirs = old;
  theirs.back() ^= 0xFF;
  // Whether the other program could do what it does: a host may refuse
  // to replace a file that is open (Wine does).
  bool meddled = false;
  const auto replace = [&] {
    testsupport::WriteFile(image + ".theirs", theirs);
    std::error_code error;
    std::filesystem::rename(testsupport::Path8(image + ".theirs"),
                            testsupport::Path8(image), error);
    meddled = !error;
  };
  // In place, as an emulator saves; a clock of coarse ticks could give the
  // same time, so the time is one a tick would not give.
  const auto rewrite = [&] {
    std::FILE* file = std::fopen(image.c_str(), "r+b");
    if (file == nullptr) {
      return;
    }
    std::fseek(file, static_cast<long>(old.size() - 1), SEEK_SET);
    std::fputc(theirs.back(), file);
    std::fclose(file);
    const auto path = testsupport::Path8(image);
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    std::filesystem::last_write_time(path, time + std::chrono::seconds(7),
                                     error);
    meddled = !error;
  };
  // Removed, as a user tidying up would: the put must not bring it back.
  const auto remove = [&] {
    std::error_code error;
    meddled = std::filesystem::remove(testsupport::Path8(image), error);
  };
  const std::string fresh = dir.Path("new.d88");
  Faults windows;
  windows.noExchange = windows.noLink = true;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> meddle;
    Faults base;
    bool removes = false;
  };
  const std::vector<Case> cases = {
      {"replaced", {"-p", "-C", files, image}, replace, Faults{}},
      {"written in place", {"-p", "-C", files, image}, rewrite, Faults{}},
      {"replaced, as Windows replaces",
       {"-p", "-C", files, image},
       replace,
       windows},
      {"removed", {"-p", "-C", files, image}, remove, Faults{}, true},
      {"removed, as Windows replaces",
       {"-p", "-C", files, image},
       remove,
       windows,
       true},
      {"written in place while copied",
       {"-p", "-C", files, "-o", fresh, image},
       rewrite,
       Faults{}},
      {"written in place while copied to standard output",
       {"-p", "-C", files, "-o", "-", image},
       rewrite,
       Faults{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(image, old);
    ASSERT_EQ(Run(c.args, c.base).status, 0);
    const std::vector<Call> calls = Calls();
    std::filesystem::remove(testsupport::Path8(fresh));
    // From the image's opening, and how it stood then, to the swap, or to
    // the copy's end.
    const auto opened =
        std::find(std::find(calls.begin(), calls.end(), kOpenInput),
                  calls.end(), kInputStatusOf);
    ASSERT_NE(opened, calls.end());
    const bool inPlace = c.args.size() == 4;
    std::size_t last = 0;
    for (std::size_t k = 0; k < calls.size(); ++k) {
      if (inPlace && (calls[k] == kExchange || calls[k] == kRename)) {
        last = k + 1;
        break;
      }
      last = !inPlace && calls[k] == kInputStatusOf ? k + 1 : last;
    }
    int refused = 0;
    for (auto n = static_cast<std::size_t>(opened - calls.begin()) + 2;
         n <= last; ++n) {
      testsupport::WriteFile(image, old);
      Faults meddling = c.base;
      meddling.meddleAt = static_cast<int>(n);
      meddling.meddle = c.meddle;
      meddled = false;
      const RunOutcome outcome = Run(c.args, meddling);
      if (!meddled) {
        std::filesystem::remove(testsupport::Path8(image + ".theirs"));
        continue;
      }
      const std::string what = "before call " + std::to_string(n) + " (" +
                               kCallNames[calls[n - 1]] + ")";
      EXPECT_EQ(outcome.status, 1) << what << ": " << outcome.err;
      const bool there = std::filesystem::exists(testsupport::Path8(image));
      EXPECT_EQ(there, !c.removes) << what;
      if (there && !c.removes) {
        EXPECT_EQ(testsupport::ReadFile(image), theirs) << what;
      }
      EXPECT_FALSE(std::filesystem::exists(testsupport::Path8(fresh))) << what;
      refused +=
          outcome.err.find("changed by another program") != std::string::npos
              ? 1
              : 0;
      for (const std::string& name : testsupport::ListFiles(dir.Path(""))) {
        EXPECT_EQ(name.find(".melsep-"), std::string::npos)
            << what << ": " << name << " is left";
      }
    }
    EXPECT_TRUE(refused > 0 || testsupport::HostIsWindows());
  }
}

// An image that a FIFO takes the place of between the batch's search and
// its opening is refused as what it now is, at once: opening it to read
// would wait for a writer for ever, and no signal would end the wait.
TEST_F(TransactionTest, AnImageThatBecomesAFifoIsNotWaitedFor) {
  if (testsupport::HostIsWindows()) {
    GTEST_SKIP() << "this host has no FIFOs";
  }
  const std::string disks = dir.Path("disks");
  std::filesystem::create_directories(testsupport::Path8(disks));
  for (const char* name : {"a.d88", "b.d88", "c.d88"}) {
    testsupport::WriteFile(disks + "/" + name, d88::SampleImage().image);
  }
  const std::vector<std::string> args = {"-b", "-j",       "1",
                                         "-C", dir.Work(), disks};
  ASSERT_EQ(Run(args, Faults{}).status, 0);
  // The second image's opening.
  const std::vector<Call> calls = Calls();
  std::size_t second = 0;
  for (std::size_t k = 0, opened = 0; k < calls.size() && second == 0; ++k) {
    opened += calls[k] == kOpenInput ? 1 : 0;
    second = opened == 2 ? k + 1 : 0;
  }
  ASSERT_NE(second, 0U);
  std::filesystem::remove_all(testsupport::Path8(dir.Work()));
  Faults settings;
  settings.meddleAt = static_cast<int>(second);
  std::string fifo;
  settings.meddle = [&] {
    // Whichever image the search gave the second place.
    for (const char* name : {"a.d88", "b.d88", "c.d88"}) {
      if (fifo.empty() &&
          !std::filesystem::exists(testsupport::Path8(
              dir.Work() + "/" + std::string(name, 1) + "/DRIVER"))) {
        fifo = disks + "/" + name;
      }
    }
    std::filesystem::remove(testsupport::Path8(fifo));
    ASSERT_TRUE(testsupport::MakeFifo(fifo));
  };
  const RunOutcome outcome = Run(args, settings);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("melsep: " + fifo + ": is not a regular file\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("2 cut, 1 failed"), std::string::npos)
      << outcome.err;
}

// The state table atop output_transaction.cpp, a row a transition: each
// state reached, then the next step failed; undo must leave every name as
// it was (but one that another run removed meanwhile), and where nothing
// fails the commit's end leaves the new files alone, no temporary, no
// backup.
TEST_F(TransactionTest, EachStateIsUndoneAsItsRowSays) {
  Faults noExchange;
  noExchange.noExchange = true;
  Faults noLink = noExchange;
  noLink.noLink = true;
  struct Row {
    const char* name;
    bool earlier;  // over an earlier cut, or into a fresh folder
    Faults base;
    Call reach;  // the step that reaches the state
    Call fail;   // the first call of this kind after it fails; or
    int error;   // with 0, nothing fails
    // The state reached another way: the name gone at the swap.
    bool gone;
  };
  const std::vector<Row> rows = {
      {"kFresh, the write fails", false, Faults{}, kCreate, kWrite, ENOSPC,
       false},
      {"kStaged, the temporary's write fails", true, Faults{}, kCreate, kWrite,
       ENOSPC, false},
      {"kExchanged, the folder's flush fails", true, Faults{}, kExchange,
       kFlushFolder, EIO, false},
      {"kMovedIn, the folder's flush fails", true, Faults{}, kExchange,
       kFlushFolder, EIO, true},
      {"kLinked, the rename into the name fails", true, noExchange, kLink,
       kRename, EIO, false},
      {"kAside, the rename into the name fails", true, noLink, kRename,
       kRenameNoReplace, EIO, false},
      {"kBackedUp from kLinked, the folder's flush fails", true, noExchange,
       kLink, kFlushFolder, EIO, false},
      {"kBackedUp from kAside, the folder's flush fails", true, noLink,
       kRenameNoReplace, kFlushFolder, EIO, false},
      {"the commit's end, with an exchange", true, Faults{}, kExchange,
       kExchange, 0, false},
      {"the commit's end, with a backup", true, noLink, kRenameNoReplace,
       kRenameNoReplace, 0, false},
  };
  const std::vector<std::string> args = {"-C", dir.Work(), image};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Prepare(dir.Work(), row.earlier ? earlierCut : Folder{});
    const Folder before = Contents(dir.Work());
    ASSERT_EQ(Run(args, row.base).status, 0);
    ASSERT_EQ(Contents(dir.Work()), newCut);
    if (row.error == 0) {
      continue;  // the commit's end: new files, nothing else beside them
    }
    const std::vector<Call> calls = Calls();
    const auto reached = std::find(calls.begin(), calls.end(), row.reach);
    ASSERT_NE(reached, calls.end());
    const auto failing = std::find(reached + 1, calls.end(), row.fail);
    ASSERT_NE(failing, calls.end());
    Prepare(dir.Work(), row.earlier ? earlierCut : Folder{});
    Faults settings = row.base;
    if (row.gone) {
      // Another run removes the name just as the exchange comes: the new
      // file moves in, and then the flush fails. Moving in is a call of its
      // own, so the flush is counted in a run where only the name is gone.
      settings.failAt = static_cast<int>(reached - calls.begin()) + 1;
      settings.error = ENOENT;
      ASSERT_EQ(Run(args, settings).status, 0);
      const std::vector<Call> goneCalls = Calls();
      const auto flush =
          std::find(goneCalls.begin() + (reached - calls.begin()) + 1,
                    goneCalls.end(), row.fail);
      ASSERT_NE(flush, goneCalls.end());
      Prepare(dir.Work(), row.earlier ? earlierCut : Folder{});
      settings.alsoFailAt = static_cast<int>(flush - goneCalls.begin()) + 1;
    } else {
      settings.failAt = static_cast<int>(failing - calls.begin()) + 1;
      settings.error = row.error;
    }
    const RunOutcome outcome = Run(args, settings);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    Folder expected = before;
    if (row.gone) {
      expected.erase("DRIVER");
    }
    EXPECT_EQ(Contents(dir.Work()), expected) << outcome.err;
  }
}

TEST_F(TransactionTest, UndoLeavesAnotherRunsFile) {
  const Bytes theirs = d88::Pattern(100, 0x42);
  for (const char* name : {"DRIVER", "MUS00", "MUS03"}) {
    for (const bool earlier : {false, true}) {
      const auto start = [&] {
        Prepare(dir.Work(), earlier ? earlierCut : Folder{});
        std::filesystem::create_directory(
            testsupport::Path8(dir.WorkFile("MUS05")));
      };
      start();
      Faults settings;
      Run({"-C", dir.Work(), image}, settings);
      // Just before this run finds the folder in MUS05's way.
      settings.meddleAt = static_cast<int>(
          Calls().size() -
          static_cast<std::size_t>(
              std::find(Calls().rbegin(), Calls().rend(), kCreate) -
              Calls().rbegin()));
      start();
      settings.meddle = [&] {
        testsupport::WriteFile(dir.WorkFile("theirs"), theirs);
        std::filesystem::rename(testsupport::Path8(dir.WorkFile("theirs")),
                                testsupport::Path8(dir.WorkFile(name)));
      };
      const RunOutcome outcome = Run({"-C", dir.Work(), image}, settings);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(testsupport::ReadFile(dir.WorkFile(name)), theirs)
          << name << (earlier ? " over an earlier cut" : "");
    }
  }
}

// A writer beside this run puts its file under one of this run's names at
// any moment of a commit that then fails, or of the undo that follows:
// that file, the newer, is never lost, it keeps the name unless the
// messages say where it is, and no message calls it this run's. The one
// window is a plain rename over the name: where the old file keeps a
// second link the new one takes the name so, as dpkg's does, and where
// the system has no rename that replaces nothing a look comes first. A
// writer just before such a rename is lost with no call to tell, and only
// the folder's lock keeps other runs out.
TEST_F(TransactionTest, AWriterBesideThisRunNeverLosesItsFile) {
  const Bytes theirs = d88::Pattern(100, 0x42);
  struct System {
    const char* name;
    bool noExchange, noLink, old;
  };
  for (const System& system : {System{"with an exchange", false, false, false},
                               System{"without one", true, false, false},
                               System{"nor links", true, true, false},
                               System{"an old system", true, false, true},
                               System{"nor links there", true, true, true}}) {
    Faults base;
    base.noExchange = system.noExchange;
    base.noLink = system.noLink;
    base.noRenameNoReplace = system.old;
    base.noLock = system.old;
    std::size_t calls = 0;
    base = FailingAfterTheSwaps(base, &calls);
    for (const char* name : {"DRIVER", "MUS06"}) {
      for (std::size_t n = 1; n <= calls; ++n) {
        const std::string what = std::string(system.name) + ", " + name +
                                 " before call " + std::to_string(n);
        Prepare(dir.Work(), earlierCut);
        Faults settings = base;
        settings.meddleAt = static_cast<int>(n);
        // Windows refuses to replace a file that is open.
        bool arrived = false;
        settings.meddle = [&] {
          testsupport::WriteFile(dir.Path("theirs"), theirs);
          std::error_code refused;
          std::filesystem::rename(testsupport::Path8(dir.Path("theirs")),
                                  testsupport::Path8(dir.WorkFile(name)),
                                  refused);
          arrived = !refused;
        };
        const RunOutcome outcome = Run({"-C", dir.Work(), image}, settings);
        if (!arrived) {
          continue;
        }
        const Folder after = Contents(dir.Work());
        const auto at = after.find(name);
        if (at != after.end() && at->second == theirs) {
          for (const std::string& line : testsupport::Lines(outcome.err)) {
            EXPECT_FALSE(line.find(std::string(name) + ": ") !=
                             std::string::npos &&
                         line.find("this run") != std::string::npos)
                << what << ": theirs is called this run's: " << line;
          }
          continue;
        }
        // Theirs came first: this run replaced it, as a later run does.
        if (outcome.status == 0) {
          EXPECT_EQ(after, newCut) << what;
          continue;
        }
        const auto kept = std::find_if(
            after.begin(), after.end(),
            [&](const auto& file) { return file.second == theirs; });
        if (kept == after.end() && Calls().size() >= n &&
            Calls()[n - 1] == kRename) {
          continue;  // the window
        }
        ASSERT_NE(kept, after.end())
            << what << ": theirs is lost; " << outcome.err;
        EXPECT_NE(outcome.err.find(kept->first), std::string::npos)
            << what << ": theirs is at " << kept->first << " untold; "
            << outcome.err;
      }
    }
  }
}

// Another program removes one of this run's names at any moment of a
// commit that then fails, or of the undo that follows: the name stays
// removed or gets its old file back, and nothing else is left but what the
// messages name. Where the run succeeds, the name may stay removed.
TEST_F(TransactionTest, ANameRemovedBesideThisRunStaysRemovedOrOld) {
  for (const bool noExchange : {false, true}) {
    Faults base;
    base.noExchange = noExchange;
    std::size_t calls = 0;
    base = FailingAfterTheSwaps(base, &calls);
    for (const char* name : {"DRIVER", "MUS06"}) {
      for (const bool fails : {true, false}) {
        for (std::size_t n = 1; n <= calls; ++n) {
          const std::string what =
              std::string(noExchange ? "without an exchange, " : "") + name +
              " removed before call " + std::to_string(n) +
              (fails ? "" : ", and the run succeeds");
          Prepare(dir.Work(), earlierCut);
          Faults settings = base;
          settings.failAt = fails ? base.failAt : 0;
          settings.meddleAt = static_cast<int>(n);
          settings.meddle = [&] {
            std::error_code ignored;
            std::filesystem::remove(testsupport::Path8(dir.WorkFile(name)),
                                    ignored);
          };
          const RunOutcome outcome = Run({"-C", dir.Work(), image}, settings);
          const Folder& expected = outcome.status == 0 ? newCut : earlierCut;
          const Folder after = Contents(dir.Work());
          for (const auto& [file, bytes] : after) {
            const auto known = expected.find(file);
            EXPECT_TRUE((known != expected.end() && known->second == bytes) ||
                        outcome.err.find(file) != std::string::npos)
                << what << ": " << file << "; " << outcome.err;
          }
          for (const auto& [file, bytes] : expected) {
            EXPECT_TRUE(after.count(file) == 1 || file == name)
                << what << ": " << file << " is gone";
          }
          // Nothing is left to tell of.
          EXPECT_EQ(outcome.err.find(" left as "), std::string::npos)
              << what << ": " << outcome.err;
          EXPECT_EQ(outcome.err.find(" kept as "), std::string::npos)
              << what << ": " << outcome.err;
        }
      }
    }
  }
}

TEST_F(TransactionTest, NoFreeTemporaryNameIsSaid) {
  Prepare(dir.Work(), earlierCut);
  Faults settings;
  settings.takenNames = true;
  const RunOutcome outcome = Run({"-C", dir.Work(), image}, settings);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(
      outcome.err.find("DRIVER: no free name for a temporary file beside it\n"),
      std::string::npos)
      << outcome.err;
  EXPECT_EQ(Contents(dir.Work()), earlierCut);
}

// The swap back fails: the old file is kept, and the message says where.
TEST_F(TransactionTest, OldFileKeptWhenItCannotGoBack) {
  for (const bool noExchange : {false, true}) {
    Prepare(dir.Work(), earlierCut);
    Faults probe;
    probe.noExchange = noExchange;
    Run({"-C", dir.Work(), image}, probe);
    const std::vector<Call> run = Calls();
    // The second swap fails, and so does every rename after it.
    int swaps = 0;
    int failAt = 0;
    for (std::size_t n = 0; n < run.size() && failAt == 0; ++n) {
      if (run[n] == (noExchange ? kLink : kExchange) && ++swaps == 2) {
        failAt = static_cast<int>(n) + 1;
      }
    }
    ASSERT_GT(failAt, 0);
    Prepare(dir.Work(), earlierCut);
    Faults settings = probe;
    settings.failAt = failAt;
    settings.error = EIO;
    settings.renamesFailAfter = true;
    const RunOutcome outcome = Run({"-C", dir.Work(), image}, settings);
    EXPECT_EQ(outcome.status, 1);
    const std::regex line(
        "melsep: .*DRIVER: Input/output error; the earlier DRIVER is kept as "
        "(DRIVER\\.melsep-[0-9a-f-]+(\\.old)?)\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(outcome.err, match, line)) << outcome.err;
    EXPECT_EQ(testsupport::ReadFile(dir.WorkFile(match[1])),
              earlierCut.at("DRIVER"));
    // The swap that failed is told too, apart from what it left.
    EXPECT_TRUE(std::regex_search(
        outcome.err, std::regex("[/\\\\]MUS00: Input/output error\n")))
        << outcome.err;
    ExpectOldOrNew(dir.Work(), earlierCut, outcome, outcome.err);
  }
}

// Undo itself fails: after a failure late in the commit, each call of the
// undo fails in turn, once and from then on. No name is left empty: where
// the earlier file cannot go back, the name keeps this run's and the
// message says where the earlier one is.
TEST_F(TransactionTest, UndoThatFailsLeavesNoNameEmpty) {
  for (const bool noExchange : {false, true}) {
    for (const bool noLink : {false, true}) {
      if (noLink && !noExchange) {
        continue;
      }
      Faults probe;
      probe.noExchange = noExchange;
      probe.noLink = noLink;
      Prepare(dir.Work(), earlierCut);
      ASSERT_EQ(Run({"-C", dir.Work(), image}, probe).status, 0);
      // The folder's flush after the last swap fails: every swap is undone.
      const auto flush =
          std::find(Calls().begin(), Calls().end(), kFlushFolder);
      ASSERT_NE(flush, Calls().end());
      Faults failing = probe;
      failing.failAt = static_cast<int>(flush - Calls().begin()) + 1;
      failing.error = EIO;
      Prepare(dir.Work(), earlierCut);
      ASSERT_EQ(Run({"-C", dir.Work(), image}, failing).status, 1);
      ASSERT_EQ(Contents(dir.Work()), earlierCut);
      const std::size_t total = Calls().size();
      for (auto m = static_cast<std::size_t>(failing.failAt) + 1; m <= total;
           ++m) {
        for (const bool sticky : {false, true}) {
          Faults settings = failing;
          settings.alsoFailAt = static_cast<int>(m);
          settings.alsoSticky = sticky;
          Prepare(dir.Work(), earlierCut);
          const RunOutcome outcome = Run({"-C", dir.Work(), image}, settings);
          const std::string what = "undo's call " + std::to_string(m) + " (" +
                                   kCallNames[Calls()[m - 1]] + ") fails" +
                                   (sticky ? ", and every call after it" : "") +
                                   (noExchange ? ", without an exchange" : "") +
                                   (noLink ? " or links" : "") + "; " +
                                   outcome.err;
          EXPECT_EQ(outcome.status, 1) << what;
          ExpectOldOrNew(dir.Work(), earlierCut, outcome, what);
          const Folder after = Contents(dir.Work());
          // Only where every call fails may a name be left empty, both its
          // files then named.
          for (const auto& [name, bytes] : earlierCut) {
            const bool named =
                outcome.err.find("this run's " + name + " is left as") !=
                std::string::npos;
            EXPECT_TRUE(after.count(name) == 1 || (sticky && named))
                << what << ": " << name;
          }
          if (HasFailure()) {
            return;
          }
        }
      }
    }
  }
}

// A folder that cannot be flushed (a path descriptor, some file systems
// answer so) is no failure: the files stand, and nothing is said.
TEST_F(TransactionTest, AFolderThatCannotBeFlushedIsNoFailure) {
  const std::vector<std::string> args = {"-C", dir.Work(), image};
  Prepare(dir.Work(), earlierCut);
  ASSERT_EQ(Run(args, Faults{}).status, 0);
  const std::vector<Call> clean = Calls();
  const auto flush = std::find(clean.begin(), clean.end(), kFlushFolder);
  ASSERT_NE(flush, clean.end());
  for (const int error : {EINVAL, EBADF}) {
    Prepare(dir.Work(), earlierCut);
    Faults failing;
    failing.failAt = static_cast<int>(flush - clean.begin()) + 1;
    failing.error = error;
    const RunOutcome outcome = Run(args, failing);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(Contents(dir.Work()), Merged(earlierCut)) << std::strerror(error);
  }
}

// -d all --json: each disk's object keeps every warning told of that disk,
// one told by the commit once the files stand among them, and none of
// the other disk's.
TEST_F(TransactionTest, EveryDisksObjectKeepsTheWarningsToldOfIt) {
  const std::string two = dir.Path("two.d88");
  testsupport::WriteFile(two, d88::BuildImage({d88::SampleImage().disk,
                                               d88::SmallerSample().disk}));
  const std::string disk1 = dir.Work() + "/disk1";
  const std::string disk2 = dir.Work() + "/disk2";
  // The earlier files of disk1 are replaced; disk2's earlier cut had more
  // records than its disk has now.
  const auto prepare = [&] {
    Prepare(disk1, earlierCut);
    std::filesystem::create_directories(testsupport::Path8(disk2));
    for (const auto& [name, bytes] : newCut) {
      testsupport::WriteFile(disk2 + "/" + name, bytes);
    }
  };
  const std::vector<std::string> args = {"--json", "-d",       "all",
                                         "-C",     dir.Work(), two};
  prepare();
  ASSERT_EQ(Run(args, Faults{}).status, 0);
  const std::vector<Call> run = Calls();
  // Removing an earlier file once the new ones stand.
  const auto placed = std::find(run.rbegin(), run.rend(), kExchange);
  ASSERT_NE(placed, run.rend());
  const auto removal = std::find(placed.base(), run.end(), kRemove);
  ASSERT_NE(removal, run.end());
  prepare();
  Faults failing;
  failing.failAt = static_cast<int>(removal - run.begin()) + 1;
  failing.error = EIO;
  const RunOutcome outcome = Run(args, failing);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> objects = testsupport::Lines(outcome.out);
  ASSERT_EQ(objects.size(), 2U) << outcome.out;
  // The warnings of each disk's object, as one string.
  const auto warnings = [&](std::size_t k) {
    const std::string& object = objects[k];
    const std::size_t from = object.find("\"warnings\":[");
    return from == std::string::npos
               ? std::string()
               : object.substr(from, object.find(']', from) - from);
  };
  int told = 0;
  for (const std::string& line : testsupport::Lines(outcome.err)) {
    const std::size_t at = line.find(": warning: ");
    if (at == std::string::npos) {
      continue;
    }
    ++told;
    const std::string text = "\"" + line.substr(at + 11) + "\"";
    const bool ofDisk1 = line.find("disk1") != std::string::npos;
    const bool ofDisk2 = line.find("disk2") != std::string::npos;
    EXPECT_EQ(warnings(0).find(text) != std::string::npos, ofDisk1)
        << line << "\n"
        << objects[0];
    EXPECT_EQ(warnings(1).find(text) != std::string::npos, ofDisk2)
        << line << "\n"
        << objects[1];
  }
  EXPECT_EQ(told, 2) << outcome.err;
  EXPECT_NE(warnings(0).find("the earlier "), std::string::npos) << objects[0];
}

// -d all: both disks' folders commit together. Every failing call of the
// run, and a signal after each, leaves both folders old or both new.
TEST_F(TransactionTest, EveryDiskOfAnImageCommitsTogether) {
  const std::string two = dir.Path("two.d88");
  testsupport::WriteFile(two, d88::BuildImage({d88::SampleImage().disk,
                                               d88::SmallerSample().disk}));
  const std::string disk1 = dir.Work() + "/disk1";
  const std::string disk2 = dir.Work() + "/disk2";
  const Folder cut1 = newCut;
  const Folder cut2 = earlierCut;
  const std::vector<std::string> args = {"-d", "all", "-C", dir.Work(), two};
  struct Start {
    const char* name;
    Folder first, second;
  };
  for (const Start& start :
       {Start{"fresh", {}, {}}, Start{"over earlier cuts", cut2, cut1}}) {
    const auto prepare = [&] {
      Prepare(disk1, start.first);
      for (const auto& [name, bytes] : start.second) {
        std::filesystem::create_directories(testsupport::Path8(disk2));
        testsupport::WriteFile(disk2 + "/" + name, bytes);
      }
    };
    // Each folder's check reads the messages of its own files.
    const auto expect = [&](const RunOutcome& outcome,
                            const std::string& what) {
      // "disk1" and a separator of either kind.
      const auto names = [](const std::string& line, const char* folder) {
        return line.find(std::string(folder) + "/") != std::string::npos ||
               line.find(std::string(folder) + "\\") != std::string::npos;
      };
      for (const bool second : {false, true}) {
        const char* own = second ? "disk2" : "disk1";
        const char* other = second ? "disk1" : "disk2";
        RunOutcome mine = outcome;
        mine.err.clear();
        for (const std::string& line : testsupport::Lines(outcome.err)) {
          if (!names(line, other) || names(line, own)) {
            mine.err += line + "\n";
          }
        }
        if (mine.err.empty() && !outcome.err.empty()) {
          mine.err = "melsep: the other disk failed\n";
        }
        ExpectOldOrNew(second ? disk2 : disk1,
                       second ? start.second : start.first,
                       second ? cut2 : cut1, mine,
                       what + (second ? ", disk2" : ", disk1"));
      }
    };
    prepare();
    const RunOutcome clean = Run(args, Faults{});
    ASSERT_EQ(clean.status, 0) << clean.err;
    expect(clean, start.name);
    const std::vector<Call> run = Calls();
    ForEachFault(run, args, Faults{}, prepare,
                 [&](const RunOutcome& outcome, const std::string& what) {
                   expect(outcome, std::string(start.name) + ": " + what);
                 });
    if (HasFailure()) {
      return;
    }
    // Every disk is read before a file is made, so no read can fail once
    // one stands. A failure as the last file is closed, with undo failing
    // from then on too, leaves what it wrote, and tells so.
    const auto written = std::find(run.begin(), run.end(), kCreate);
    ASSERT_NE(written, run.end());
    EXPECT_EQ(std::find(written, run.end(), kReadAt), run.end());
    const auto last = std::find(run.rbegin(), run.rend(), kClose);
    ASSERT_NE(last, run.rend());
    prepare();
    Faults twice;
    twice.failAt = static_cast<int>(run.rend() - last);
    twice.error = EIO;
    twice.alsoFailAt = twice.failAt + 1;
    twice.alsoSticky = true;
    const RunOutcome outcome = Run(args, twice);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(" is left as this run wrote it\n"),
              std::string::npos)
        << outcome.err;
    expect(outcome, std::string(start.name) + ": a failed call, then undo");
    // A swap that fails in the first disk's folder is told as that
    // folder's, though the second one was written last.
    const auto swap = std::find(run.begin(), run.end(), kExchange);
    if (swap != run.end()) {
      prepare();
      Faults failing;
      failing.failAt = static_cast<int>(swap - run.begin()) + 1;
      failing.error = EIO;
      const RunOutcome failed = Run(args, failing);
      EXPECT_EQ(failed.status, 1);
      EXPECT_TRUE(failed.err.find("disk1/DRIVER: ") != std::string::npos ||
                  failed.err.find("disk1\\DRIVER: ") != std::string::npos)
          << failed.err;
      EXPECT_EQ(failed.err.find("disk2"), std::string::npos) << failed.err;
    }
  }
}

// A batch under every fault of its search and its cuts: each image's
// folder holds its whole cut or nothing (but what a message names as
// left), the summary counts the whole ones, and a signal stops the batch
// at the first image that is not whole.
TEST_F(TransactionTest, EveryFaultOfABatchLeavesWholeImagesOrNone) {
  const std::string in = dir.Path("in");
  std::filesystem::create_directories(testsupport::Path8(in + "/sub"));
  testsupport::WriteFile(in + "/a.d88", d88::SampleImage().image);
  testsupport::WriteFile(in + "/sub/b.d88", d88::SmallerSample().image);
  const std::string out = dir.Work();
  // Each image's part of the output, by the first part of its path.
  const std::vector<std::string> images = {"a", "sub", "sample"};
  const auto part = [](const Folder& all, const std::string& top) {
    Folder mine;
    for (const auto& [name, bytes] : all) {
      if (name == top || name.rfind(top + "/", 0) == 0) {
        mine[name] = bytes;
      }
    }
    return mine;
  };
  const std::regex summary("melsep: ([0-9]+) images?: ([0-9]+) cut[^\n]*\n$");
  // In turn, and side by side, where the calls of the images interleave
  // and an image after the one a signal stopped may be cut before it.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const bool inTurn = std::string(jobs) == "1";
    const std::vector<std::string> args = {"-b", "-j", jobs, "-C",
                                           out,  in,   image};
    Prepare(out, {});
    const RunOutcome clean = Run(args, Faults{});
    ASSERT_EQ(clean.status, 0) << clean.err;
    const Folder whole = Contents(out);
    const std::vector<Call> run = Calls();
    ForEachFault(
        run, args, Faults{}, [&] { Prepare(out, {}); },
        [&](const RunOutcome& outcome, const std::string& what) {
          const Folder after = Contents(out);
          std::smatch counts;
          ASSERT_TRUE(std::regex_search(outcome.err, counts, summary)) << what;
          std::size_t kept = 0;
          std::size_t seen = 0;
          bool stopped = false;
          for (const std::string& top : images) {
            const Folder now = part(after, top);
            seen += now.size();
            // What undo could not take back is named: its files, or the
            // folder that could not be opened or removed.
            const bool named = std::any_of(
                std::begin("/\\"), std::end("/\\") - 1, [&](char separator) {
                  const std::string at = out + separator + top;
                  return outcome.err.find(at + separator) !=
                             std::string::npos ||
                         outcome.err.find(at + ": ") != std::string::npos;
                });
            if (!named && now == part(whole, top)) {
              ++kept;
              EXPECT_FALSE(inTurn && stopped && outcome.interrupted)
                  << what << ": " << top << " was cut after the signal";
              continue;
            }
            stopped = true;
            EXPECT_TRUE(now.empty() || named)
                << what << ": " << top << " is neither whole nor gone";
          }
          EXPECT_EQ(seen, after.size()) << what << ": names of no image's";
          EXPECT_EQ(std::to_string(kept), counts[2].str()) << what;
          if (!outcome.interrupted) {
            EXPECT_EQ(outcome.status == 0,
                      kept == images.size() &&
                          outcome.err.find("not searched") == std::string::npos)
                << what;
          } else if (kept == images.size()) {
            EXPECT_NE(outcome.err.find("; a signal came after the last image"),
                      std::string::npos)
                << what;
          } else {
            EXPECT_NE(outcome.err.find("; stopped by a signal at "),
                      std::string::npos)
                << what;
          }
        });
    if (HasFailure()) {
      return;
    }
  }
  // --json's summary names where the signal stopped the batch: at the
  // second image, or after the last.
  std::vector<std::string> json = {"-b", "-j", "1", "-C", out, in, image};
  json.insert(json.begin(), "--json");
  Prepare(out, {});
  ASSERT_EQ(Run(json, Faults{}).status, 0);
  const std::vector<Call> calls = Calls();
  const auto second =
      std::find(std::find(calls.begin(), calls.end(), kOpenInput) + 1,
                calls.end(), kOpenInput);
  struct Stop {
    std::size_t after;
    int signal;
    std::string stopped;
  };
  for (const Stop& stop :
       {Stop{static_cast<std::size_t>(second - calls.begin()),  // its path
             SIGINT, "b.d88\",\"signal\":2}"},
        Stop{static_cast<std::size_t>(second - calls.begin()), 1,  // SIGHUP
             "b.d88\",\"signal\":1}"},
        Stop{calls.size(), SIGINT, "{\"image\":null,\"signal\":2}"}}) {
    Prepare(out, {});
    Faults settings;
    settings.signalAt = static_cast<int>(stop.after);
    settings.signal = stop.signal;
    const RunOutcome outcome = Run(json, settings);
    EXPECT_NE(outcome.err.find(stop.stopped[0] == '{'
                                   ? "; a signal came after the last image\n"
                                   : "; stopped by a signal at "),
              std::string::npos)
        << outcome.err;
    const std::string tail = stop.stopped + "}}\n";
    EXPECT_TRUE(outcome.out.size() > tail.size() &&
                outcome.out.compare(outcome.out.size() - tail.size(),
                                    std::string::npos, tail) == 0)
        << outcome.out;
  }
}

// A run that fails takes the folders it made away; those it cannot are
// told of, each by its whole path, as a batch tells of its own.
// A folder to make where no part of the path opens, up to the root (a
// folder taken away from under the run): the run tells it and ends, not
// trying the root for ever.
TEST_F(TransactionTest, AFolderToMakeWhereNothingOpensEnds) {
  const std::string folder = dir.Work() + "/made/deeper";
  const std::vector<std::string> args = {"-C", folder, image};
  Prepare(dir.Work(), {});
  ASSERT_EQ(Run(args, Faults{}).status, 0);
  const std::vector<Call> clean = Calls();
  Faults gone;
  gone.failAt = static_cast<int>(
      std::find(clean.begin(), clean.end(), kOpenFolder) - clean.begin() + 1);
  gone.error = ENOENT;
  gone.sticky = true;
  Prepare(dir.Work(), {});
  const RunOutcome outcome = Run(args, gone);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find(": No such file or directory\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(testsupport::Path8(folder)));
}

TEST_F(TransactionTest, FoldersARunCannotTakeAwayAreTold) {
  const std::string folder = dir.Work() + "/made/deeper";
  const std::vector<std::string> args = {"-C", folder, image};
  Prepare(dir.Work(), {});
  ASSERT_EQ(Run(args, Faults{}).status, 0);
  const std::vector<Call> clean = Calls();
  Faults failing;
  failing.failAt = static_cast<int>(
      std::find(clean.begin(), clean.end(), kWrite) - clean.begin() + 1);
  failing.error = ENOSPC;
  Prepare(dir.Work(), {});
  ASSERT_EQ(Run(args, failing).status, 1);
  const std::vector<Call> failed = Calls();
  failing.alsoFailAt =
      static_cast<int>(std::find(failed.begin(), failed.end(), kRemoveFolder) -
                       failed.begin() + 1);
  failing.alsoSticky = true;
  ASSERT_LE(static_cast<std::size_t>(failing.alsoFailAt), failed.size());
  Prepare(dir.Work(), {});
  const RunOutcome outcome = Run(args, failing);
  EXPECT_EQ(outcome.status, 1);
  for (const std::string& left : {folder, dir.Work() + "/made"}) {
    EXPECT_NE(outcome.err.find("melsep: " + left +
                               ": warning: Input/output error; the folder is "
                               "left\n"),
              std::string::npos)
        << left << ": " << outcome.err;
  }
}

// A folder a batch side by side made on the way that cannot be taken
// away again is told of only where no image's files are in it: an image
// cut with warnings has its files there as much as one cut without.
TEST_F(TransactionTest, AFolderLeftIsToldOnlyWhereNoImagesFilesAre) {
  if (!kThreadsRun) {
    GTEST_SKIP() << "this host cuts a batch in turn, taking no folder away";
  }
  const std::string in = dir.Path("in");
  const std::string out = dir.Work();
  for (const auto& [name, sample] :
       {std::pair{"plain", d88::SampleImage()},
        std::pair{"warned", d88::DoubtfulSample()}}) {
    std::filesystem::remove_all(testsupport::Path8(in));
    std::filesystem::create_directories(testsupport::Path8(in + "/sub"));
    testsupport::WriteFile(in + "/sub/a.d88", sample.image);
    testsupport::WriteFile(in + "/b.d88", d88::SmallerSample().image);
    const std::vector<std::string> args = {"-b", "-j", "2", "-C", out, in};
    Prepare(dir.Work(), {});
    ASSERT_EQ(Run(args, Faults{}).status, 0);
    const std::vector<Call> calls = Calls();
    const auto remove = std::find(calls.begin(), calls.end(), kRemoveFolder);
    ASSERT_NE(remove, calls.end()) << name;
    Prepare(dir.Work(), {});
    Faults settings;
    settings.failAt = static_cast<int>(remove - calls.begin()) + 1;
    settings.error = EBUSY;
    const RunOutcome outcome = Run(args, settings);
    EXPECT_EQ(outcome.status, 0) << name << ": " << outcome.err;
    EXPECT_EQ(outcome.err.find("the folder is left"), std::string::npos)
        << name << ": " << outcome.err;
  }
}

// What takes an old file's place is on the disk before it does, and with
// --sync every file is.
// A system may move fewer bytes than asked and still not be done: every
// byte must come and go all the same, each from its own place.
TEST_F(TransactionTest, ReadsAndWritesInPiecesMoveEveryByte) {
  const std::string files = dir.Path("files");
  CutToPut(files);
  const std::string whole = dir.Path("whole.d88");
  ASSERT_EQ(Run({"-p", "-C", files, "-o", whole, image}, Faults{}).status, 0);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4097}}) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::to_string(piece) + (stream ? " from a pipe" : ""));
      Faults settings;
      settings.piece = piece;
      settings.streamInput = stream;
      Prepare(dir.Work(), Folder{});
      const RunOutcome cut = Run({"-C", dir.Work(), image}, settings);
      ASSERT_EQ(cut.status, 0) << cut.err;
      EXPECT_EQ(Contents(dir.Work()), newCut);
      const std::string put = dir.Path("put.d88");
      const RunOutcome outcome =
          Run({"-p", "-C", files, "-o", put, image}, settings);
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(put),
                                         testsupport::ReadFile(whole)));
      std::filesystem::remove(testsupport::Path8(put));
    }
  }
}

TEST_F(TransactionTest, FilesAreFlushedBeforeTheyReplaceOthers) {
  for (const bool sync : {false, true}) {
    Prepare(dir.Work(), earlierCut);
    std::vector<std::string> args = {"-C", dir.Work(), image};
    if (sync) {
      args.insert(args.begin(), "--sync");
    }
    ASSERT_EQ(Run(args, Faults{}).status, 0);
    const std::vector<Call> run = Calls();
    EXPECT_EQ(
        std::count(run.begin(), run.end(), kFlush),
        static_cast<std::ptrdiff_t>(sync ? newCut.size() : earlierCut.size()))
        << (sync ? "--sync" : "plain");
    const auto swap = std::find(run.begin(), run.end(), kExchange);
    ASSERT_NE(swap, run.end());
    EXPECT_EQ(std::count(swap, run.end(), kFlush), 0);
  }
  // With --sync, the output folder is flushed, and each folder the run
  // made into its parent.
  Prepare(dir.Work(), {});
  ASSERT_EQ(Run({"--sync", "-C", dir.Work() + "/made/deeper", image}, Faults{})
                .status,
            0);
  EXPECT_EQ(std::count(Calls().begin(), Calls().end(), kFlushFolder), 3);
  // And a put's one new image, made where nothing was.
  const std::string files = dir.Path("files");
  CutToPut(files);
  ASSERT_EQ(
      Run({"--sync", "-p", "-C", files, "-o", dir.WorkFile("new.d88"), image},
          Faults{})
          .status,
      0);
  const std::vector<Call> put = Calls();
  const auto made = std::find(put.rbegin(), put.rend(), kCreate).base();
  EXPECT_NE(std::find(made, put.end(), kFlushFolder), put.end());
}

// Where the system has an exchange, every name is replaced by one: the
// fallbacks (a second link, a rename aside) are for systems without it,
// and taking them here would hide a wrong call.
TEST_F(TransactionTest, TheExchangeIsThePathTakenWhereTheSystemHasIt) {
#if defined(MELSEP_NO_EXCHANGE) || defined(_WIN32)
  GTEST_SKIP() << "this build replaces files without an exchange";
#endif
  Prepare(dir.Work(), earlierCut);
  ASSERT_EQ(Run({"-C", dir.Work(), image}, Faults{}).status, 0);
  const std::vector<Call> run = Calls();
  EXPECT_EQ(std::count(run.begin(), run.end(), kExchange),
            static_cast<std::ptrdiff_t>(earlierCut.size()));
  EXPECT_EQ(std::count(run.begin(), run.end(), kLink), 0);
  EXPECT_EQ(std::count(run.begin(), run.end(), kRename), 0);
}

// A run holds no more fresh files open than the system's table allows
// (none where an open file cannot be replaced), whatever the folder holds.
TEST_F(TransactionTest, HoldsNoMoreFilesOpenThanTheSystemAllows) {
  const std::string many = dir.Path("many.d88");
  testsupport::WriteFile(many, d88::RecordsSample(96).image);
  for (const bool earlier : {false, true}) {
    Prepare(dir.Work(), earlier ? earlierCut : Folder{});
    ASSERT_EQ(Run({"-C", dir.Work(), many}, Faults{}).status, 0);
    EXPECT_LE(MostFilesOpen(), kSystemFolderCalls.heldOpen + 1)
        << (earlier ? "over an earlier cut" : "fresh");
    EXPECT_GT(MostFilesOpen(), 0U);
  }
}

// Out of descriptors, a run gives up the files it holds and goes on; one
// of those that then cannot be closed may not have kept its bytes, and
// fails the run.
TEST_F(TransactionTest, AHeldFileThatCannotBeClosedFailsTheRun) {
  if (kSystemFolderCalls.heldOpen == 0) {
    GTEST_SKIP() << "this system's table holds no file open";
  }
  Prepare(dir.Work(), {});
  ASSERT_EQ(Run({"-C", dir.Work(), image}, Faults{}).status, 0);
  const std::vector<Call> clean = Calls();
  auto create = clean.begin();
  for (int k = 0; k < 3; ++k) {
    create = std::find(create + 1, clean.end(), kCreate);
  }
  ASSERT_NE(create, clean.end());
  Faults settings;
  settings.failAt = static_cast<int>(create - clean.begin()) + 1;
  settings.error = EMFILE;
  Prepare(dir.Work(), {});
  const RunOutcome goesOn = Run({"-C", dir.Work(), image}, settings);
  EXPECT_EQ(goesOn.status, 0) << goesOn.err;
  EXPECT_EQ(Contents(dir.Work()), newCut);
  const std::vector<Call> released = Calls();
  const auto close =
      std::find(released.begin() + settings.failAt, released.end(), kClose);
  ASSERT_NE(close, released.end());
  settings.alsoFailAt = static_cast<int>(close - released.begin()) + 1;
  Prepare(dir.Work(), {});
  const RunOutcome failed = Run({"-C", dir.Work(), image}, settings);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Input/output error"), std::string::npos)
      << failed.err;
  ExpectOldOrNew(dir.Work(), {}, failed, "a close after running out fails");
}

// The transaction over the system's own calls, without a run around it.
// Stages a file under each name, then commits or abandons the batch.
void StageAll(OutputTransaction& output,
              const std::vector<std::pair<std::string, Bytes>>& files) {
  for (const auto& [name, bytes] : files) {
    ASSERT_EQ(output.Stage(name.c_str(), bytes.data(), bytes.size()), 0)
        << name;
  }
}

OutputTransaction::Space space;

TEST(OutputBatchTest, CommitsEveryFileOrGivesEveryNameBack) {
  testsupport::TempDir dir;
  const std::string folder = dir.Work();
  const Bytes old = d88::Pattern(300, 1);
  const Bytes target = d88::Pattern(200, 2);
  testsupport::WriteFile(folder + "/B", old);
  testsupport::WriteFile(dir.Path("target"), target);
  // A link where one can be made: it is replaced, its target kept.
  const bool linked =
      testsupport::MakeSymlink(dir.Path("target"), folder + "/C");
  if (!linked) {
    testsupport::WriteFile(folder + "/C", Bytes(9, 9));
  }
  int opened = 0;
  const auto open = [&](OutputTransaction& output) {
    ASSERT_EQ(output.OpenFolder(folder.c_str(), nullptr, &opened), 0);
  };
  const auto begin = [&](bool refuseExisting) {
    return OutputTransaction::Settings{
        {nullptr, nullptr}, refuseExisting, false, false, false};
  };

  const std::vector<std::pair<std::string, Bytes>> first = {
      {"A", d88::Pattern(5000, 3)},
      {"B", d88::Pattern(10, 4)},
      {"C", d88::Pattern(70, 5)}};
  {
    OutputTransaction output(kSystemFolderCalls, space, begin(false));
    open(output);
    StageAll(output, first);
    // Nothing existing has changed before the commit.
    EXPECT_TRUE(SameBytes(old, testsupport::ReadFile(folder + "/B")));
    const char* failed = nullptr;
    ASSERT_EQ(output.Commit(&failed, &opened), 0);
  }
  EXPECT_EQ(testsupport::ListFiles(folder),
            (std::vector<std::string>{"A", "B", "C"}));
  for (const auto& [name, bytes] : first) {
    EXPECT_TRUE(SameBytes(bytes, testsupport::ReadFile(folder + "/" + name)))
        << name;
  }
  EXPECT_TRUE(SameBytes(target, testsupport::ReadFile(dir.Path("target"))));

  {
    OutputTransaction output(kSystemFolderCalls, space, begin(false));
    open(output);
    StageAll(output, {{"A", Bytes(1, 9)}, {"D", Bytes(2, 9)}});
    output.Abandon();
  }
  EXPECT_EQ(testsupport::ListFiles(folder),
            (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(SameBytes(first[0].second, testsupport::ReadFile(folder + "/A")));

  // A folder in the way, and a name refused because it exists.
  ASSERT_TRUE(std::filesystem::create_directory(folder + "/E"));
  {
    OutputTransaction output(kSystemFolderCalls, space, begin(false));
    open(output);
    EXPECT_EQ(output.Stage("E", old.data(), old.size()), EISDIR);
    output.Abandon();
  }
  OutputTransaction output(kSystemFolderCalls, space, begin(true));
  open(output);
  EXPECT_EQ(output.Stage("A", old.data(), old.size()), EEXIST);
  output.Abandon();
}

// A call out of its turn in the calling sequence is a bug of the caller's,
// and stops the program where asserts are on, naming the call: a stage
// before any folder or after the commit, a second commit, a folder after
// undo, a stage after one that failed, undo after the commit.
TEST(OutputSequenceTest, ACallOutOfItsTurnStopsTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "a build without asserts checks no turns";
#else
  testsupport::TempDir dir;
  const std::string folder = dir.Work();
  const unsigned char byte = 1;
  const OutputTransaction::Settings settings{
      {nullptr, nullptr}, false, false, false, false};
  struct Case {
    const char* name;
    const char* call;  // the one out of its turn
    std::function<void(OutputTransaction&, int*)> calls;
  };
  const auto open = [&](OutputTransaction& output, int* opened) {
    output.OpenFolder(folder.c_str(), nullptr, opened);
  };
  const auto commit = [](OutputTransaction& output) {
    const char* failed = nullptr;
    int at = 0;
    output.Commit(&failed, &at);
  };
  const std::vector<Case> cases = {
      {"a stage before any folder", "Stage",
       [&](OutputTransaction& output, int*) { output.Stage("A", &byte, 1); }},
      {"a stage after the commit", "Stage",
       [&](OutputTransaction& output, int* opened) {
         open(output, opened);
         output.Stage("A", &byte, 1);
         commit(output);
         output.Stage("B", &byte, 1);
       }},
      {"a second commit", "Commit",
       [&](OutputTransaction& output, int* opened) {
         open(output, opened);
         commit(output);
         commit(output);
       }},
      {"a folder after undo", "OpenFolder",
       [&](OutputTransaction& output, int* opened) {
         open(output, opened);
         output.Abandon();
         open(output, opened);
       }},
      {"a stage after one that failed", "Stage",
       [&](OutputTransaction& output, int* opened) {
         open(output, opened);
         output.Stage(std::string(300, 'x').c_str(), &byte, 1);
         output.Stage("A", &byte, 1);
       }},
      {"undo after the commit", "Abandon",
       [&](OutputTransaction& output, int* opened) {
         open(output, opened);
         commit(output);
         output.Abandon();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          OutputTransaction output(kSystemFolderCalls, space, settings);
          int opened = 0;
          c.calls(output, &opened);
        },
        std::string("BUG: OutputTransaction::") + c.call + " out of its turn");
  }
#endif
}

// Past each bound of the transaction's tables, the call fails, and the
// transaction abandoned leaves the folder as it was: a name longer than an
// entry holds, more files than plans of every disk hold, more folders than
// a file has disks, and more folders to make, or longer names of them,
// than undo can take back.
TEST(OutputBatchTest, PastItsBoundsACallFailsAndUndoesAll) {
  testsupport::TempDir dir;
  const std::string folder = dir.Work();
  const unsigned char byte = 1;
  const OutputTransaction::Settings settings{
      {nullptr, nullptr}, false, false, false, false};
  std::string deep = "a";
  for (std::size_t k = 0; k < OutputTransaction::kMaxMade; ++k) {
    deep += "/a";
  }
  // Fewer folders, but more of their names than undo keeps.
  std::string longNames = std::string(250, 'n');
  const std::string tooLong(300, 'x');
  for (int k = 0; k < 140; ++k) {
    longNames += "/" + std::string(250, 'n');
  }
  struct Case {
    const char* name;
    std::function<int(OutputTransaction&)> overflow;
  };
  const std::vector<Case> cases = {
      {"a name longer than a file system's",
       [&](OutputTransaction& output) {
         int opened = 0;
         EXPECT_EQ(output.OpenFolder(folder.c_str(), nullptr, &opened), 0);
         EXPECT_EQ(output.Stage("an image's long name.d88", &byte, 1), 0);
         return output.Stage(tooLong.c_str(), &byte, 1);
       }},
      {"many files",
       [&](OutputTransaction& output) {
         int opened = 0;
         EXPECT_EQ(output.OpenFolder(folder.c_str(), nullptr, &opened), 0);
         for (std::size_t k = 0; k < OutputTransaction::kMaxEntries; ++k) {
           const std::string name = "F" + std::to_string(k);
           EXPECT_EQ(output.Stage(name.c_str(), &byte, 1), 0) << name;
         }
         return output.Stage("F", &byte, 1);
       }},
      {"many folders",
       [&](OutputTransaction& output) {
         int opened = 0;
         for (std::size_t k = 0; k < OutputTransaction::kMaxFolders; ++k) {
           const std::string below = "disk" + std::to_string(k);
           EXPECT_EQ(output.OpenFolder(folder.c_str(), below.c_str(), &opened),
                     0);
         }
         return output.OpenFolder(folder.c_str(), "one/more", &opened);
       }},
      {"deep folders",
       [&](OutputTransaction& output) {
         int opened = 0;
         return output.OpenFolder(folder.c_str(), deep.c_str(), &opened);
       }},
      {"long names of folders to make",
       [&](OutputTransaction& output) {
         int opened = 0;
         return output.OpenFolder(folder.c_str(), longNames.c_str(), &opened);
       }},
  };
  // Each folder made is held open until the end.
  if (!testsupport::RaiseOpenFileLimit(OutputTransaction::kMaxMade + 64)) {
    GTEST_SKIP() << "cannot hold a folder open for each folder made";
  }
  for (const Case& c : cases) {
    OutputTransaction output(kSystemFolderCalls, space, settings);
    const int error = c.overflow(output);
    // Or the system's own refusal first: Windows' paths end at 32,767.
    EXPECT_NE(error, 0) << c.name;
    output.Abandon();
    output.End();
    EXPECT_TRUE(testsupport::TakeSnapshot(folder).empty()) << c.name;
  }
}

}  // namespace
