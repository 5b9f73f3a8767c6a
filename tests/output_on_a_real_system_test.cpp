// Output that never loses a file: every fault, signal and odd name in the
// output folder leaves each name as it was or as the complete new cut, and
// no temporary behind. Faults come from strace's injection where a real
// one cannot be arranged.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "d88_builder.h"
#include "error_codes.h"
#include "folder_calls.h"
#include "input_calls.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using testsupport::ReadFile;
using testsupport::RunMelsep;
using testsupport::RunOptions;
using testsupport::TempDir;

// What a folder holds: each name's bytes, or its kind.
using testsupport::Snapshot;

Snapshot Take(const std::string& folder) {
  return testsupport::TakeSnapshot(folder);
}

// The image that is cut, and another whose earlier cut may be in the way.
const d88::Sample& Sample() {
  static const d88::Sample sample = d88::SampleImage();
  return sample;
}

Bytes OtherImage() { return d88::SmallerSample().image; }

// The sample's complete cut, as a snapshot.
Snapshot NewCut() {
  Snapshot cut;
  cut["DRIVER"] = Sample().driver;
  for (std::size_t k = 0; k < Sample().records.size(); ++k) {
    cut[testsupport::MusicFileName(k)] = Sample().records[k];
  }
  return cut;
}

class SafeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.Path("sample.d88");
    testsupport::WriteFile(image, Sample().image);
  }
  void EmptyWork() {
    std::filesystem::remove_all(dir.Work());
    std::filesystem::create_directory(dir.Work());
  }
  // Fills the work folder with an earlier cut of another image.
  void EarlierCut() {
    testsupport::WriteFile(dir.Path("other.d88"), OtherImage());
    ASSERT_EQ(RunMelsep(dir.Work(), {dir.Path("other.d88")}).status, 0);
  }
  // strace injecting `inject` into the run, or a skip where it cannot.
  static bool Inject(const std::string& inject, RunOptions* options) {
    const std::string call = inject.substr(0, inject.find(':'));
    return testsupport::UnderStrace(
        {"-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + inject},
        options);
  }
  void ExpectAsBefore(const Snapshot& before, const std::string& what) {
    EXPECT_EQ(Take(dir.Work()), before) << what;
  }

  TempDir dir;
  std::string image;
};

// How a fault at the Nth write of a file's bytes ends, in a fresh folder
// and over an earlier cut: status 1, the name told, every name as before.
TEST_F(SafeOutputTest, DiskFullAtAnyFileChangesNothing) {
  const std::size_t files = 1 + Sample().records.size();
  for (const bool earlier : {false, true}) {
    for (std::size_t n = 1; n <= files; ++n) {
      EmptyWork();  // a folder as new for each case
      if (earlier) {
        EarlierCut();
      }
      const Snapshot before = Take(dir.Work());
      RunOptions options;
      if (!Inject("write:error=ENOSPC:when=" + std::to_string(n), &options)) {
        GTEST_SKIP() << "needs strace, and melsep run directly";
      }
      const auto result = RunMelsep(dir.Work(), {image}, options);
      const std::string name =
          n == 1 ? "DRIVER" : testsupport::MusicFileName(n - 2);
      const std::string what =
          (earlier ? "over an earlier cut, " : "fresh, ") + name;
      EXPECT_EQ(result.status, 1) << what;
      const std::size_t undone = n;
      EXPECT_EQ(result.err,
                "melsep: " + name + ": No space left on device\nmelsep: " +
                    image + ": nothing written (" + std::to_string(undone) +
                    (undone == 1 ? " file" : " files") + " undone)\n")
          << what;
      EXPECT_EQ(result.out, "") << what;
      ExpectAsBefore(before, what);
    }
  }
}

// The call that puts a new file in an old one's place.
#ifdef MELSEP_NO_EXCHANGE
const std::string kSwapCall = "renameat";
#else
const std::string kSwapCall = "renameat2";
#endif

