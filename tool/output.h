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
// SUBJECT are escaped, so that a name can neither break the line nor pose
// as a message of its own.
void ReportError(const char* subject, const char* reason);

// Copies `text` into `out` (capacity bytes, terminated), with control
// characters as C escapes (\n, \t, \033); with `quoted`, also bytes from
// 0x7F up, '"' and '\\', so that the result is plain ASCII. Returns the
// length written.
std::size_t Escape(const char* text, bool quoted, char* out,
                   std::size_t capacity);

// Writes every file of the plan, with one progress line each, into the
// options' directory (made where missing) or the current directory: all of
// them, or (reported, false) none, every name then as it was. A name that
// is `input`, or with --no-clobber any name that exists, is refused.
bool WritePlan(const Plan& plan, const InputFile& input,
               const Options& options);

#endif  // MELSEP_TOOL_OUTPUT_H
