#include "sums/file_sums.h"

#include <array>
#include <atomic>
#include <cstring>

// x86-64's SHA extensions take SHA-1 and SHA-256 a block in a few dozen
// instructions, where the portable code takes several hundred; where the
// processor lacks them, or on any other, the portable code runs.
#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define MELSEP_SHA_INSTRUCTIONS 1
#endif

// Rounds unrolled where speed is worth the code; the page, whose core is
// downloaded, keeps the loops.
#define MELSEP_PRAGMA(text) _Pragma(#text)
#ifdef __EMSCRIPTEN__
#define MELSEP_UNROLL(count)
#else
#define MELSEP_UNROLL(count) MELSEP_PRAGMA(GCC unroll count)
#endif

namespace {

// The hashes' words, in the byte order each hash reads and writes them:
// MD5's little-endian, SHA's big-endian, whatever the host's.
std::uint32_t LoadLittle(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) |
         static_cast<std::uint32_t>(p[1]) << 8U |
         static_cast<std::uint32_t>(p[2]) << 16U |
         static_cast<std::uint32_t>(p[3]) << 24U;
}
std::uint32_t LoadBig(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24U |
         static_cast<std::uint32_t>(p[1]) << 16U |
         static_cast<std::uint32_t>(p[2]) << 8U |
         static_cast<std::uint32_t>(p[3]);
}
void StoreLittle(std::uint32_t value, unsigned char* p) {
  for (int k = 0; k < 4; ++k) {
    p[k] = static_cast<unsigned char>(value >> (8 * k));
  }
}
void StoreBig(std::uint32_t value, unsigned char* p) {
  for (int k = 0; k < 4; ++k) {
    p[k] = static_cast<unsigned char>(value >> (24 - 8 * k));
  }
}

constexpr std::uint32_t Rotl(std::uint32_t x, unsigned n) {
  return (x << n) | (x >> (32U - n));
}
constexpr std::uint32_t Rotr(std::uint32_t x, unsigned n) {
  return (x >> n) | (x << (32U - n));
}

// CRC-32 of zip (reflected 0xEDB88320), eight bytes a step: table k gives
// a byte's effect k bytes further on. Made at the first use, not held in
// the program, where its 8 KB would be bytes to load (the page's among
// them) for a run that asks for no sum.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1U) : c >> 1U;
    }
    tables[0][n] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t n = 0; n < 256; ++n) {
      const std::uint32_t before = tables[k - 1][n];
      tables[k][n] = (before >> 8U) ^ tables[0][before & 0xFFU];
    }
  }
  return tables;
}
// Made by the first thread that asks, the others waiting for it: a
// function-local static would do it with a guard, which needs the C++
// runtime.
CrcTables crcTables;
std::atomic<int> crcState{0};  // 0 unmade, 1 being made, 2 made

const CrcTables& Crc() {
  if (crcState.load(std::memory_order_acquire) != 2) {
    int unmade = 0;
    if (crcState.compare_exchange_strong(unmade, 1,
                                         std::memory_order_acq_rel)) {
      crcTables = MakeCrcTables();
      crcState.store(2, std::memory_order_release);
    }
    while (crcState.load(std::memory_order_acquire) != 2) {
    }
  }
  return crcTables;
}

std::uint32_t AddCrc(std::uint32_t crc, const unsigned char* p,
                     std::size_t length) {
  const CrcTables& kCrc = Crc();
  for (; length >= 8; p += 8, length -= 8) {
    const std::uint32_t low = crc ^ LoadLittle(p);
    const std::uint32_t high = LoadLittle(p + 4);
    crc = kCrc[7][low & 0xFFU] ^ kCrc[6][(low >> 8U) & 0xFFU] ^
          kCrc[5][(low >> 16U) & 0xFFU] ^ kCrc[4][low >> 24U] ^
          kCrc[3][high & 0xFFU] ^ kCrc[2][(high >> 8U) & 0xFFU] ^
          kCrc[1][(high >> 16U) & 0xFFU] ^ kCrc[0][high >> 24U];
  }
  for (; length > 0; ++p, --length) {
    crc = kCrc[0][(crc ^ *p) & 0xFFU] ^ (crc >> 8U);
  }
  return crc;
}

using BlockHash = Summer::BlockHash;