TEST_F(SafeOutputTest, FailedSwapGivesEveryNameBack) {
  EarlierCut();
  const Snapshot before = Take(dir.Work());
  for (std::size_t n = 1; n <= before.size(); ++n) {
    RunOptions options;
    if (!Inject(kSwapCall + ":error=EIO:when=" + std::to_string(n), &options)) {
      GTEST_SKIP() << "needs strace, and melsep run directly";
    }
    const auto result = RunMelsep(dir.Work(), {image}, options);
    EXPECT_EQ(result.status, 1) << n;
    EXPECT_NE(result.err.find(": Input/output error\n"), std::string::npos);
    ExpectAsBefore(before, "swap " + std::to_string(n));
  }
}

// SIGTERM or SIGINT during the run: it ends by that signal, and every name
// is as before, or (once the last swap is done) the complete new cut.
TEST_F(SafeOutputTest, InterruptedRunLeavesOldOrNewNeverAMix) {
  std::string progress;
  for (std::size_t k = 0; k <= Sample().records.size(); ++k) {
    progress +=
        "cutting ... " +
        (k == 0 ? std::string("DRIVER") : testsupport::MusicFileName(k - 1)) +
        "\n";
  }
  for (const char* signal : {"TERM", "INT"}) {
    int interrupted = 0;
    for (const bool earlier : {false, true}) {
      // The flushes too: the last ones come after the last swap.
      for (const std::string& call :
           {std::string("write"), kSwapCall, std::string("fsync")}) {
        for (std::size_t n = 1; n <= 3 + Sample().records.size(); ++n) {
          EmptyWork();
          if (earlier) {
            EarlierCut();
          }
          const Snapshot before = Take(dir.Work());
          RunOptions options;
          if (!Inject(std::string(call) + ":signal=" + signal +
                          ":when=" + std::to_string(n),
                      &options)) {
            GTEST_SKIP() << "needs strace, and melsep run directly";
          }
          const auto result = RunMelsep(dir.Work(), {image}, options);
          const std::string what = std::string(signal) + " at " + call + " " +
                                   std::to_string(n) +
                                   (earlier ? " over an earlier cut" : "");
          const Snapshot after = Take(dir.Work());
          if (result.exited) {
            // No such call to interrupt (no swap in a fresh folder, or the
            // write that flushes the progress): the run is whole.
            EXPECT_EQ(result.status, 0) << what;
            EXPECT_EQ(after, NewCut()) << what;
            continue;
          }
          ++interrupted;
          EXPECT_EQ(result.signal,
                    std::string(signal) == "TERM" ? SIGTERM : SIGINT)
              << what;
          if (after != before) {
            EXPECT_EQ(after, NewCut()) << what;
            // A cut that stands has told of every file it wrote.
            EXPECT_EQ(result.out, progress) << what;
          }
        }
      }
    }
    EXPECT_GT(interrupted, 0) << signal << " never reached a run";
  }
}

TEST_F(SafeOutputTest, ReadErrorAnywhereWritesNothing) {
  if (RunOptions probe; !testsupport::UnderStrace({}, &probe)) {
    GTEST_SKIP() << "needs strace, and melsep run directly";
  }
  // The reads of a run, less the dynamic loader's (those of --version).
  const auto reads = [&](const std::vector<std::string>& args) {
    TempDir scratch;
    RunOptions counting;
    const std::string log = scratch.Path("reads");
    testsupport::UnderStrace({"-o", log, "-e", "trace=pread64"}, &counting);
    EXPECT_EQ(RunMelsep(scratch.Work(), args, counting).status, 0);
    const Bytes text = ReadFile(log);
    return testsupport::Lines(std::string(text.begin(), text.end())).size();
  };
  const std::size_t loader = reads({"--version"});
  const std::size_t total = reads({image});
  ASSERT_GE(total, loader + 3);
  for (std::size_t n = loader + 1; n <= total; ++n) {
    RunOptions options;
    Inject("pread64:error=EIO:when=" + std::to_string(n), &options);
    const auto result = RunMelsep(dir.Work(), {image}, options);
    EXPECT_EQ(result.status, 1) << "read " << n;
    EXPECT_EQ(result.out, "") << "read " << n;
    EXPECT_EQ(result.err, "melsep: " + image + ": Input/output error\n")
        << "read " << n;
    EXPECT_TRUE(testsupport::ListFiles(dir.Work()).empty()) << "read " << n;
  }
}

