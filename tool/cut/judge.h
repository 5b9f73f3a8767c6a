#ifndef MELSEP_TOOL_CUT_JUDGE_H
#define MELSEP_TOOL_CUT_JUDGE_H

// The second stage of a cut: from a disk's value, what a person is told of
// it, kept in `messages` for --json and the page.

#include <cstddef>

#include "disk/disk_cut.h"
#include "words/messages.h"

// The note on repeated disks; a warning for each track read outside the
// disk, each run that fell short and each sector used that the image
// marks as doubtful; and, for a cut of one disk of several, a note that
// says which (`cutOne`). With `print`, each warning and the last note are told
// on standard error too. True when it told a warning: what --strict
// refuses.
bool WarnOfLostData(Messages& messages, const char* imageName,
                    const DiskSummary& disks, const DiskCut& cut, bool print,
                    bool cutOne);

// Refuses a disk that holds none of the layout's sectors, which would cut
// to all zeros: tells so, with the reason in English in `refusal`. False
// when it holds some.
bool RefuseDisk(Messages& messages, const char* imageName, const DiskCut& cut,
                char* refusal, std::size_t capacity);

// With --strict, the refusal of an image whose disk was warned of: told,
// with the reason in English in `refusal`.
void RefuseStrictly(Messages& messages, const char* imageName, char* refusal,
                    std::size_t capacity);

#endif  // MELSEP_TOOL_CUT_JUDGE_H
