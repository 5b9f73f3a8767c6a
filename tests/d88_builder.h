#ifndef MELSEP_TESTS_D88_BUILDER_H
#define MELSEP_TESTS_D88_BUILDER_H

// The one place that lays out D88 bytes for the tests, the fuzz corpus and
// the sample image. A description says what each disk holds; the optional
// fields let a fixture lie about counts, sizes and offsets.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "disk/layout.h"

namespace d88 {

using Bytes = std::vector<std::uint8_t>;

struct Sector {
  std::uint8_t c = 0, h = 0, r = 1, n = 3;
  // What the drive reported at the dump: 0x40 single density, 0x10 the
  // deleted-data mark, a status such as 0xB0 (data CRC error).
  std::uint8_t density = 0, deleted = 0, status = 0;
  Bytes data;
  std::optional<std::uint16_t> count;     // default: records in the track
  std::optional<std::uint16_t> dataSize;  // default: data.size()
};

struct Track {
  std::vector<Sector> sectors;
};

struct Disk {
  std::string name;  // up to 16 bytes are written
  std::uint8_t mediaType = 0;
  std::uint8_t protection = 0;             // 0x10: write-protected
  std::map<int, Track> tracks;             // by index in the track offset table
  std::optional<std::uint32_t> sizeField;  // default: the true size
  std::map<int, std::uint32_t> offsetOverrides;  // raw table entries
};

Bytes BuildDisk(const Disk& disk);
Bytes BuildImage(const std::vector<Disk>& disks);

// Writes `bytes` to the file at `path`, replacing it; false on failure.
bool WriteBytes(const std::string& path, const Bytes& bytes);

void PutLE16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void PutLE32(Bytes& bytes, std::size_t offset, std::uint32_t value);

// Offsets within a built disk, for fixtures that corrupt one field.
constexpr std::size_t kHeaderSize = 0x2B0;
constexpr std::size_t kProtectionOffset = 0x1A;
constexpr std::size_t kMediaTypeOffset = 0x1B;
constexpr std::size_t kSizeFieldOffset = 0x1C;
constexpr std::size_t TrackTableEntry(int track) {
  return 0x20 + 4 * static_cast<std::size_t>(track);
}
constexpr std::size_t kRecordHeaderSize = 16;

// --- The tool's layout: two sides, sectors 1..5 of 1024 bytes. ---
constexpr int kLayoutSectorSize = 1024;
constexpr int kLayoutSectorsPerSide = 5;
constexpr int kLayoutTracks = 80;

// Every track 0..tracks-1 holds C = track / 2, H = track % 2, R = 1..5,
// zero-filled. With `shuffled`, most tracks store their sectors out of order.
Disk LayoutDisk(int tracks = kLayoutTracks, bool shuffled = true);

// Writes bytes across consecutive sectors from (track, r), stepping to the
// next side after sector 5, as the tool's sector runs read them.
void PutRun(Disk& disk, int track, int r, const Bytes& bytes);

// Puts `records` empty records with another R (0xEE) ahead of the track's
// sectors; every sector read then walks past them.
void PadTrack(Disk& disk, int track, int records);

// The tool's plan (layout.h): the 7168-byte driver and the 12288-byte
// music area.
constexpr int kDriverSize = kDriverRun.length;
constexpr int kMusicAreaSize = static_cast<int>(kMusicAreaBytes);
void PutDriver(Disk& disk, const Bytes& driver);
void PutMusicArea(Disk& disk, const Bytes& area);

// A music record of `blocks` 128-byte blocks: the lead word first, a
// non-zero continuation byte at the end of every block but the last, and
// the rest filled from `seed`.
constexpr int kBlockSize = static_cast<int>(kMusicBlock);
Bytes MusicRecord(int blocks, std::uint16_t leadWord, std::uint8_t seed);

// The sector `r` of a track, which must hold it.
Sector& SectorOf(Disk& disk, int track, int r);

// Deterministic filler bytes, so that fixtures differ where it matters.
Bytes Pattern(std::size_t length, std::uint8_t seed);

// The sample image: a layout disk with a driver and music records of one,
// two and many blocks, records across the music pieces' joins, gaps whose
// lead words are 0 and >= 0x8000, and a last record that runs past the
// loaded area. `records` are the bytes each MUSnn file must hold.
struct Sample {
  Disk disk;
  Bytes image;
  Bytes driver;
  std::vector<Bytes> records;
};
Sample SampleImage();

// Another image of the layout, with another driver and four records of
// two blocks: an earlier cut that the sample's cut replaces in part.
Sample SmallerSample();

// A layout disk whose music area holds `records` one-block records back to
// back from its first block (at most 96, one per loaded block).
Sample RecordsSample(int records);

// The sample with what a dump marks as doubtful on the tracks the tool
// reads: a data CRC error, an ID CRC error, a deleted-data mark, a single
// density sector, a duplicate ID and an odd size field. The outputs are
// those of the sample.
Sample DoubtfulSample();

// The sample with 65,530 empty records of other IDs ahead of the real
// sectors on every track the tool reads: each sector read walks about a
// megabyte of headers. The outputs are those of the sample.
Sample WorstCaseSample();

}  // namespace d88

#endif  // MELSEP_TESTS_D88_BUILDER_H
