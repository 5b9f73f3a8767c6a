#ifndef MELSEP_TOOL_DISK_PUT_PLAN_H
#define MELSEP_TOOL_DISK_PUT_PLAN_H

// What a put will do, worked out before anything is written: the files
// it read, where each record goes, and the bytes each sector of the
// layout's runs takes. The image is then written as it was but for those
// sectors' data.

#include <cstddef>
#include <cstdint>

#include "disk/disk_cut.h"
#include "disk/layout.h"
#include "disk/music_cutter.h"

// New bytes for one sector's data area, or a part of it.
struct Patch {
  std::int64_t offset;  // in the file
  const unsigned char* bytes;
  std::uint32_t length;
  int run;      // of the layout, 0 the driver
  int sector;   // its place in the run's sector records
  bool change;  // whether the bytes differ from the image's
};

struct PutPlan {
  const char* image;   // as given
  const char* output;  // -o as given, or nullptr: the image, in place
  int disk;            // counted from 0
  bool repack;         // the records packed anew from the area's start
  // Every file read: the driver, then the records, back to back, as read.
  unsigned char driver[kDriverRun.length + 1];
  unsigned char given[kScannedBytes + 1];  // a byte more tells a file too
                                           // long
  Span records[kMostRecords];              // into `given`
  std::size_t recordCount;
  std::uint32_t places[kMostRecords];  // where each goes in the area
  // The music area as the put leaves it, with the one block past it that
  // a record may end with.
  unsigned char area[kScannedBytes];
  Patch patches[kMostSectors];  // in the file's order
  std::size_t patchCount;
};

#endif  // MELSEP_TOOL_DISK_PUT_PLAN_H