// Faults a folder can hold without strace: each case prepares the work
// folder (after an earlier cut, or fresh) and says how the run ends.
struct FolderCase {
  const char* name;
  bool earlier;
  // Makes the folder's fault; false where this host cannot.
  bool (*prepare)(const TempDir& dir);
  RunOptions options;
  std::vector<std::string> args;  // "@image" is the sample's path
  std::string err;                // "" for a run that succeeds
  friend void PrintTo(const FolderCase& value, std::ostream* os) {
    *os << value.name;
  }
};

class FolderFaultTest : public SafeOutputTest,
                        public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderFaultTest, EveryNameIsOldOrNew) {
  const FolderCase& c = GetParam();
  if (c.earlier) {
    EarlierCut();
  }
  if (!c.prepare(dir)) {
    GTEST_SKIP() << "this host cannot make this fault (file size limits, "
                    "users, read-only folders, links or FIFOs)";
  }
  const Snapshot before = Take(dir.Work());
  std::vector<std::string> args =
      c.args.empty() ? std::vector<std::string>{"@image"} : c.args;
  for (std::string& arg : args) {
    if (arg == "@image") {
      arg = image;
    } else if (arg == "@work") {
      arg = dir.Work();
    }
  }
  const auto result = RunMelsep(dir.Work(), args, c.options);
  ASSERT_FALSE(result.timedOut);
  if (c.err.empty()) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    Snapshot expected = before;
    for (const auto& [name, what] : NewCut()) {
      expected[name] = what;
    }
    EXPECT_EQ(Take(dir.Work()), expected);
  } else {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The failure, then, where files were written and taken back, a line
    // that says so of the image.
    static const std::regex undone(
        "melsep: [^\n]+: nothing written \\([0-9]+ files? undone\\)\n");
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    const std::string rest =
        result.err.substr(std::min(c.err.size(), result.err.size()));
    EXPECT_TRUE(rest.empty() || std::regex_match(rest, undone)) << rest;
    ExpectAsBefore(before, c.name);
  }
}

// Limits and users are POSIX's.
bool PosixLimits(const TempDir&) { return !testsupport::HostIsWindows(); }

bool Folder(const std::string& path) {
  return std::filesystem::create_directory(testsupport::Path8(path));
}

RunOptions FileSizeLimit(long long bytes) {
  RunOptions options;
  options.fileSizeLimit = bytes;
  return options;
}

RunOptions AsNobody() {
  RunOptions options;
  options.asNobody = true;
  return options;
}

bool ReadOnlyFolder(const TempDir& dir) {
  // The image and the folder reachable for nobody, the folder not
  // writable. (A Windows folder's read-only flag lets files be made.)
  namespace fs = std::filesystem;
  using fs::perms;
  fs::permissions(testsupport::Path8(dir.Path("")),
                  perms::owner_all | perms::group_read | perms::group_exec |
                      perms::others_read | perms::others_exec);
  fs::permissions(testsupport::Path8(dir.Work()),
                  perms::owner_read | perms::owner_exec | perms::group_read |
                      perms::group_exec | perms::others_read |
                      perms::others_exec);
  return !testsupport::HostIsWindows();
}

