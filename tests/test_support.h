#ifndef MELSEP_TESTS_TEST_SUPPORT_H
#define MELSEP_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "folder_calls.h"
#include "input_calls.h"

namespace testsupport {

// The open-failure line, in Shift_JIS: "Cannot open the file."
inline constexpr char kCannotOpen[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

// A private folder under the system's temporary directory, removed at the
// end: `Work()` is where melsep runs, `Path(name)` a file outside it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return root + "/" + name; }
  std::string Work() const { return root + "/work"; }
  std::string WorkFile(const std::string& name) const {
    return Work() + "/" + name;
  }
  // Writes an image outside the work folder; returns its path.
  std::string Put(const d88::Bytes& image,
                  const std::string& name = "i.d88") const;

 private:
  std::string root;
};

// Paths are UTF-8 strings; this is one for the standard library's calls
// (on Windows a narrow string would mean the ANSI code page).
std::filesystem::path Path8(const std::string& path);

void WriteFile(const std::string& path, const d88::Bytes& bytes);
d88::Bytes ReadFile(const std::string& path);
std::vector<std::string> ListFiles(const std::string& dir);  // sorted

// What a folder holds, below it too: each file's bytes by its path from
// the folder ('/' between parts); unless `filesOnly`, a folder as
// "<folder>", a link as "<link TARGET>" (never followed), anything else as
// "<other>". Nothing for a folder that is not there.
using Snapshot = std::map<std::string, d88::Bytes>;
Snapshot TakeSnapshot(const std::string& folder, bool filesOnly = false);

// No run of these tests prints or writes more than this. A fault that makes
// melsep write on (a mutant, say) fails its test at this bound rather than
// fill the machine's memory and disk with what it printed.
inline constexpr long long kRunOutputLimit = 8LL << 20U;

struct RunResult {
  bool exited = false;  // false: killed by a signal or the time-out
  int status = -1;
  int signal = 0;
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct RunOptions {
  int timeoutSeconds = 60;
  std::string stdoutPath;    // default: a capture file beside `dir`
  std::string stdinPath;     // default: an empty input
  d88::Bytes stdinBytes;     // fed through a pipe, when stdinPath is empty
  bool mergeOutput = false;  // stderr into stdout's file, as 2>&1 does
  std::vector<std::string> wrapper;  // a command that runs melsep (strace)
  // RLIMIT_FSIZE in bytes, as ulimit -f; -1 for kRunOutputLimit (POSIX).
  long long fileSizeLimit = -1;
  bool asNobody = false;    // drop root to nobody, so permissions hold
  bool closeStdin = false;  // start melsep with descriptor 0 closed (POSIX)
  // Standard output a pipe whose reader has gone, as `melsep | true`
  // leaves it (POSIX).
  bool closedPipeOutput = false;
  // Start melsep with no argument, not even its name, and the args for its
  // whole environment, where an unwary parse would read them (POSIX).
  bool noArguments = false;
  // NAME=VALUE settings (POSIX). Every run starts with the locale's
  // variables cleared, so that it speaks English whatever the tester's
  // locale; these come after.
  std::vector<std::string> environment;
};

// Runs the built melsep with `args` in `dir`, standard input from
// /dev/null. MELSEP_TEST_WRAPPER, when set, is a command line (words split
// at spaces) that runs it, such as an emulator or valgrind.
RunResult RunMelsep(const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options = {});

// Runs melsep with `args` (after its name) in this process, through the
// tables of calls given (the system's unless a test hands doubles), as a
// later run in one process: as the fuzzer and the page run it. `out` and
// `err` hold what it printed; `exited` is true.
RunResult RunInProcess(const std::vector<std::string>& args,
                       const FolderCalls& folders = kSystemFolderCalls,
                       const InputCalls& input = kSystemInputCalls);

// What this host can do. A test that needs what the host lacks (Windows
// has no pseudo-terminals, no FIFOs, no POSIX symbolic links) skips,
// saying so; the Make* calls are false where they cannot.
bool HostIsWindows();
// The melsep the tests run: this build's, or MELSEP_TEST_BINARY when set,
// a melsep built elsewhere with its catalog inside it (the static one).
const char* MelsepBinary();
bool TestsABuiltInCatalog();
// What each descriptor this process holds open leads to, by number
// (nothing where the system does not say), for telling a run that leaves
// one open.
std::map<int, std::string> OpenDescriptors();
// Lets this process hold at least `files` open at once; false where the
// system does not.
bool RaiseOpenFileLimit(std::size_t files);
bool HostHasTerminals();
bool MakeSymlink(const std::string& target, const std::string& link);
bool MakeHardLink(const std::string& existing, const std::string& link);
bool MakeFifo(const std::string& path);

// Runs melsep as RunMelsep does, but with a pseudo-terminal as its
// standard output and error, and `environment` (NAME=VALUE) added after
// the locale's variables are cleared, on a terminal of `columns` (0: one
// that does not say its size); returns what the terminal showed, in `out`.
// With `outputApart`, standard output is a second terminal, and `out` holds
// what it showed, `err` what standard error's did.
RunResult RunMelsepInTerminal(const std::string& dir,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& environment,
                              int columns = 0, bool outputApart = false);

// A folder of locales made for the tests, for LOCPATH: ja_JP.UTF-8,
// ja_JP.SJIS and en_US.ISO-8859-1. Made once for the build (by localedef,
// from the sources Debian's locales package has); "" where it cannot be,
// or where the C library the tests run on cannot load what this machine's
// localedef makes (an emulated host of the other byte order).
std::string TestLocales();

// Whether the C library the tests run on has the locale `name` (POSIX),
// as melsep, run the same way, would.
bool HostHasLocale(const char* name);

// Equal bytes, or a message naming the first offset where they differ.
::testing::AssertionResult SameBytes(const d88::Bytes& expected,
                                     const d88::Bytes& actual);

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// What melsep itself told on standard error: `err` but the lines a
// coverage build adds where it cannot write its counts (a run as nobody).
std::string OwnLines(const std::string& err);

// For the runners: a file's bytes as text (one that reaches
// kRunOutputLimit fails the test and gives a line that says so), and
// melsep's command line (MELSEP_TEST_WRAPPER, the binary, `args`).
std::string Slurp(const std::string& path);
std::vector<std::string> CommandLine(const std::vector<std::string>& args);

// Has melsep run under strace with `arguments` (-o, -e, -P ...); false
// where it cannot be: no strace (Windows, or not installed), or melsep
// already under MELSEP_TEST_WRAPPER.
bool UnderStrace(const std::vector<std::string>& arguments,
                 RunOptions* options);

// "MUS00", "MUS01", ...: the name of the k-th music file.
std::string MusicFileName(std::size_t k);

// Names a parameterized case after its `name` field.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    return param.param.name;
  }
};

}  // namespace testsupport

#endif  // MELSEP_TESTS_TEST_SUPPORT_H
