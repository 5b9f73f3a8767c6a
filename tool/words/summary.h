#ifndef MELSEP_TOOL_WORDS_SUMMARY_H
#define MELSEP_TOOL_WORDS_SUMMARY_H

// A batch's tally, and its summary in words: the line that ends a batch,
// its --json counts, and the page's list of images.

#include <cstddef>

#include "words/messages.h"

// How the images of a batch went.
struct BatchTally {
  bool listing;  // --list: the images that would be cut
  int images;    // found
  int cut;       // with or without warnings
  int warned;
  int refused;  // not this kind of disk
  int skipped;  // --no-clobber found their files
  int failed;
  int unreadFolders;      // folders the search could not read
  const char* stoppedAt;  // the image a signal stopped the batch at
  int signal;             // that signal, or 0
};

// "120 images: 117 cut (3 with warnings), 2 not this kind of disk, 1
// failed", with where a signal stopped it: the summary line's text, for the
// batch and for the page's list of images.
void ComposeSummary(const BatchTally& tally, Words say, char* line,
                    std::size_t capacity);

// The tally's counts, as the summary's --json object and its message's
// arguments both name them.
MessageArgs TallyCounts(const BatchTally& tally);

#endif  // MELSEP_TOOL_WORDS_SUMMARY_H