// -C needs no more than a cd into the folder would: write and search.
bool WriteAndSearchOnlyFolder(const TempDir& dir) {
  namespace fs = std::filesystem;
  using fs::perms;
  fs::permissions(testsupport::Path8(dir.Path("")),
                  perms::owner_all | perms::group_read | perms::group_exec |
                      perms::others_read | perms::others_exec);
  fs::permissions(testsupport::Path8(dir.Work()),
                  perms::owner_write | perms::owner_exec | perms::group_write |
                      perms::group_exec | perms::others_write |
                      perms::others_exec);
  return !testsupport::HostIsWindows();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderFaultTest,
    ::testing::Values(
        FolderCase{"FileSizeLimitFresh",
                   false,
                   PosixLimits,
                   FileSizeLimit(1000),
                   {},
                   "melsep: DRIVER: File too large\n"},
        FolderCase{"FileSizeLimitOverEarlierCut",
                   true,
                   PosixLimits,
                   FileSizeLimit(1000),
                   {},
                   "melsep: DRIVER: File too large\n"},
        FolderCase{"FolderInTheWayFresh",
                   false,
                   [](const TempDir& d) { return Folder(d.Work() + "/MUS03"); },
                   {},
                   {},
                   "melsep: MUS03: Is a directory\n"},
        FolderCase{"FolderInTheWayOverEarlierCut",
                   true,
                   [](const TempDir& d) { return Folder(d.Work() + "/MUS05"); },
                   {},
                   {},
                   "melsep: MUS05: Is a directory\n"},
        FolderCase{"ReadOnlyFolderFresh",
                   false,
                   ReadOnlyFolder,
                   AsNobody(),
                   {},
                   "melsep: DRIVER: Permission denied\n"},
        FolderCase{"ReadOnlyFolderOverEarlierCut",
                   true,
                   ReadOnlyFolder,
                   AsNobody(),
                   {},
                   "melsep: DRIVER: Permission denied\n"},
        FolderCase{"WriteAndSearchOnlyFolder",
                   false,
                   WriteAndSearchOnlyFolder,
                   AsNobody(),
                   {"-C", "@work", "@image"},
                   ""},
        // Links are replaced, never written through: the target stays.
        FolderCase{"DriverIsASymlink",
                   false,
                   [](const TempDir& d) {
                     testsupport::WriteFile(d.Path("precious"), Bytes(3, 7));
                     return testsupport::MakeSymlink(d.Path("precious"),
                                                     d.Work() + "/DRIVER");
                   },
                   {},
                   {},
                   ""},
        FolderCase{"DriverIsAHardLink",
                   true,
                   [](const TempDir& d) {
                     return testsupport::MakeHardLink(d.Work() + "/DRIVER",
                                                      d.Path("other-name"));
                   },
                   {},
                   {},
                   ""},
        FolderCase{"DanglingSymlink",
                   false,
                   [](const TempDir& d) {
                     return testsupport::MakeSymlink("/nonexistent/x",
                                                     d.Work() + "/MUS02");
                   },
                   {},
                   {},
                   ""},
        // A FIFO is replaced, never opened, so the run cannot hang on it.
        FolderCase{"FifoAtAName",
                   false,
                   [](const TempDir& d) {
                     return testsupport::MakeFifo(d.Work() + "/DRIVER");
                   },
                   {},
                   {},
                   ""},
        FolderCase{"ImageNamedDriver",
                   false,
                   [](const TempDir& d) {
                     testsupport::WriteFile(d.Work() + "/DRIVER",
                                            Sample().image);
                     return true;
                   },
                   {},
                   {"DRIVER"},
                   "melsep: DRIVER: is the input image\n"},
        FolderCase{"ImageNamedMus03OtherSpelling",
                   true,
                   [](const TempDir& d) {
                     testsupport::WriteFile(d.Work() + "/MUS03",
                                            Sample().image);
                     return true;
                   },
                   {},
                   {"./../work/MUS03"},
                   "melsep: MUS03: is the input image\n"},
        FolderCase{"ImageThroughALinkAndDirectory",
                   false,
                   [](const TempDir& d) {
                     return testsupport::MakeSymlink(d.Path("sample.d88"),
                                                     d.Work() + "/MUS01");
                   },
                   {},
                   {"-C", ".", "@image"},
                   "melsep: ./MUS01: is the input image\n"}),
    testsupport::CaseName());

TEST_F(SafeOutputTest, SymlinkAndHardLinkKeepTheirOtherNames) {
  testsupport::WriteFile(dir.Path("precious"), Bytes(3, 7));
  testsupport::WriteFile(dir.WorkFile("MUS00"), Bytes(4, 8));
  if (!testsupport::MakeSymlink(dir.Path("precious"), dir.WorkFile("DRIVER")) ||
      !testsupport::MakeHardLink(dir.WorkFile("MUS00"), dir.Path("twin"))) {
    GTEST_SKIP() << "this host has no POSIX symbolic links";
  }
  ASSERT_EQ(RunMelsep(dir.Work(), {image}).status, 0);
  EXPECT_EQ(ReadFile(dir.Path("precious")), Bytes(3, 7));
  EXPECT_EQ(ReadFile(dir.Path("twin")), Bytes(4, 8));
  EXPECT_EQ(Take(dir.Work()), NewCut());
}

