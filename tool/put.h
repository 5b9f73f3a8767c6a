#ifndef MELSEP_TOOL_PUT_H
#define MELSEP_TOOL_PUT_H

// The round trip: DRIVER and MUS00, MUS01, ... from a folder, put back
// into one disk of an image, all or nothing: the image replaced (or a new
// one written) by the same transaction a cut writes through, every byte
// but those sectors' data as it was. Everything is checked, and the image
// as it would be cut again, before anything is written.

#include <cstdint>

#include "layout.h"
#include "options.h"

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

// The put into `image` refused, as melsep --json -p tells a refusal, for
// the file `name` that came twice: the page hands a put its files one by
// one, and a folder has no two of one name. Returns the exit status, 1.
int RefusePutOfFileGivenTwice(const char* image, const char* name);

#endif  // MELSEP_TOOL_PUT_H
