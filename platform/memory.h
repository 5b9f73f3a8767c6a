#ifndef MELSEP_PLATFORM_MEMORY_H
#define MELSEP_PLATFORM_MEMORY_H

// Large working memory, mapped from the system: zero, and costing nothing
// until a page of it is written.

#include <cstddef>

// nullptr when the system has no room for it.
void* MapZeroedMemory(std::size_t bytes);
// Gives back what MapZeroedMemory gave, all of it.
void UnmapMemory(void* region, std::size_t bytes);

#endif  // MELSEP_PLATFORM_MEMORY_H
