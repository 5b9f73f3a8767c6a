#ifndef MELSEP_TOOL_LISTING_H
#define MELSEP_TOOL_LISTING_H

// What a plan tells a person: the --list report, and the warnings of a cut
// that lost data.

#include "d88_image.h"
#include "plan.h"

// Every disk of the image (which it selects in turn), then the plan's sector
// runs and files, one item a line on standard output.
void PrintListing(D88Image& image, const Plan& plan);

// One "warning:" line on standard error per sector run that fell short,
// and a hint at --list and --disk when the file holds several disks.
void WarnOfLostData(const char* imageName, const Plan& plan, int diskCount);

#endif  // MELSEP_TOOL_LISTING_H
