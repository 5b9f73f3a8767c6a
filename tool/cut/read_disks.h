#ifndef MELSEP_TOOL_CUT_READ_DISKS_H
#define MELSEP_TOOL_CUT_READ_DISKS_H

// The first stage of a cut: an open image read into values, one per disk,
// with no word said. What went wrong is in the values, for the judging.

#include <cstdint>

#include "d88_image.h"
#include "disk/disk_cut.h"

// Where indexing came round to disks it had seen: see DiskSummary.
DiskSummary SummarizeDisks(const D88Image& image);

// Reads disk `disk` (counted from 0) of `image`, one of the first
// `distinct`, into `cut` as a cut reads it: its header, the runs, the
// driver, the music area and its records. Selects that disk.
void ReadDisk(D88Image& image, int disk, int distinct, DiskCut& cut);

// Reads the header of every distinct disk and the chosen disks whole:
// 0, or ENOMEM where there is no room for a second disk's value, or the
// error image.Error() tells of a read that failed.
int ReadDisks(D88Image& image, ImageDisks& disks);

// The sums of every byte of the file and of each distinct disk's bytes,
// as its size field gives them, cut at the file's end: 0, or the error of
// a read that failed.
int SumImage(D88Image& image, ImageDisks& disks);

// Gives back the room of the disks after the first, for a run that ends
// before its process does.
void ReleaseDisks(ImageDisks& disks);

// The disk among the first `distinct` whose bytes, as its size field
// gives them, hold the byte at `offset`; -1 for none.
int DiskHolding(const D88Image& image, int distinct, std::int64_t offset);

#endif  // MELSEP_TOOL_CUT_READ_DISKS_H