// RFC 1321.
void Md5Block(std::uint32_t* h, const unsigned char* block) {
  static constexpr std::uint32_t kRounds[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
      0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
      0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
      0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
      0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
      0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
      0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
      0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static constexpr unsigned kShift[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  std::uint32_t m[16];
  for (int k = 0; k < 16; ++k) {
    m[k] = LoadLittle(block + 4 * static_cast<std::size_t>(k));
  }
  std::uint32_t a = h[0];
  std::uint32_t b = h[1];
  std::uint32_t c = h[2];
  std::uint32_t d = h[3];
  // Each round's function, its words in their order, a step at a time.
  const auto step = [&](std::uint32_t f, unsigned i, unsigned g) {
    const std::uint32_t next = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kRounds[i] + m[g], kShift[i / 16][i % 4]);
    a = next;
  };
  MELSEP_UNROLL(16)
  for (unsigned i = 0; i < 16; ++i) {
    step((b & c) | (~b & d), i, i);
  }
  MELSEP_UNROLL(16)
  for (unsigned i = 16; i < 32; ++i) {
    step((d & b) | (~d & c), i, (5 * i + 1) % 16);
  }
  MELSEP_UNROLL(16)
  for (unsigned i = 32; i < 48; ++i) {
    step(b ^ c ^ d, i, (3 * i + 5) % 16);
  }
  MELSEP_UNROLL(16)
  for (unsigned i = 48; i < 64; ++i) {
    step(c ^ (b | ~d), i, (7 * i) % 16);
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

// FIPS 180-4, 6.1.
void Sha1Block(std::uint32_t* h, const unsigned char* block) {
  std::uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = LoadBig(block + 4 * static_cast<std::size_t>(t));
  }
  for (int t = 16; t < 80; ++t) {
    w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  }
  std::uint32_t a = h[0];
  std::uint32_t b = h[1];
  std::uint32_t c = h[2];
  std::uint32_t d = h[3];
  std::uint32_t e = h[4];
  // Each round's function and constant, a step at a time.
  const auto step = [&](std::uint32_t f, std::uint32_t k, int t) {
    const std::uint32_t next = Rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = next;
  };
  MELSEP_UNROLL(20)
  for (int t = 0; t < 20; ++t) {
    step((b & c) | (~b & d), 0x5A827999U, t);
  }
  MELSEP_UNROLL(20)
  for (int t = 20; t < 40; ++t) {
    step(b ^ c ^ d, 0x6ED9EBA1U, t);
  }
  MELSEP_UNROLL(20)
  for (int t = 40; t < 60; ++t) {
    step((b & c) | (b & d) | (c & d), 0x8F1BBCDCU, t);
  }
  MELSEP_UNROLL(20)
  for (int t = 60; t < 80; ++t) {
    step(b ^ c ^ d, 0xCA62C1D6U, t);
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// FIPS 180-4, 4.2.2: SHA-256's round constants.
constexpr std::uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// FIPS 180-4, 6.2.
void Sha256Block(std::uint32_t* h, const unsigned char* block) {
  std::uint32_t w[64];
  for (int t = 0; t < 16; ++t) {
    w[t] = LoadBig(block + 4 * static_cast<std::size_t>(t));
  }
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 =
        Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3U);
    const std::uint32_t s1 =
        Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10U);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t v[8];
  std::memcpy(v, h, sizeof v);
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t e = v[4];
    const std::uint32_t a = v[0];
    const std::uint32_t t1 = v[7] + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) +
                             ((e & v[5]) ^ (~e & v[6])) + kSha256Rounds[t] +
                             w[t];
    const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) +
                             ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
    v[7] = v[6];
    v[6] = v[5];
    v[5] = e;
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = a;
    v[0] = t1 + t2;
  }
  for (int k = 0; k < 8; ++k) {
    h[k] += v[k];
  }
}

#ifdef MELSEP_SHA_INSTRUCTIONS

// The byte swap of each 32-bit word, and of a whole 16 bytes.
#define MELSEP_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// FIPS 180-4, 6.2, four rounds an instruction pair: the state as the
// instructions keep it (ABEF, CDGH), the schedule in four registers.
MELSEP_SHA_TARGET void Sha256BlockNi(std::uint32_t* h,
                                     const unsigned char* block) {
  const __m128i swap =
      _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  const __m128i abefBefore = abef;
  const __m128i cdghBefore = cdgh;
  __m128i w[4];
  for (int k = 0; k < 4; ++k) {
    w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                block + 16 * static_cast<std::size_t>(k))),
                            swap);
  }
  MELSEP_UNROLL(16)
  for (int g = 0; g < 16; ++g) {
    __m128i& now = w[g % 4];
    __m128i& next = w[(g + 1) % 4];
    __m128i& last = w[(g + 3) % 4];
    __m128i rounds = _mm_add_epi32(
        now, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                 kSha256Rounds + 4 * static_cast<std::size_t>(g))));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, rounds);
    if (g >= 3 && g < 15) {
      next = _mm_sha256msg2_epu32(
          _mm_add_epi32(next, _mm_alignr_epi8(now, last, 4)), now);
    }
    rounds = _mm_shuffle_epi32(rounds, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, rounds);
    if (g >= 1 && g < 13) {
      last = _mm_sha256msg1_epu32(last, now);
    }
  }
  abef = _mm_add_epi32(abef, abefBefore);
  cdgh = _mm_add_epi32(cdgh, cdghBefore);
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), hgfe);
}

