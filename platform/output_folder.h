#ifndef MELSEP_PLATFORM_OUTPUT_FOLDER_H
#define MELSEP_PLATFORM_OUTPUT_FOLDER_H

// The folder the output files go to and the writing of them: POSIX calls,
// here and nowhere else in the tool. Names are relative to the folder.

#include <cstddef>

// Makes `path` (with its parents, like mkdir -p) where it is missing and
// writes into it from then on; nullptr means the current directory.
// Returns 0, or the errno of what failed.
int UseOutputFolder(const char* path);

// Whether something of that name (a link included) is in the folder.
bool OutputNameExists(const char* name);

// Creates or replaces `name` with `length` bytes of `data`: one open, the
// writes, one close. Returns 0, or the errno of the first failure, in which
// case the file is removed again.
int WriteNewFile(const char* name, const unsigned char* data,
                 std::size_t length);

#endif  // MELSEP_PLATFORM_OUTPUT_FOLDER_H
