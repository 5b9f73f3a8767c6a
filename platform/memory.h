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

// Bytes appended in mapped memory, mapped anew twice as large as they
// fill, given back by Release (or the destructor). Zero is empty: it is
// held in static or mapped memory, where a constructor's stores would
// cost a page at every start.
class GrowingBytes {
 public:
  GrowingBytes() = default;
  ~GrowingBytes() { Release(); }
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;

  // False, the bytes as they were, when the system has no more room.
  bool Append(const void* data, std::size_t length) {
    if (length > capacity - used && !Grow(used + length)) {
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
  bool Grow(std::size_t wanted) {
    std::size_t room = capacity != 0 ? capacity : kFirstRoom;
    while (room < wanted) {
      room *= 2;
    }
    auto* grown = static_cast<char*>(MapZeroedMemory(room));
    if (grown == nullptr) {
      return false;
    }
    if (bytes != nullptr) {
      std::memcpy(grown, bytes, used);
      UnmapMemory(bytes, capacity);
    }
    bytes = grown;
    capacity = room;
    return true;
  }

  static constexpr std::size_t kFirstRoom = std::size_t{1} << 16U;
  char* bytes;
  std::size_t used;
  std::size_t capacity;
};

#endif  // MELSEP_PLATFORM_MEMORY_H
