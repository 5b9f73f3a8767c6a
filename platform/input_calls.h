#ifndef MELSEP_PLATFORM_INPUT_CALLS_H
#define MELSEP_PLATFORM_INPUT_CALLS_H

// The system calls that reading the image is built on, and no more. posix/,
// windows/ and web/ each give one table of them; a test or the fuzzer can
// put another in their place that feeds memory or fails any call. Every
// call returns 0 or an errno value (the Windows side translates its
// codes), and none prints.

#include <cstddef>
#include <cstdint>

#include "file_identity.h"

struct InputCalls {
  using Handle = std::intptr_t;

  // Opens `path` for reading; nullptr is standard input, as a handle of its
  // own, so that closing it leaves standard input alone. kDeviceName for a
  // device that a read would never end (Windows: AUX, COM1). With
  // `regularOnly`, for a name found rather than given, the open itself
  // never waits (a FIFO without a writer), and what is not a regular file
  // (a disk file, on Windows) is kNotRegular.
  int (*Open)(const char* path, bool regularOnly, Handle* file);
  // Whether the file is a stream, read only from its start on (a pipe, a
  // console), as far as the system tells before a read; where it does not,
  // ReadAt says ESPIPE.
  bool (*IsStream)(Handle file);
  // Reads at most `count` bytes at `offset`, `*got` saying how many: none
  // at the end of the file. ESPIPE for a stream, EISDIR for a folder.
  int (*ReadAt)(Handle file, unsigned char* dest, std::size_t count,
                std::int64_t offset, std::size_t* got);
  // Reads at most `count` of a stream's next bytes; none at its end.
  int (*ReadNext)(Handle file, unsigned char* dest, std::size_t count,
                  std::size_t* got);
  int (*StatusOf)(Handle file, FileStatus* status);
  void (*Close)(Handle file);
};

// This system's table, in posix/, windows/ or web/, over functions of the
// fields' names: MELSEP_INPUT_CALLS.
extern const InputCalls kSystemInputCalls;
#define MELSEP_INPUT_CALLS \
  { Open, IsStream, ReadAt, ReadNext, StatusOf, Close }

#endif  // MELSEP_PLATFORM_INPUT_CALLS_H