// FIPS 180-4, 6.1, four rounds an instruction: A to D in one register, E
// in the top lane of another, the schedule in four.
MELSEP_SHA_TARGET void Sha1BlockNi(std::uint32_t* h,
                                   const unsigned char* block) {
  const __m128i swap =
      _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e[2] = {_mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0),
                  _mm_setzero_si128()};
  const __m128i abcdBefore = abcd;
  const __m128i eBefore = e[0];
  __m128i w[4];
  for (int k = 0; k < 4; ++k) {
    w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                block + 16 * static_cast<std::size_t>(k))),
                            swap);
  }
  e[0] = _mm_add_epi32(e[0], w[0]);
  e[1] = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e[0], 0);
  MELSEP_UNROLL(20)
  for (int g = 1; g < 20; ++g) {
    __m128i& now = w[g % 4];
    __m128i& mine = e[g % 2];
    mine = _mm_sha1nexte_epu32(mine, now);
    e[(g + 1) % 2] = abcd;
    if (g >= 3 && g <= 18) {
      __m128i& next = w[(g + 1) % 4];
      next = _mm_sha1msg2_epu32(next, now);
    }
    switch (g / 5) {  // the round function, an immediate
      case 0:
        abcd = _mm_sha1rnds4_epu32(abcd, mine, 0);
        break;
      case 1:
        abcd = _mm_sha1rnds4_epu32(abcd, mine, 1);
        break;
      case 2:
        abcd = _mm_sha1rnds4_epu32(abcd, mine, 2);
        break;
      default:
        abcd = _mm_sha1rnds4_epu32(abcd, mine, 3);
        break;
    }
    if (g <= 16) {
      __m128i& last = w[(g + 3) % 4];
      last = _mm_sha1msg1_epu32(last, now);
    }
    if (g >= 2 && g <= 17) {
      __m128i& after = w[(g + 2) % 4];
      after = _mm_xor_si128(after, now);
    }
  }
  e[0] = _mm_sha1nexte_epu32(e[0], eBefore);
  abcd = _mm_add_epi32(abcd, abcdBefore);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h),
                   _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e[0], 3));
}

// Asked once: under a hypervisor, cpuid is a trip out of the machine.
bool AskMachineForSha() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSSE3) == 0 ||
      (c & bit_SSE4_1) == 0) {
    return false;
  }
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_SHA) != 0;
}

std::atomic<int> machineSha{0};  // 0 not asked, 1 no, 2 yes

bool MachineHasSha() {
  int known = machineSha.load(std::memory_order_relaxed);
  if (known == 0) {
    known = AskMachineForSha() ? 2 : 1;
    machineSha.store(known, std::memory_order_relaxed);
  }
  return known == 2;
}

#endif  // MELSEP_SHA_INSTRUCTIONS

std::atomic<bool> shaInstructions{true};

using BlockFunction = void (*)(std::uint32_t*, const unsigned char*);

// The block functions of SHA-1 and SHA-256 this machine runs best.
struct ShaBlocks {
  BlockFunction sha1;
  BlockFunction sha256;
};
ShaBlocks ChooseShaBlocks() {
#ifdef MELSEP_SHA_INSTRUCTIONS
  if (shaInstructions.load(std::memory_order_relaxed) && MachineHasSha()) {
    return {Sha1BlockNi, Sha256BlockNi};
  }
#endif
  return {Sha1Block, Sha256Block};
}

void AddBlocks(BlockHash& hash, BlockFunction compress,
               const unsigned char* data, std::size_t length) {
  hash.length += length;
  if (hash.used > 0) {
    const std::size_t take = length < 64 - hash.used ? length : 64 - hash.used;
    std::memcpy(hash.block + hash.used, data, take);
    hash.used += take;
    data += take;
    length -= take;
    if (hash.used < 64) {
      return;
    }
    compress(hash.state, hash.block);
    hash.used = 0;
  }
  for (; length >= 64; data += 64, length -= 64) {
    compress(hash.state, data);
  }
  std::memcpy(hash.block, data, length);
  hash.used = length;
}

// The padding all three share: 0x80, zeros, the length in bits in the
// last eight bytes, in the hash's byte order.
void FinishBlocks(BlockHash& hash, BlockFunction compress, bool bigEndian) {
  const std::uint64_t bits = hash.length * 8U;
  hash.block[hash.used++] = 0x80;
  if (hash.used > 56) {
    std::memset(hash.block + hash.used, 0, 64 - hash.used);
    compress(hash.state, hash.block);
    hash.used = 0;
  }
  std::memset(hash.block + hash.used, 0, 56 - hash.used);
  for (int k = 0; k < 8; ++k) {
    const int shift = bigEndian ? 56 - 8 * k : 8 * k;
    hash.block[56 + k] = static_cast<unsigned char>(bits >> shift);
  }
  compress(hash.state, hash.block);
}

