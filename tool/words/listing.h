#ifndef MELSEP_TOOL_WORDS_LISTING_H
#define MELSEP_TOOL_WORDS_LISTING_H

// What a disk's cut tells a person: the --list report, and the words of
// the notes on the disks and of runs missing or doubtful, shared with the
// --json listing and the judging.

#include <cstddef>

#include "d88_image.h"
#include "disk/disk_cut.h"
#include "words/messages.h"
#include "words/text_out.h"

// Every distinct disk of the image, `cut` among them, notes on the file,
// then the cut's sector runs (with `verbose`, each sector of them) and
// files, one item a line on standard output.
void PrintListing(TextOut& out, const ImageDisks& disks, const DiskCut& cut,
                  bool verbose);

// The note on repeated disks, or on more of them than melsep reads;
// false when the file needs none.
bool DiskNote(const DiskSummary& disks, Words say, char* out,
              std::size_t capacity);

// Whether a run that fell short read sectors after the one it fell short
// at: the records it found go on past that one.
bool ReadOnPastShortfall(const D88Image::RunReport& report);
// Why a run stopped, in words, and as a word for scripts.
const char* ShortfallText(D88Image::RunReport::Shortfall shortfall);
const char* ShortfallCode(D88Image::RunReport::Shortfall shortfall);
// Where a run that fell short did so: "incomplete at C H R (why)", and
// whether it read on past that sector, as it does past one whose record
// promised its bytes and the file's end cut them off.
void DescribeShortfall(const D88Image::RunReport& report, Words say, char* out,
                       std::size_t capacity);
// What is doubtful about sector `k` of a run, as phrases joined by ", ";
// false when nothing is.
bool SectorDoubts(const D88Image::RunReport& report, int k, Words say,
                  char* out, std::size_t capacity);

#endif  // MELSEP_TOOL_WORDS_LISTING_H
