#ifndef MELSEP_PLATFORM_MEMORY_H
#define MELSEP_PLATFORM_MEMORY_H

// Large working memory, mapped from the system: zero, and costing nothing
// until a page of it is written.

#include <cstddef>
#include <cstring>

// nullptr when the system has no room for it.
void* MapZeroedMemory(std::size_t bytes);
// Gives back what MapZeroedMemory gave, all of it.
void UnmapMemory(void* region, std::size_t bytes);
// `region` (`bytes` long, as MapZeroedMemory or this gave it, or nullptr
// and 0) made `larger` bytes long, its bytes kept and the rest zero,
// perhaps moved; nullptr, the region as it was, when there is no room.
// Where the system can, the pages move without a copy, so that growing
// never holds a region twice.
void* GrowMemory(void* region, std::size_t bytes, std::size_t larger);

// GrowMemory where the system cannot move pages: a larger region, the
// bytes copied into it, the old one given back.
inline void* CopyToLargerMemory(void* region, std::size_t bytes,
                                std::size_t larger) {
  void* grown = MapZeroedMemory(larger);
  if (grown != nullptr && region != nullptr) {
    std::memcpy(grown, region, bytes);
    UnmapMemory(region, bytes);
  }
  return grown;
}

// Makes room for `count` items in the mapped array `*items` of `*room`,
// twice as many as before each time it grows: false, the array as it
// was, when the system has no more.
template <class T>
bool RoomFor(T** items, std::size_t* room, std::size_t count) {
  if (count <= *room) {
    return true;
  }
  std::size_t larger =
      *room != 0 ? *room : (std::size_t{64} << 10U) / sizeof(T);
  while (larger < count) {
    larger *= 2;
  }
  void* grown = GrowMemory(*items, *room * sizeof(T), larger * sizeof(T));
  if (grown == nullptr) {
    return false;
  }
  *items = static_cast<T*>(grown);
  *room = larger;
  return true;
}

// Bytes appended in mapped memory, grown twice as large as they fill, given
// back by Release (or the destructor). Zero is empty: it is held in static or
// mapped memory, where a constructor's stores would cost a page at every start.
class GrowingBytes {
 public:
  GrowingBytes() = default;
  ~GrowingBytes() { Release(); }
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;

  // False, the bytes as they were, when the system has no more room.
  bool Append(const void* data, std::size_t length) {
    if (!RoomFor(&bytes, &capacity, used + length)) {
      return false;
    }
    std::memcpy(bytes + used, data, length);
    used += length;
    return true;
  }
  void Clear() { used = 0; }
  void Release() {
    if (bytes != nullptr) {
      UnmapMemory(bytes, capacity);
    }
    bytes = nullptr;
    used = 0;
    capacity = 0;
  }
  const char* Data() const { return bytes != nullptr ? bytes : ""; }
  std::size_t Size() const { return used; }

 private:
  char* bytes;
  std::size_t used;
  std::size_t capacity;
};

#endif  // MELSEP_PLATFORM_MEMORY_H
