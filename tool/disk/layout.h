#ifndef MELSEP_TOOL_DISK_LAYOUT_H
#define MELSEP_TOOL_DISK_LAYOUT_H

// The one layout melsep cuts, and every bound that follows from it: two
// sides, five 1024-byte sectors numbered 1 to 5 on each track side. Each
// run reads consecutive sectors, across sides and cylinders, from its
// start into the disk's music area (disk_cut.h):
//
//   track   C   H  R   bytes    lands at
//       3   1   1  1   0x1C00   0x0000   the driver, kept apart
//      35  17   1  2   0x2800   0x0000   music 1 ┐
//      58  29   0  3   0x0200   0x2800   music 2 ├ the music area,
//      68  34   0  4   0x0600   0x2A00   music 3 ┘ 0x0000 to 0x3000
//
// Music records are chains of 128-byte blocks in the music area. Their
// scan looks for first blocks in the first 0x5000 bytes of a 0x64000-byte
// work buffer, but nothing lies past the area, and zero bytes start no
// record and end any chain: one block past it finds all there is, and
// the work buffer is that much of it.

#include <cstddef>
#include <cstdint>

// The most disks of a file that are read, each into a folder of its own.
constexpr int kMostDisks = 64;

constexpr int kFirstSector = 1;
constexpr int kLastSector = 5;
constexpr int kSizeCode = 3;  // every run's sectors: 128 << 3 bytes
constexpr int kSectorBytes = 128 << kSizeCode;

// Where a piece of the layout lies: start track and sector ID, length, and
// where the run lands in the music area.
struct SectorRun {
  const char* label;  // as listings and warnings name it
  int track;
  int c;
  int h;
  int r;
  int length;
  int bufferOffset;
};

// The files a cut writes: the driver's, then MUS00, MUS01, ...: the
// prefix and two digits.
constexpr char kDriverName[] = "DRIVER";
constexpr char kMusicPrefix[] = "MUS";
constexpr std::size_t kMusicNameLength = sizeof kMusicPrefix - 1 + 2;
// With -d all, each disk's files go into a folder of this and its number,
// from 1.
constexpr char kDiskFolderPrefix[] = "disk";

constexpr SectorRun kDriverRun = {"driver", 3, 1, 1, 1, 0x1C00, 0};
constexpr SectorRun kMusicRuns[] = {
    {"music 1", 35, 17, 1, 2, 0x2800, 0},
    {"music 2", 58, 29, 0, 3, 0x200, 0x2800},
    {"music 3", 68, 34, 0, 4, 0x600, 0x2A00},
};
constexpr int kRunCount = 4;  // the driver, three music pieces
// The runs in the order a cut reads them.
constexpr const SectorRun* kRuns[kRunCount] = {&kDriverRun, &kMusicRuns[0],
                                               &kMusicRuns[1], &kMusicRuns[2]};

// The sectors a run reads, a short last one included.
constexpr int SectorsOf(const SectorRun& run) {
  return (run.length + kSectorBytes - 1) / kSectorBytes;
}
constexpr int kMostSectors = SectorsOf(kDriverRun) + SectorsOf(kMusicRuns[0]) +
                             SectorsOf(kMusicRuns[1]) +
                             SectorsOf(kMusicRuns[2]);  // 7 + 10 + 1 + 2

constexpr std::size_t kMusicAreaBytes = 0x3000;
static_assert(kDriverRun.length <= static_cast<int>(kMusicAreaBytes) &&
                  kMusicRuns[2].bufferOffset + kMusicRuns[2].length ==
                      static_cast<int>(kMusicAreaBytes),
              "the runs land in the music area");

constexpr std::size_t kMusicBlock = 128;
// A record's first block has a 16-bit lead word from 1 to this.
constexpr std::int32_t kMaxLeadWord = 0x7FFF;
constexpr std::size_t kScanLimit = 0x5000;
constexpr std::size_t kScannedBytes = kMusicAreaBytes + kMusicBlock;

// The most records `size` bytes of the buffer can hold: one per scanned
// block position.
constexpr std::size_t MusicRecordCapacity(std::size_t size) {
  return (size < kScanLimit ? size : kScanLimit) / kMusicBlock;
}
// What one disk's cut can hold: 97 records, MUS00 to MUS96, two digits
// each, and the driver.
constexpr std::size_t kMostRecords = MusicRecordCapacity(kScannedBytes);
constexpr std::size_t kMostFiles = 1 + kMostRecords;
static_assert(kMostRecords - 1 <= 99, "music names have two digits");

#endif  // MELSEP_TOOL_DISK_LAYOUT_H
