#ifndef MELSEP_TOOL_OUTPUT_H
#define MELSEP_TOOL_OUTPUT_H

#include <cstddef>

// "melsep: SUBJECT: REASON" on standard error, the form of every error the
// tool reports beyond its two fixed messages.
void ReportError(const char* subject, const char* reason);

// Creates or replaces the file `name` in the current directory with `length`
// bytes of `data`. On any failure it reports the file and the system's
// reason, removes what it wrote, and returns false.
bool WriteOutputFile(const char* name, const unsigned char* data,
                     std::size_t length);

#endif  // MELSEP_TOOL_OUTPUT_H
