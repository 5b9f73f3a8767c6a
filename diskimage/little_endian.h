#ifndef MELSEP_DISKIMAGE_LITTLE_ENDIAN_H
#define MELSEP_DISKIMAGE_LITTLE_ENDIAN_H

#include <cstdint>

// Multi-byte numbers on a D88 disk are little-endian. Decoding them byte by
// byte keeps the result independent of the host's byte order and alignment.

inline std::int32_t ReadLE16(const unsigned char* bytes) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) |
                                   static_cast<std::uint32_t>(bytes[1]) << 8U);
}

inline std::int32_t ReadLE32(const unsigned char* bytes) {
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) |
                              static_cast<std::uint32_t>(bytes[1]) << 8U |
                              static_cast<std::uint32_t>(bytes[2]) << 16U |
                              static_cast<std::uint32_t>(bytes[3]) << 24U;
  // Two's-complement reinterpretation without relying on an
  // implementation-defined narrowing conversion.
  if (value <= 0x7FFFFFFFU) {
    return static_cast<std::int32_t>(value);
  }
  return -static_cast<std::int32_t>(~value) - 1;
}

#endif  // MELSEP_DISKIMAGE_LITTLE_ENDIAN_H
