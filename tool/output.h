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

// Copies `text` into `out` (capacity bytes, terminated) as a terminal may
// show it: C0, DEL and C1 controls and bytes that are not valid UTF-8
// become escapes (\n, \t, \x1B, \xC2\x85), valid UTF-8 stays as it is,
// and with `quoted` '"' and '\\' are escaped too. What does not fit loses
// its middle to "...". Returns the length written.
std::size_t Escape(const char* text, bool quoted, char* out,
                   std::size_t capacity);

// Writes every file of the plan, with one progress line each, into the
// options' directory (made where missing) or the current directory: all of
// them, or (reported, false) none, every name then as it was. A name that
// is `input`, or with --no-clobber any name that exists, is refused. After
// the cut it warns of music files that an earlier cut left past its last.
bool WritePlan(const Plan& plan, const InputFile& input,
               const Options& options);

#endif  // MELSEP_TOOL_OUTPUT_H
