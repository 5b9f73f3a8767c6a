#ifndef MELSEP_TOOL_LISTING_H
#define MELSEP_TOOL_LISTING_H

// What a plan tells a person: the --list report, the notes on the disks,
// and the warnings of a cut whose data is missing or doubtful. The words
// are shared with the --json listing.

#include <cstddef>

#include "d88_image.h"
#include "messages.h"
#include "plan.h"
#include "text_out.h"

// Every distinct disk of the image (which it selects in turn), notes on the
// file, then the plan's sector runs (with `verbose`, each sector of them)
// and files, one item a line on standard output.
void PrintListing(TextOut& out, D88Image& image, const Plan& plan,
                  bool verbose);

// The messages of the plan, kept in `messages`: the note on repeated
// disks; a warning for each run that fell short and for each sector used
// that the image marks as doubtful; and, for a `cut` of one disk of
// several, a note that says which. With `print`, each warning and the
// last note are told on standard error too.
void WarnOfLostData(Messages& messages, const char* imageName, const Plan& plan,
                    bool print, bool cut);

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

#endif  // MELSEP_TOOL_LISTING_H
