#ifndef MELSEP_PLATFORM_IMAGE_FOLDERS_H
#define MELSEP_PLATFORM_IMAGE_FOLDERS_H

// Reading the folders that a batch searches for images: the system's
// calls, in posix/ or windows/; the search itself is the tool's.

#include <cstdint>

enum class EntryKind : std::uint8_t {
  kFolder,  // a folder itself, not a link to one
  kFile,    // a file, or a link that leads to one
  kOther,   // a link to a folder, a device, a dangling link
};

// Hands `visit` each entry of the folder `path` but "." and "..", in no
// order. 0, or the error of a folder that cannot be read.
int ListFolder(const char* path,
               void (*visit)(const char* name, EntryKind kind, void* context),
               void* context);

// What `path` leads to, following links. 0, or the error.
int KindOfPath(const char* path, EntryKind* kind);

#endif  // MELSEP_PLATFORM_IMAGE_FOLDERS_H
