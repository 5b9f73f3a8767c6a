#ifndef MELSEP_TOOL_PLAN_H
#define MELSEP_TOOL_PLAN_H

// What a run will do, worked out before anything is written: the files
// with their bytes, and how each sector run of the layout went.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "d88_image.h"
#include "layout.h"
#include "music_cutter.h"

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

// Plain data, zero in a static object without code to run at start-up.
struct Plan {
  DiskSummary disks;
  int disk;  // counted from 0
  const SectorRun* runs[kRunCount];
  D88Image::RunReport reports[kRunCount];
  // The first file, then one per music record, named MUS00, MUS01, ...
  const char* firstName;
  const unsigned char* firstData;
  std::size_t firstLength;
  const unsigned char* music;  // the buffer the records lie in
  Span records[kMostRecords];
  std::size_t recordCount;
  // Where each run's sectors were found, the reports pointing in here.
  D88Image::SectorRecord sectors[kMostSectors];
  // The tracks read that lie outside the disk's own bytes, once each,
  // and the disk each lies in (-1: none).
  struct Stray {
    std::uint8_t track;
    std::int8_t disk;
  } strays[kMostSectors];
  std::size_t strayCount;

  std::size_t FileCount() const { return 1 + recordCount; }
  // Whether any sector of the layout was found on the disk.
  bool FoundAny() const {
    return std::any_of(std::begin(reports), std::end(reports),
                       [](const D88Image::RunReport& report) {
                         return report.sectorCount > 0;
                       });
  }
  // The name of music record `number` (two digits, as layout.h asserts
  // of a plan's records and as a stale name in a folder has): "MUS%02zu",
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
      for (std::size_t i = 0; i + 1 < sizeof file.name && firstName[i] != 0;
           ++i) {
        file.name[i] = firstName[i];
      }
      file.data = firstData;
      file.length = firstLength;
      return file;
    }
    const std::size_t number = k - 1;
    file = MusicName(number);
    file.data = music + records[number].offset;
    file.length = records[number].length;
    return file;
  }
  // Bytes of a run that no sector delivered.
  int MissingBytes(int run) const {
    return runs[run]->length - reports[run].delivered;
  }
};

#endif  // MELSEP_TOOL_PLAN_H
