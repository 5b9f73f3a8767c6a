#ifndef MELSEP_TESTS_FAULT_CALLS_H
#define MELSEP_TESTS_FAULT_CALLS_H

// Doubles of the system's tables of calls, for running melsep in this
// process: every call of either table is counted, in one sequence (a
// batch's workers' calls too, in whatever order they come), and the one
// whose turn comes fails with the error a test chose; the rest are the
// system's. A signal can land after any call, and a run beside this one
// can meddle before one.

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "folder_calls.h"
#include "input_calls.h"

namespace faults {

enum Call {
  kMakeFolder,
  kRemoveFolder,
  kOpenFolder,
  kCreate,
  kWrite,
  kFlush,
  kClose,
  kIdentityOf,
  kLook,
  kExchange,
  kRename,
  kLink,
  kRemove,
  kRenameNoReplace,
  kFlushFolder,
  kOpenSubfolder,
  kLockFolder,
  kListFolder,  // a batch's search
  kKindOfPath,
  kTakeAccess,
  kStatusOf,
  // The input's, from here on.
  kOpenInput,
  kReadAt,
  kReadNext,
  kInputStatusOf,
  kCallKinds,
};

extern const char* const kCallNames[kCallKinds];

// What each call can really fail with. ENOENT from an exchange or a link
// means that a run beside this one removed the name, and the double does
// that first; from Look it is no failure but a missing name. ESPIPE from a
// read at an offset makes the file a stream, read from its start on.
// EBADF and EINVAL from a folder's flush or lock, and ENOSYS from a lock,
// say that it cannot be had there: a path descriptor, a file system
// without it.
// kWroteNothing from a write is no error, but no byte written either, as
// a write to some file systems gives when the disk fills.
constexpr int kWroteNothing = -1;
extern const std::vector<int> kErrors[kCallKinds];

// The settings for one run.
struct Faults {
  int failAt = 0;  // the call that fails, counted from 1; 0: none
  int error = 0;
  int signalAt = 0;                // a signal comes after this call
  int signal = SIGINT;             // which one
  bool noExchange = false;         // as a file system without one
  bool noLink = false;             // nor hard links
  bool noRenameNoReplace = false;  // nor a rename that replaces nothing
  bool noLock = false;             // nor locks
  bool takenNames = false;         // every temporary name is taken
  bool streamInput = false;        // the image comes as a pipe's would
  bool sticky = false;  // once failed, every later call fails too, as it can
  bool renamesFailAfter = false;  // renames after the failing call fail too
  // Reads and writes move at most this many bytes a call, as a network
  // file system, a pipe or a nearly full disk may; 0: as many as asked.
  std::size_t piece = 0;
  // A second call that fails with EIO, once or (`alsoSticky`) from then on:
  // in undo, say, after the first failure.
  int alsoFailAt = 0;
  bool alsoSticky = false;
  // Runs before the call of that number: what a run beside this one does.
  int meddleAt = 0;
  std::function<void()> meddle;
};

// Starts a run's count afresh under `settings`.
void Arm(const Faults& settings);
// The kinds of the calls since.
const std::vector<Call>& Calls();
// Whether a signal landed.
bool SignalCame();
// The most files the run held open at once, made by Create.
std::size_t MostFilesOpen();

extern const FolderCalls kFolderDouble;
extern const InputCalls kInputDouble;

// What a run in this process did.
struct RunOutcome {
  int status;
  std::string out;
  std::string err;
  bool interrupted;
};

// melsep with `args` (after its name) in this process, through the
// doubles armed with `settings`, its standard output and error kept.
RunOutcome Run(const std::vector<std::string>& args, const Faults& settings);

// One fault of a run: its call fails (counted from 1) with `error`, and
// with `sticky` every call after it too.
struct Failure {
  int at;
  int error;
  bool sticky;
  std::string what;  // "call 3 (Write) fails with ..., and every call after it"
};
// Each call of `run` (the calls of a run without faults) failed in turn
// with each error it can give, once and, as a failing disk does, from then
// on: but for what no system does, ESPIPE past the first read, and "from
// then on" for a name removed beside the run, an interrupted or empty
// write, or the image's disk (a read that failed once fails the image).
std::vector<Failure> EachFailure(const std::vector<Call>& run);

}  // namespace faults

#endif  // MELSEP_TESTS_FAULT_CALLS_H
