#ifndef MELSEP_TOOL_PUT_PUT_H
#define MELSEP_TOOL_PUT_PUT_H

// The round trip: DRIVER and MUS00, MUS01, ... from a folder, put back
// into one disk of an image, all or nothing: the image replaced (or a new
// one written) by the same transaction a cut writes through, every byte
// but those sectors' data as it was. Everything is checked, and the image
// as it would be cut again, before anything is written.

#include <cstdint>

#include "disk/layout.h"
#include "run/options.h"

struct Run;

// What a put makes of a file's name in its folder: DRIVER, or MUS and two
// digits (`*number` then its number); a name that would be one but for
// its case or its digits, "driver", "MUS9", "mus009" (`proper` then the
// name it should have, or "" where there is none, past MUS99); or any
// other, which it leaves alone: "MUS01.hex", "MUS01~", "MUS01 (1)".
enum class PutName : std::uint8_t { kDriver, kMusic, kMisnamed, kOther };
PutName PutNameOf(const char* name, int* number, char proper[8]);
static_assert(sizeof kDriverName <= 8 && kMusicNameLength < 8,
              "a proper name fits");

// Reads the files, plans the put, then lists it or writes it. Returns the
// exit status, 0 or 1.
int RunPut(Run& run, const Options& options);

#endif  // MELSEP_TOOL_PUT_PUT_H
