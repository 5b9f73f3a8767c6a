#ifndef MELSEP_PLATFORM_OUTPUT_FOLDER_H
#define MELSEP_PLATFORM_OUTPUT_FOLDER_H

// The folder the output files go to, and one run's writing of them, all or
// nothing, written once over the system calls of folder_calls.h.
//
// A name that does not exist yet is created exclusively and written in
// place. One that exists (a file, a link, a FIFO: anything but a folder) is
// never opened: a temporary beside it is written and flushed to the disk,
// and once every file of the run is complete each temporary takes its
// name in one step (an exchange, or where there is none a rename, with the
// old file kept under a backup name), and then the folder is flushed. Until
// the last step a failure or a signal takes the run back: undo removes or
// puts back only what is still the run's own file, so that a run beside it
// loses nothing, and it never removes an old file that it cannot put back.

#include <cstddef>

#include "files.h"

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Codes besides errno values, for what has no errno of its own.
constexpr int kIsInput = -1;      // the name is the input image
constexpr int kInterrupted = -2;  // a signal cut the run short
constexpr int kNoFreeName = -3;   // every temporary name tried was taken
constexpr int kTrailingDot = -4;  // Windows would drop a final space or dot
constexpr int kDeviceName = -5;   // a Windows device (CON, AUX, NUL, ...)
constexpr int kIsLink = -6;       // a link where the output makes a folder

// The text of an errno value or of one of the codes above.
const char* ReasonText(int error);

// One run's output is one transaction, in this order: BeginOutput; then
// for each folder it writes, OpenOutputFolder and StageFile for each of
// its files (SelectOutputFolder goes back to one opened before); then
// CommitOutput, or on any failure AbandonOutput; EndOutput in every case.
// What a failure or a signal takes back, it takes back in every folder.

// Starts a run's output: from now on SIGINT, SIGTERM, SIGHUP and SIGPIPE
// (Ctrl-C and Ctrl-Break on Windows) cut it short, and a file size limit
// fails a write as a full disk does. `image` is refused as an output; with
// `refuseExisting`, so is any name that exists. With `syncAll`, fresh
// files and the folders are flushed too, not only what replaces a file.
void BeginOutput(const InputFile* image, bool refuseExisting, bool syncAll);

// Opens the folder that the next files go to, and holds a lock on it until
// EndOutput, so that two runs into one folder commit one after the other:
// `base` as given (links followed; nullptr is the current directory),
// then each part of `below` (nullptr: none) one at a time, never through
// a link (kIsLink). What is missing is made, and removed again by undo
// while empty. Write and search permission are enough. Returns 0 or the
// error; `*folder` numbers the folder for the calls below.
int OpenOutputFolder(const char* base, const char* below, int* folder);
void SelectOutputFolder(int folder);

// Whether something of that name (a link included) is in the folder.
bool OutputNameExists(const char* name);

// Hands `visit` each name in the folder that begins with `prefix`. 0, or
// the error of a folder that cannot be read.
int ListOutputNames(const char* prefix,
                    void (*visit)(const char* name, void* context),
                    void* context);

// Writes `length` bytes of `data` under `name` (at most 7 characters), in
// place or as a temporary. Returns 0 or the error; the run then has to be
// abandoned.
int StageFile(const char* name, const unsigned char* data, std::size_t length);

// Puts every temporary in the place of its name: the run is complete.
// Returns 0, or the error, with the name it concerns in `*failed`
// (nullptr: the folder itself) and its folder in `*folder`; the run then
// has to be abandoned. A cleanup that
// fails after the last swap is no error: it is a leftover.
int CommitOutput(const char** failed, int* folder);

// Removes what the run wrote, gives every name back what it held, and
// removes the folders that OpenOutputFolder made, while they are empty.
void AbandonOutput();

// What a run could not tidy: an earlier file kept under a temporary name,
// as undo could not put it back (before the commit) or could not remove it
// (after), or a file of this run's that undo could not remove. Valid until
// the next run starts.
struct Leftover {
  int folder;        // as OpenOutputFolder numbered it
  const char* name;  // the output name
  const char* kept;  // what is left: the name itself, or one beside it
  bool old;          // the earlier file, or this run's
  int error;
};
std::size_t LeftoverCount();
Leftover LeftoverAt(std::size_t index);

// Ends the run's output, gives up its folders and their locks, and the
// signal handling it took over; a signal that came in meanwhile now ends
// the process, as that signal.
void EndOutput();

// For a batch of runs: the signals are caught from HoldSignals on, across
// the runs and between them, and a run's EndOutput leaves them so. A
// signal cuts the run it comes in short, and SignalCaught() tells of it
// (0: none came). ReleaseHeldSignals gives them back and, when one came, ends
// the process as that signal.
void HoldSignals();
int SignalCaught();
void ReleaseHeldSignals();

#endif  // MELSEP_PLATFORM_OUTPUT_FOLDER_H
