#include "memory.h"

#include "windows/win32.h"

void* MapZeroedMemory(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapMemory(void* region, std::size_t /*bytes*/) {
  // MEM_RELEASE fails unless the size is 0.
  VirtualFree(region, 0, MEM_RELEASE);
}

void* GrowMemory(void* region, std::size_t bytes, std::size_t larger) {
  return CopyToLargerMemory(region, bytes, larger);
}