BlockHash StartBlocks(const std::uint32_t* initial, std::size_t words) {
  BlockHash hash{};
  std::memcpy(hash.state, initial, words * sizeof *initial);
  return hash;
}

constexpr std::uint32_t kMd5Start[4] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                        0x10325476};
constexpr std::uint32_t kSha1Start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
                                         0x10325476, 0xC3D2E1F0};
constexpr std::uint32_t kSha256Start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                           0xa54ff53a, 0x510e527f, 0x9b05688c,
                                           0x1f83d9ab, 0x5be0cd19};

char* PutHex(const unsigned char* bytes, std::size_t count, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t k = 0; k < count; ++k) {
    out[2 * k] = kDigits[bytes[k] >> 4U];
    out[2 * k + 1] = kDigits[bytes[k] & 0xFU];
  }
  out[2 * count] = '\0';
  return out;
}

}  // namespace

void UseShaInstructions(bool use) {
  shaInstructions.store(use, std::memory_order_relaxed);
}

Summer::Summer(unsigned chosen) : kinds(chosen) {
  const ShaBlocks blocks = (kinds & (kSha1 | kSha256)) != 0
                               ? ChooseShaBlocks()
                               : ShaBlocks{Sha1Block, Sha256Block};
  sha1Block = blocks.sha1;
  sha256Block = blocks.sha256;
  if ((kinds & kMd5) != 0) {
    md5 = StartBlocks(kMd5Start, 4);
  }
  if ((kinds & kSha1) != 0) {
    sha1 = StartBlocks(kSha1Start, 5);
  }
  if ((kinds & kSha256) != 0) {
    sha256 = StartBlocks(kSha256Start, 8);
  }
}

void Summer::Add(const unsigned char* data, std::size_t length) {
  size += length;
  if ((kinds & kCrc32) != 0) {
    crc = AddCrc(crc, data, length);
  }
  if ((kinds & kMd5) != 0) {
    AddBlocks(md5, Md5Block, data, length);
  }
  if ((kinds & kSha1) != 0) {
    AddBlocks(sha1, sha1Block, data, length);
  }
  if ((kinds & kSha256) != 0) {
    AddBlocks(sha256, sha256Block, data, length);
  }
}

FileSums Summer::Finish() {
  FileSums sums{};
  sums.kinds = kinds;
  sums.size = size;
  sums.crc32 = crc ^ 0xFFFFFFFFU;
  if ((kinds & kMd5) != 0) {
    FinishBlocks(md5, Md5Block, false);
    for (int k = 0; k < 4; ++k) {
      StoreLittle(md5.state[k], sums.md5 + 4 * static_cast<std::size_t>(k));
    }
  }
  if ((kinds & kSha1) != 0) {
    FinishBlocks(sha1, sha1Block, true);
    for (int k = 0; k < 5; ++k) {
      StoreBig(sha1.state[k], sums.sha1 + 4 * static_cast<std::size_t>(k));
    }
  }
  if ((kinds & kSha256) != 0) {
    FinishBlocks(sha256, sha256Block, true);
    for (int k = 0; k < 8; ++k) {
      StoreBig(sha256.state[k], sums.sha256 + 4 * static_cast<std::size_t>(k));
    }
  }
  return sums;
}

FileSums SumBytes(const unsigned char* data, std::size_t length,
                  unsigned kinds) {
  Summer summer(kinds);
  summer.Add(data, length);
  return summer.Finish();
}

const char* FileSums::Hex(SumKind kind, char* out) const {
  switch (kind) {
    case kCrc32: {
      unsigned char bytes[4];
      StoreBig(crc32, bytes);
      return PutHex(bytes, sizeof bytes, out);
    }
    case kMd5:
      return PutHex(md5, sizeof md5, out);
    case kSha1:
      return PutHex(sha1, sizeof sha1, out);
    default:
      return PutHex(sha256, sizeof sha256, out);
  }
}

const char* SumName(SumKind kind) {
  switch (kind) {
    case kCrc32:
      return "crc32";
    case kMd5:
      return "md5";
    case kSha1:
      return "sha1";
    default:
      return "sha256";
  }
}

unsigned ManifestKind(const char* name) {
  for (const SumKind kind : {kMd5, kSha1, kSha256}) {
    if (std::strcmp(name, SumName(kind)) == 0) {
      return kind;
    }
  }
  return 0;
}