TEST_F(SafeOutputTest, TwoRunsAtOnceLeaveWholeFiles) {
  const std::string other = dir.Path("other.d88");
  testsupport::WriteFile(other, OtherImage());
  TempDir alone;
  testsupport::WriteFile(alone.Path("other.d88"), OtherImage());
  ASSERT_EQ(RunMelsep(alone.Work(), {alone.Path("other.d88")}).status, 0);
  const Snapshot mine = NewCut();
  const Snapshot theirs = Take(alone.Work());
  for (int round = 0; round < 40; ++round) {
    std::thread first([&] { RunMelsep(dir.Work(), {image}); });
    std::thread second([&] { RunMelsep(dir.Work(), {other}); });
    first.join();
    second.join();
    const Snapshot after = Take(dir.Work());
    for (const auto& [name, what] : after) {
      const auto a = mine.find(name);
      const auto b = theirs.find(name);
      EXPECT_TRUE((a != mine.end() && a->second == what) ||
                  (b != theirs.end() && b->second == what))
          << "round " << round << ": " << name << " is neither cut's";
    }
    // The commits come one after the other: one cut is whole.
    const auto whole = [&](const Snapshot& cut) {
      return std::all_of(cut.begin(), cut.end(), [&](const auto& file) {
        const auto now = after.find(file.first);
        return now != after.end() && now->second == file.second;
      });
    };
    EXPECT_TRUE(whole(mine) || whole(theirs)) << "round " << round;
  }
}

// A run that fails (a folder stands at MUS05) beside one that succeeds, in
// pairs: the run that exited 0 keeps its whole files, whatever the failing
// one undid meanwhile.
TEST_F(SafeOutputTest, FailingRunBesideAnotherKeepsItsFiles) {
  if (std::getenv("MELSEP_TEST_WRAPPER") != nullptr) {
    // Under an emulator or valgrind the runs seldom overlap, and qemu-user
    // can hang in a fork made beside many threads.
    GTEST_SKIP() << "needs melsep run directly";
  }
  const std::string other = dir.Path("other.d88");
  testsupport::WriteFile(other, OtherImage());
  Snapshot theirs;
  theirs["DRIVER"] = d88::SmallerSample().driver;
  for (std::size_t k = 0; k < d88::SmallerSample().records.size(); ++k) {
    theirs[testsupport::MusicFileName(k)] = d88::SmallerSample().records[k];
  }
  constexpr std::size_t kPairs = 200;
  constexpr std::size_t kAtOnce = 8;  // pairs, each in a folder of its own
  int succeeded = 0;
  for (std::size_t first = 0; first < kPairs; first += kAtOnce) {
    std::vector<std::string> folders;
    for (std::size_t k = 0; k < kAtOnce; ++k) {
      folders.push_back(dir.Path("pair" + std::to_string(k)));
      std::filesystem::remove_all(testsupport::Path8(folders.back()));
      std::filesystem::create_directories(
          testsupport::Path8(folders.back() + "/MUS05"));
    }
    std::vector<int> failing(kAtOnce);
    std::vector<int> passing(kAtOnce);
    std::vector<std::thread> runs;
    for (std::size_t k = 0; k < kAtOnce; ++k) {
      runs.emplace_back(
          [&, k] { failing[k] = RunMelsep(folders[k], {image}).status; });
      runs.emplace_back(
          [&, k] { passing[k] = RunMelsep(folders[k], {other}).status; });
    }
    for (std::thread& run : runs) {
      run.join();
    }
    for (std::size_t k = 0; k < kAtOnce; ++k) {
      EXPECT_EQ(failing[k], 1);
      if (passing[k] != 0) {
        continue;  // it met the other run's temporary MUS05 work, say
      }
      ++succeeded;
      Snapshot after = Take(folders[k]);
      for (const auto& [name, what] : theirs) {
        EXPECT_EQ(after[name], what) << "pair " << first + k << ": " << name;
      }
    }
  }
  EXPECT_GT(succeeded, 0);
}

