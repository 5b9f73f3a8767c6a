#ifndef MELSEP_PLATFORM_OUTPUT_FOLDER_H
#define MELSEP_PLATFORM_OUTPUT_FOLDER_H

// The folder the output files go to, and one run's writing of them, all or
// nothing: POSIX calls, here and nowhere else in the tool. Names are
// relative to the folder.
//
// A name that does not exist yet is created exclusively and written in
// place. One that exists (a file, a link, a FIFO: anything but a folder) is
// never opened: a temporary beside it, NAME.melsep-PID, is written instead
// and swapped into place once every file of the run is complete. Until
// then a failure, or SIGINT, SIGTERM, SIGHUP or SIGPIPE, removes all the
// run wrote and leaves every name as it was.

#include <cstddef>

#include "files.h"

// Makes `path` (with its parents, like mkdir -p) where it is missing and
// writes into it from then on; nullptr means the current directory.
// Returns 0, or the errno of what failed.
int UseOutputFolder(const char* path);

// Whether something of that name (a link included) is in the folder.
bool OutputNameExists(const char* name);

// Returned for a name that is the input itself, and for a run that one of
// the signals above has cut short.
constexpr int kIsInput = -1;
constexpr int kInterrupted = -2;

// Starts a run's output: from now on the signals above cut it short, and
// SIGXFSZ is ignored, so that a file size limit fails a write like a full
// disk.
// `image` is refused as an output; with `refuseExisting`, so is any name
// that exists.
void BeginOutput(const InputFile* image, bool refuseExisting);

// Writes `length` bytes of `data` under `name` (at most 7 characters), in
// place or as a temporary. Returns 0, kIsInput, kInterrupted, or the errno
// of the failure; the run then has to be abandoned.
int StageFile(const char* name, const unsigned char* data, std::size_t length);

// Puts every temporary in the place of its name: the run is complete.
// Returns 0, or kInterrupted or the errno of the swap that failed, whose
// name is then in `*failed`; the run then has to be abandoned.
int CommitOutput(const char** failed);

// Removes what the run wrote and gives every name back what it held.
void AbandonOutput();

// Ends the run's output and the signal handling it took over; a signal
// that came in meanwhile now ends the process, as that signal.
void EndOutput();

#endif  // MELSEP_PLATFORM_OUTPUT_FOLDER_H
