// The four sums against their published vectors: RFC 1321's test suite,
// FIPS 180-4's examples, CRC-32's check value. Python's over the fuzz
// corpus are in check_json.py.
#include "sums/file_sums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Vector {
  const char* name;
  std::string input;
  SumKind kind;
  const char* hex;
};

void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

std::string Hex(const FileSums& sums, SumKind kind) {
  char out[FileSums::kHexCapacity];
  return sums.Hex(kind, out);
}

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";
const std::string kTwoBlocks =
    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kDigits80 =
    "1234567890123456789012345678901234567890123456789012345678901234567890"
    "1234567890";

class PublishedVector : public testing::TestWithParam<Vector> {};

// By the processor's SHA instructions where it has them, and by the
// portable code, which the other systems run.
TEST_P(PublishedVector, IsMet) {
  const Vector& v = GetParam();
  const auto* bytes = reinterpret_cast<const unsigned char*>(v.input.data());
  for (const bool instructions : {true, false}) {
    UseShaInstructions(instructions);
    EXPECT_EQ(Hex(SumBytes(bytes, v.input.size(), v.kind), v.kind), v.hex)
        << (instructions ? "" : "portable");
    // Handed over a byte at a time, the blocks straddle every boundary.
    Summer summer(v.kind);
    for (std::size_t k = 0; k < v.input.size(); ++k) {
      summer.Add(bytes + k, 1);
    }
    EXPECT_EQ(Hex(summer.Finish(), v.kind), v.hex)
        << (instructions ? "" : "portable");
  }
  UseShaInstructions(true);
}

INSTANTIATE_TEST_SUITE_P(
    Sums, PublishedVector,
    testing::Values(
        Vector{"CrcCheckValue", "123456789", kCrc32, "cbf43926"},
        Vector{"CrcOfNothing", "", kCrc32, "00000000"},
        Vector{"Md5OfNothing", "", kMd5, "d41d8cd98f00b204e9800998ecf8427e"},
        Vector{"Md5OfA", "a", kMd5, "0cc175b9c0f1b6a831c399e269772661"},
        Vector{"Md5OfAbc", "abc", kMd5, "900150983cd24fb0d6963f7d28e17f72"},
        Vector{"Md5OfMessageDigest", "message digest", kMd5,
               "f96b697d7cb7938d525a2f31aaf161d0"},
        Vector{"Md5OfAlphabet", kAlphabet, kMd5,
               "c3fcd3d76192e4007dfb496cca67e13b"},
        Vector{"Md5OfEightyDigits", kDigits80, kMd5,
               "57edf4a22be3c955ac49da2e2107b67a"},
        Vector{"Sha1OfAbc", "abc", kSha1,
               "a9993e364706816aba3e25717850c26c9cd0d89d"},
        Vector{"Sha1OfTwoBlocks", kTwoBlocks, kSha1,
               "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        Vector{"Sha1OfAMillionA", std::string(1000000, 'a'), kSha1,
               "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        Vector{
            "Sha256OfNothing", "", kSha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{
            "Sha256OfAbc", "abc", kSha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{
            "Sha256OfTwoBlocks", kTwoBlocks, kSha256,
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"Sha256OfAMillionA", std::string(1000000, 'a'), kSha256,
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd"
               "0"}),
    [](const testing::TestParamInfo<Vector>& p) { return p.param.name; });

// The lengths where padding moves to a block of its own (55, 56, 64),
// every sum at once, pieces of uneven sizes against the bytes whole.
TEST(Summer, GivesTheSameSumsInPiecesAsWhole) {
  std::vector<unsigned char> bytes(200);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    bytes[k] = static_cast<unsigned char>(k * 37 + 11);
  }
  const std::size_t lengths[] = {55, 56, 63, 64, 65, 119, 120, 200};
  for (const std::size_t length : lengths) {
    const FileSums whole = SumBytes(bytes.data(), length, kEverySum);
    Summer summer(kEverySum);
    for (std::size_t at = 0, piece = 1; at < length;
         piece = piece * 3 % 70 + 1) {
      const std::size_t take = std::min(piece, length - at);
      summer.Add(bytes.data() + at, take);
      at += take;
    }
    const FileSums pieces = summer.Finish();
    for (const SumKind kind : {kCrc32, kMd5, kSha1, kSha256}) {
      EXPECT_EQ(Hex(pieces, kind), Hex(whole, kind))
          << SumName(kind) << " of " << length << " bytes";
    }
    EXPECT_EQ(pieces.size, length);
  }
}

TEST(ManifestKind, NamesOnlyTheThreeTheToolsCheck) {
  EXPECT_EQ(ManifestKind("md5"), kMd5);
  EXPECT_EQ(ManifestKind("sha1"), kSha1);
  EXPECT_EQ(ManifestKind("sha256"), kSha256);
  for (const char* other : {"crc32", "SHA256", "sha", "", "sha2566"}) {
    EXPECT_EQ(ManifestKind(other), 0U) << other;
  }
}

}  // namespace
