#ifndef MELSEP_TOOL_DISK_DISK_CUT_H
#define MELSEP_TOOL_DISK_DISK_CUT_H

// One disk as a cut reads it, a value of its own that every later stage
// is handed: the header fields a listing shows, how each sector run of
// the layout went, the records, and the bytes they lie in. Nothing here
// points into the reader, so telling of a disk never moves it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "d88_image.h"
#include "disk/layout.h"
#include "disk/music_cutter.h"
#include "sums/file_sums.h"

static_assert(sizeof kMusicPrefix == 4, "MusicName spells three letters");

struct PlannedFile {
  char name[24];
  const unsigned char* data;
  std::size_t length;
};

// The disks of a file as they really are. Indexing follows size fields, so
// a size field of 0, or one that points back, makes the same disks come
// round again: a disk whose header lies at or before the one before it is
// a repeat, and so is every disk after it.
struct DiskSummary {
  int distinct;     // the disks before the first repeat
  int repeatAfter;  // the disk (counted from 0) whose size field made it,
                    // or -1 when there is none
  bool zeroSize;    // that size field is 0, rather than pointing back
  bool atLeast;     // indexing stopped with more of the file after
};

// A disk header's fields, as the file holds them.
struct DiskHeader {
  std::int64_t offset;  // of the header, in the file
  char name[D88Image::kNameLength + 1];
  int media;
  std::uint32_t size;  // the size field
  bool writeProtected;
};

// Plain data, zero until read; the small parts first, then the bytes, so
// that a disk whose header alone is read touches one page. Its reports
// point into its own sector records: it is read in place, never copied.
struct DiskCut {
  int disk;  // counted from 0
  DiskHeader header;
  FileSums sums;  // of the disk's bytes, with --image-sums
  D88Image::RunReport reports[kRunCount];
  // Where each run's sectors were found, the reports pointing in here.
  D88Image::SectorRecord sectors[kMostSectors];
  // The tracks read that lie outside the disk's own bytes, once each,
  // and the disk each lies in (-1: none).
  struct Stray {
    std::uint8_t track;
    std::int8_t disk;
  } strays[kMostSectors];
  std::size_t strayCount;
  // The first file is the driver; then one per music record, named
  // MUS00, MUS01, ..., each a span of `area`.
  Span records[kMostRecords];
  std::size_t recordCount;
  // The driver's bytes, kept from the music runs that land on them.
  unsigned char driver[kDriverRun.length];
  // The music area, filled with the driver's bytes before the music runs
  // land on it, and the one block past it where a record's chain ends.
  unsigned char area[kScannedBytes];

  std::size_t FileCount() const { return 1 + recordCount; }
  // Whether any sector of the layout was found on the disk.
  bool FoundAny() const {
    return std::any_of(std::begin(reports), std::end(reports),
                       [](const D88Image::RunReport& report) {
                         return report.sectorCount > 0;
                       });
  }
  // The name of music record `number` (two digits, as layout.h asserts
  // of a cut's records and as a stale name in a folder has): "MUS%02zu",
  // spelled out, so that a plain run needs no formatting code.
  static PlannedFile MusicName(std::size_t number) {
    PlannedFile file{};
    file.name[0] = kMusicPrefix[0];
    file.name[1] = kMusicPrefix[1];
    file.name[2] = kMusicPrefix[2];
    file.name[3] = static_cast<char>('0' + number / 10 % 10);
    file.name[4] = static_cast<char>('0' + number % 10);
    return file;
  }
  // The number of a music file's name as a cut gives it, MUS and two
  // digits, or -1 for any other name.
  static int MusicNumber(const char* name) {
    const bool music =
        name[0] == kMusicPrefix[0] && name[1] == kMusicPrefix[1] &&
        name[2] == kMusicPrefix[2] && name[3] >= '0' && name[3] <= '9' &&
        name[4] >= '0' && name[4] <= '9' && name[5] == '\0';
    return music ? (name[3] - '0') * 10 + (name[4] - '0') : -1;
  }
  // File k in the order a cut writes them.
  PlannedFile File(std::size_t k) const {
    PlannedFile file{};
    if (k == 0) {
      static_assert(sizeof kDriverName <= sizeof file.name, "a name fits");
      std::copy(std::begin(kDriverName), std::end(kDriverName), file.name);
      file.data = driver;
      file.length = sizeof driver;
      return file;
    }
    const std::size_t number = k - 1;
    file = MusicName(number);
    file.data = area + records[number].offset;
    file.length = records[number].length;
    return file;
  }
  // Bytes of a run that no sector delivered.
  int MissingBytes(int run) const {
    return kRuns[run]->length - reports[run].delivered;
  }
};

// An image's disks as a run reads them: which there are, the ones chosen,
// and a value for each, its header read for every distinct disk and the
// rest for those chosen. The first disk's value is held here, zero in a
// static object; the others', in memory mapped the first time an image
// has more than one disk, and kept for the run's next images.
struct ImageDisks {
  DiskSummary summary;
  int first;  // the disks chosen, counted from 0
  int last;
  // With --image-sums: of the whole file, and each distinct disk's.
  bool summed;
  FileSums sums;
  DiskCut* more;  // disks 1 to kMostDisks - 1; nullptr until mapped
  DiskCut one;    // disk 0

  DiskCut& At(int disk) { return disk == 0 ? one : more[disk - 1]; }
  const DiskCut& At(int disk) const { return disk == 0 ? one : more[disk - 1]; }
  const DiskCut& Chosen() const { return At(first); }
};

#endif  // MELSEP_TOOL_DISK_DISK_CUT_H
