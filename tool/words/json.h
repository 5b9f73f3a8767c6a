#ifndef MELSEP_TOOL_WORDS_JSON_H
#define MELSEP_TOOL_WORDS_JSON_H

// The --json listing: what --list shows and more, as one JSON object on one
// line of standard output, for scripts and catalogues. Its fields are kept
// in schema/melsep.schema.json; "format" changes when a field does.

#include "d88_image.h"
#include "disk/disk_cut.h"
#include "words/messages.h"

struct BatchTally;
struct PutPlan;

// `path` is the image as given; `folder`, where its files go below the
// output folder, or nullptr for no such field; `written`, whether the files
// are; `error`, the reason the disk is refused, or nullptr. The warnings
// and notes are those `messages` keeps of the file and of `cut`'s disk.
void PrintJson(const Messages& messages, const ImageDisks& disks,
               const DiskCut& cut, const char* path, const char* folder,
               bool written, const char* error);

// For an image that failed or was skipped before its object was printed
// (`folder` as for PrintJson): the last reason told, and the messages
// kept. And for a batch, whose JSON
// Lines tell of every image, the summary at the end.
void PrintJsonFailure(const Messages& messages, const char* path,
                      const char* folder);
void PrintJsonSummary(TextOut& out, const BatchTally& tally);

// A put's plan, from the disk's cut `cut`: where it writes, each sector
// of the runs with whether it changes, each record's place; `written`,
// whether the image is.
void PrintPutJson(const Messages& messages, const DiskCut& cut,
                  const PutPlan& put, bool written);

#endif  // MELSEP_TOOL_WORDS_JSON_H