#ifndef _WIN32
// Each call of this system's table tells a failure by its errno, and never
// takes one for success: a missing name, a name through a file, a file
// where a folder should be, a descriptor that is none.
TEST(SystemCallsTest, TellEachFailureByItsError) {
  TempDir dir;
  const FolderCalls& calls = kSystemFolderCalls;
  testsupport::WriteFile(dir.Path("file"), Bytes(1, 1));
  testsupport::WriteFile(dir.Path("other"), Bytes(1, 2));
  const Snapshot before = testsupport::TakeSnapshot(dir.Path(""));
  FolderCalls::Handle folder = -1;
  ASSERT_EQ(calls.OpenFolder(dir.Path("").c_str(), &folder), 0);
  FolderCalls::Handle handle = -1;
  EntryKind kind = EntryKind::kFile;
  NameKind name = NameKind::kFolder;
  FileIdentity identity{};
  FileStatus status{};
  std::size_t written = 99;
  const unsigned char byte = 0;
  const std::string missing = dir.Path("missing");
  const std::string file = dir.Path("file");
  const auto visit = [](const char*, EntryKind, void*) {};
  const auto visitName = [](const char*, void*) {};
  struct Case {
    const char* name;
    std::function<int()> call;
    int error;
  };
  const std::vector<Case> cases = {
      {"open a missing folder",
       [&] { return calls.OpenFolder(missing.c_str(), &handle); }, ENOENT},
      {"open a file as a folder",
       [&] { return calls.OpenFolder(file.c_str(), &handle); }, ENOTDIR},
      {"a subfolder that is a file",
       [&] { return calls.OpenSubfolder(folder, "file", false, &handle); },
       ENOTDIR},
      {"make a folder where a file is",
       [&] { return calls.MakeFolder(folder, "file"); }, EEXIST},
      {"remove a file as a folder",
       [&] { return calls.RemoveFolder(folder, "file"); }, ENOTDIR},
      {"list a missing folder",
       [&] { return calls.ListFolder(missing.c_str(), visit, nullptr); },
       ENOENT},
      {"the kind of a missing path",
       [&] { return calls.KindOfPath(missing.c_str(), &kind); }, ENOENT},
      {"create where a file is",
       [&] {
         calls.UseFolder(folder);
         return calls.Create("file", 0666, &handle);
       },
       EEXIST},
      {"look through a file",
       [&] { return calls.Look("file/x", false, &name, &identity); }, ENOTDIR},
      {"the status of a missing name",
       [&] { return calls.StatusOf("missing", &status); }, ENOENT},
      {"the access of a missing name",
       [&] { return calls.TakeAccess("missing", -1, false); }, ENOENT},
      {"remove a missing name", [&] { return calls.Remove("missing"); },
       ENOENT},
      {"rename a missing name", [&] { return calls.Rename("missing", "x"); },
       ENOENT},
      {"link a missing name", [&] { return calls.Link("missing", "x"); },
       ENOENT},
      {"a rename that would replace",
       [&] {
         const int error = calls.RenameNoReplace("file", "other");
         return error == EINVAL || error == ENOSYS ? EEXIST : error;
       },
       EEXIST},
      {"write to no file",
       [&] {
         const int error = calls.Write(-1, &byte, 1, &written);
         return written == 0 ? error : 0;
       },
       EBADF},
      {"flush no file", [&] { return calls.Flush(-1); }, EBADF},
      {"close no file", [&] { return calls.Close(-1); }, EBADF},
      {"the identity of no file",
       [&] { return calls.IdentityOf(-1, &identity); }, EBADF},
      {"flush no folder", [&] { return calls.FlushFolder(-1); }, EBADF},
      {"lock no folder", [&] { return calls.LockFolder(-1); }, EBADF},
      {"list the names of no folder",
       [&] {
         calls.UseFolder(-1);
         return calls.ListNames("MUS", visitName, nullptr);
       },
       EBADF},
      {"open a missing image",
       [&] {
         InputCalls::Handle input = 0;
         return kSystemInputCalls.Open(missing.c_str(), false, &input);
       },
       ENOENT},
      {"open a folder as a regular file",
       [&] {
         InputCalls::Handle input = 0;
         return kSystemInputCalls.Open(dir.Path("").c_str(), true, &input);
       },
       EISDIR},
      {"read on from no file",
       [&] {
         unsigned char bytes[4];
         std::size_t got = 9;
         const int error = kSystemInputCalls.ReadNext(-1, bytes, 4, &got);
         return got == 0 ? error : 0;
       },
       EBADF},
      {"the status of no image",
       [&] { return kSystemInputCalls.StatusOf(-1, &status); }, EBADF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.error) << c.name;
  }
  calls.CloseFolder(folder);
  // Nothing failing changed the folder.
  EXPECT_EQ(testsupport::TakeSnapshot(dir.Path("")), before);
}

