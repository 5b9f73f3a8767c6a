#ifndef MELSEP_TOOL_OUTPUT_H
#define MELSEP_TOOL_OUTPUT_H

// Messages, and where the files of a plan go and how they are written.

#include <cstddef>

#include "files.h"
#include "options.h"
#include "plan.h"

// "melsep: SUBJECT: REASON" on standard error, as one line: the form of
// every message the tool adds. Standard output is flushed first, so that
// both streams on one pipe keep their order, and control characters of
// SUBJECT and REASON are escaped, so that a name can neither break the line
// nor pose as a message of its own. A null SUBJECT leaves out its part.
void ReportError(const char* subject, const char* reason);

// The reason of the last ReportError, as it was shown.
const char* LastReason();

// The errno of the first flush of standard output that failed here, or 0:
// its stream then shows only that something did.
int StandardOutputError();

// A warning: kept for --json and, with `print`, reported now as
// "melsep: SUBJECT: warning: TEXT".
void Warn(const char* subject, const char* text, bool print);
std::size_t WarningCount();
const char* WarningAt(std::size_t index);
// For a second run in one process: forgets the warnings and the failed
// flush.
void ForgetMessages();
// For the next image of a batch: forgets the warnings.
void ForgetWarnings();

// Copies `text` into `out` (capacity bytes, terminated) as a terminal may
// show it: C0, DEL and C1 controls and bytes that are not valid UTF-8
// become escapes (\n, \t, \x1B, \xC2\x85), valid UTF-8 stays as it is,
// and with `quoted` '"' and '\\' are escaped too. What does not fit loses
// its middle to "...". Returns the length written.
std::size_t Escape(const char* text, bool quoted, char* out,
                   std::size_t capacity);

// Where a run's files go, and how it tells of them.
struct Destination {
  const char* directory;  // made where missing; nullptr: the current one
  const char* shown;      // put before each name in the progress lines
  bool progress;          // print the progress lines
  bool skipExisting;      // an existing name skips the image (a batch)
};

enum class WriteResult : unsigned char { kWritten, kExisting, kFailed };

// Writes every file of the plan, with one progress line each, into the
// destination: all of them, or (reported) none, every name then as it
// was. A name that is `input` is refused; with --no-clobber, an existing
// name writes nothing (kExisting). After the cut it warns of music files
// that an earlier cut left past its last.
WriteResult WritePlan(const Plan& plan, const InputFile& input,
                      const Options& options, const Destination& destination);

#endif  // MELSEP_TOOL_OUTPUT_H
