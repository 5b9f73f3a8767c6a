#ifndef MELSEP_TOOL_PLAN_H
#define MELSEP_TOOL_PLAN_H

// What a run will do, worked out before anything is written: the files
// with their bytes, and how each sector run of the layout went.

#include <cstddef>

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
  char name[8];
  const unsigned char* data;
  std::size_t length;
};

struct Plan {
  static constexpr int kRunCount = 4;  // the driver, three music pieces
  static constexpr std::size_t kMaxFiles = 1 + kMaxMusicRecords;

  int disk = 0;  // counted from 0
  const SectorRun* runs[kRunCount] = {};
  D88Image::RunReport reports[kRunCount];
  PlannedFile files[kMaxFiles] = {};
  std::size_t fileCount = 0;

  // Bytes of a run that no sector delivered.
  int MissingBytes(int run) const {
    return runs[run]->length - reports[run].delivered;
  }
};

#endif  // MELSEP_TOOL_PLAN_H
