#ifndef MELSEP_TOOL_SUMS_FILE_SUMS_H
#define MELSEP_TOOL_SUMS_FILE_SUMS_H

// The checksums a catalogue gives of each file: CRC-32 (zip's), MD5,
// SHA-1 and SHA-256, over bytes handed over in pieces. Written here, not
// taken from a library, because the tool allocates nothing and must build
// alike for every system it runs on; each is checked against the
// published vectors and against Python's over the fuzz corpus.

#include <cstddef>
#include <cstdint>

// Which sums to work out, as bits; the work is only for those asked.
enum SumKind : unsigned {
  kCrc32 = 1U,
  kMd5 = 2U,
  kSha1 = 4U,
  kSha256 = 8U,
  kEverySum = 15U,
};

// The sums of one run of bytes, each in the byte order its standard
// prints it in.
struct FileSums {
  unsigned kinds;  // those worked out
  std::uint64_t size;
  std::uint32_t crc32;
  unsigned char md5[16];
  unsigned char sha1[20];
  unsigned char sha256[32];

  // The sum of `kind` in lowercase hex, as the tools print it: at most 64
  // digits and a terminator.
  static constexpr std::size_t kHexCapacity = 65;
  const char* Hex(SumKind kind, char* out) const;
};

// Sums bytes handed over piece by piece: Add, then Finish, once.
class Summer {
 public:
  explicit Summer(unsigned chosen);
  void Add(const unsigned char* data, std::size_t length);
  FileSums Finish();

  // One of the three hashes of 64-byte blocks, as it stands between
  // blocks. Public for the tests of its block function.
  struct BlockHash {
    std::uint32_t state[8];
    unsigned char block[64];
    std::size_t used;  // of `block`
    std::uint64_t length;
  };

 private:
  using BlockFunction = void (*)(std::uint32_t*, const unsigned char*);
  unsigned kinds;
  BlockFunction sha1Block;  // the machine's instructions, where it has them
  BlockFunction sha256Block;
  std::uint64_t size = 0;
  std::uint32_t crc = 0xFFFFFFFFU;
  BlockHash md5{};
  BlockHash sha1{};
  BlockHash sha256{};
};

// The sums of `length` bytes at `data`.
FileSums SumBytes(const unsigned char* data, std::size_t length,
                  unsigned kinds);

// Whether SHA-1 and SHA-256 may use the processor's own instructions
// (from then on; they do by default): for the tests of the portable code.
void UseShaInstructions(bool use);

// The name of a sum as --sums and the JSON give it ("sha256"), and the
// kind a name gives; 0 for a name that is none of md5, sha1 and sha256.
const char* SumName(SumKind kind);
unsigned ManifestKind(const char* name);

#endif  // MELSEP_TOOL_SUMS_FILE_SUMS_H
