// The words of a batch's summary, told from its tally.
#include "words/summary.h"

#include <algorithm>
#include <cstdio>

namespace {

// Appends to the `used` bytes of `line`, as far as it has room.
template <class... Values>
void Append(char* line, std::size_t capacity, std::size_t* used,
            const char* format, Values... values) {
  const int added =
      std::snprintf(line + *used, capacity - *used, format, values...);
  if (added > 0) {
    *used = std::min(capacity - 1, *used + static_cast<std::size_t>(added));
  }
}

}  // namespace

void ComposeSummary(const BatchTally& tally, Words say, char* line,
                    std::size_t capacity) {
  std::size_t used = 0;
  line[0] = '\0';
  const bool one = tally.images == 1;
  const char* format =
      tally.listing
          ? (one ? say("%d image: %d listed") : say("%d images: %d listed"))
          : (one ? say("%d image: %d cut") : say("%d images: %d cut"));
  Append(line, capacity, &used, format, tally.images, tally.cut);
  const auto add = [&](const char* part, int count) {
    if (count > 0) {
      Append(line, capacity, &used, part, count);
    }
  };
  add(say(" (%d with warnings)"), tally.warned);
  add(say(", %d not this kind of disk"), tally.refused);
  add(say(", %d skipped"), tally.skipped);
  add(say(", %d failed"), tally.failed);
  add(tally.unreadFolders == 1 ? say(", %d folder not searched")
                               : say(", %d folders not searched"),
      tally.unreadFolders);
  if (tally.signal != 0 && tally.stoppedAt != nullptr) {
    Append(line, capacity, &used, say("; stopped by a signal at %s"),
           tally.stoppedAt);
  } else if (tally.signal != 0) {
    Append(line, capacity, &used, "%s",
           say("; a signal came after the last image"));
  }
}

MessageArgs TallyCounts(const BatchTally& tally) {
  MessageArgs counts;
  counts.Number("images", tally.images)
      .Number(tally.listing ? "listed" : "cut", tally.cut)
      .Number("warned", tally.warned)
      .Number("refused", tally.refused)
      .Number("skipped", tally.skipped)
      .Number("failed", tally.failed)
      .Number("foldersNotSearched", tally.unreadFolders);
  return counts;
}