// What a plan of a put tells of a file it would replace, as nobody (in
// group 100 too) sees it: whether the new file could have the old one's
// owner, as fchown lets a user who is not root give only their own user
// and a group of theirs; and the put, trying, finds the same. In this
// process, so that every branch is seen.
TEST(SystemCallsTest, ACheckTellsWhichOwnersThisUserCanKeep) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give files other owners and to become "
                    "nobody";
  }
  TempDir dir;
  const std::string open = dir.Path("open");
  const std::string shut = dir.Path("shut");
  const std::string grouped = dir.Path("grouped");
  ASSERT_EQ(chmod(dir.Path("").c_str(), 0755), 0);
  struct File {
    std::string folder, name;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  for (const std::string& folder : {open, shut, grouped}) {
    std::filesystem::create_directory(folder);
  }
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shut.c_str(), 0755), 0);
  ASSERT_EQ(chown(grouped.c_str(), 0, 300), 0);
  ASSERT_EQ(chmod(grouped.c_str(), 02777), 0);
  for (const File& file : {
           File{open, "root's", 0, 0, 0666},
           File{open, "own", 65534, 65534, 0644},
           File{open, "a group of theirs", 65534, 100, 0644},
           File{open, "another group", 65534, 200, 0644},
           File{open, "not writable", 0, 0, 0644},
           File{grouped, "the folder's group", 65534, 300, 0644},
       }) {
    const std::string path = file.folder + "/" + file.name;
    testsupport::WriteFile(path, Bytes(1, 1));
    ASSERT_EQ(chown(path.c_str(), file.owner, file.group), 0);
    ASSERT_EQ(chmod(path.c_str(), file.mode), 0);
  }
  ASSERT_EQ(symlink("own", (open + "/a link").c_str()), 0);
  ASSERT_EQ(mkfifo((open + "/a fifo").c_str(), 0666), 0);
  struct Case {
    std::string folder;
    const char* name;
    int answer;
  };
  const std::vector<Case> cases = {
      {open, "root's", kOwnerNotKept},
      {open, "own", 0},
      {open, "a group of theirs", 0},
      {open, "another group", kOwnerNotKept},
      {open, "not writable", EACCES},
      {open, "a link", kIsLink},
      {open, "a fifo", kNotRegular},
      {open, "missing", 0},
      {grouped, "the folder's group", 0},
      {shut, "missing", EACCES},
  };
  const FolderCalls& calls = kSystemFolderCalls;
  EXPECT_EXIT(
      {
        const gid_t groups[] = {100};
        if (setgroups(1, groups) != 0 || setegid(65534) != 0 ||
            seteuid(65534) != 0) {
          std::exit(100);
        }
        int wrong = 0;
        for (const Case& c : cases) {
          FolderCalls::Handle folder = -1;
          const int opened = calls.OpenFolder(c.folder.c_str(), &folder);
          calls.UseFolder(folder);
          const int answer =
              opened != 0 ? opened : calls.TakeAccess(c.name, -1, true);
          if (answer != c.answer) {
            std::fprintf(stderr, "%s: %d, not %d\n", c.name, answer, c.answer);
            ++wrong;
          }
          // And the put, giving a file it made the old one's access, finds
          // as the check did.
          FolderCalls::Handle made = -1;
          if (opened == 0 && std::strcmp(c.name, "missing") != 0 &&
              calls.Create("made", 0600, &made) == 0) {
            const int given = calls.TakeAccess(c.name, made, false);
            if (given != c.answer) {
              std::fprintf(stderr, "%s, given: %d, not %d\n", c.name, given,
                           c.answer);
              ++wrong;
            }
            calls.Close(made);
            calls.Remove("made");
          }
          calls.CloseFolder(folder);
        }
        // Root again, so that a coverage build can write its counts.
        if (seteuid(0) != 0 || setegid(0) != 0) {
          std::exit(101);
        }
        std::exit(wrong);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
