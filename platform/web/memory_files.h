#ifndef MELSEP_PLATFORM_WEB_MEMORY_FILES_H
#define MELSEP_PLATFORM_WEB_MEMORY_FILES_H

// The page's file system, all in memory: one image that the page hands
// over, and one folder that a run writes its files into. The reader opens
// the image by its name; the output reaches the folder through the same
// table of calls as on any other system (folder_calls.h).

#include <cstddef>

// Room for the image `name` (its bytes to be copied in by the caller),
// replacing the one before; nullptr when memory cannot be had.
unsigned char* ReserveImage(const char* name, std::size_t length);

// Empties the folder, for a run that starts afresh.
void ClearMemoryFolder();

// The files in the folder, in the order they were made.
struct MemoryFile {
  const char* name;
  const unsigned char* data;
  std::size_t length;
};
std::size_t MemoryFileCount();
MemoryFile MemoryFileAt(std::size_t index);

#endif  // MELSEP_PLATFORM_WEB_MEMORY_FILES_H
