#ifndef MELSEP_TOOL_JSON_H
#define MELSEP_TOOL_JSON_H

// The --json listing: what --list shows and more, as one JSON object on one
// line of standard output, for scripts and catalogues. Its fields are kept
// in schema/melsep.schema.json; "format" changes when a field does.

#include "d88_image.h"
#include "plan.h"

// `path` is the image as given; `written`, whether the files are; `error`,
// the reason the disk is refused, or nullptr. The warnings are those kept
// by Warn. Selects each disk of `image` in turn.
void PrintJson(D88Image& image, const Plan& plan, const char* path,
               bool written, const char* error);

#endif  // MELSEP_TOOL_JSON_H
