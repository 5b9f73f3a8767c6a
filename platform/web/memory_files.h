#ifndef MELSEP_PLATFORM_WEB_MEMORY_FILES_H
#define MELSEP_PLATFORM_WEB_MEMORY_FILES_H

// The page's file system, all in memory: one image that the page hands
// over, and one folder that a run writes its files into, and a put reads
// its files from. The reader opens
// the image by its name; the output reaches the folder through the same
// table of calls as on any other system (folder_calls.h).

#include <cstddef>
#include <cstdint>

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

// A file of `length` bytes in the folder (its bytes to be copied in by the
// caller), for a put to read; nullptr when it cannot be made.
unsigned char* AddMemoryFile(const char* name, std::size_t length);
// Where the file `name` is kept, which no later file moves, or -1; and
// the file kept there.
std::intptr_t MemoryFileSlot(const char* name);
MemoryFile MemoryFileInSlot(std::intptr_t slot);

#endif  // MELSEP_PLATFORM_WEB_MEMORY_FILES_H
