#ifndef MELSEP_TOOL_PLAN_H
#define MELSEP_TOOL_PLAN_H

// What a run will do, worked out before anything is written: the files
// with their bytes, and how each sector run of the layout went.

#include <cstddef>
#include <cstdio>

#include "d88_image.h"
#include "music_cutter.h"

// Where a piece of the layout lies: start track and sector ID, length, and
// where the run lands in the work buffer.
struct SectorRun {
  const char* label;  // as listings and warnings name it
  int track;
  int c;
  int h;
  int r;
  int length;
  int bufferOffset;
};

struct PlannedFile {
  char name[24];
  const unsigned char* data;
  std::size_t length;
};

struct Plan {
  static constexpr int kRunCount = 4;  // the driver, three music pieces

  int disk = 0;  // counted from 0
  const SectorRun* runs[kRunCount] = {};
  D88Image::RunReport reports[kRunCount];
  // The first file, then one per music record, named MUS00, MUS01, ...
  const char* firstName = nullptr;
  const unsigned char* firstData = nullptr;
  std::size_t firstLength = 0;
  const unsigned char* music = nullptr;  // the buffer the records lie in
  Span records[kMaxMusicRecords] = {};
  std::size_t recordCount = 0;

  std::size_t FileCount() const { return 1 + recordCount; }
  // File k in the order a cut writes them.
  PlannedFile File(std::size_t k) const {
    PlannedFile file{};
    if (k == 0) {
      std::snprintf(file.name, sizeof file.name, "%s", firstName);
      file.data = firstData;
      file.length = firstLength;
    } else {
      std::snprintf(file.name, sizeof file.name, "MUS%02zu", k - 1);
      file.data = music + records[k - 1].offset;
      file.length = records[k - 1].length;
    }
    return file;
  }
  // Bytes of a run that no sector delivered.
  int MissingBytes(int run) const {
    return runs[run]->length - reports[run].delivered;
  }
};

#endif  // MELSEP_TOOL_PLAN_H
