#ifndef MELSEP_TOOL_PUT_H
#define MELSEP_TOOL_PUT_H

// The round trip: DRIVER and MUS00, MUS01, ... from a folder, put back
// into one disk of an image, all or nothing: the image replaced (or a new
// one written) by the same transaction a cut writes through, every byte
// but those sectors' data as it was. Everything is checked, and the image
// as it would be cut again, before anything is written.

#include "options.h"

struct Run;

// Reads the files, plans the put, then lists it or writes it. Returns the
// exit status, 0 or 1.
int RunPut(Run& run, const Options& options);

#endif  // MELSEP_TOOL_PUT_H
