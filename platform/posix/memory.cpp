// Also the web's: Emscripten maps anonymous memory as POSIX does.
#include "memory.h"

#include <sys/mman.h>

void* MapZeroedMemory(std::size_t bytes) {
  void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return region == MAP_FAILED ? nullptr : region;
}

void UnmapMemory(void* region, std::size_t bytes) { munmap(region, bytes); }

void* GrowMemory(void* region, std::size_t bytes, std::size_t larger) {
#if defined(__linux__)
  if (region != nullptr) {
    void* moved = mremap(region, bytes, larger, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
  }
#endif
  return CopyToLargerMemory(region, bytes, larger);
}
