#ifndef MELSEP_TOOL_WRITE_PATHS_H
#define MELSEP_TOOL_WRITE_PATHS_H

// Paths as the tool spells them: one separator rule, one join, one base
// name.

#include <cstddef>

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Whether `c` ends a folder's name in a path: '/' or the system's own.
inline bool IsSeparator(char c) { return c == '/' || c == kPathSeparator; }

// Appends `name` to the `length` bytes of the path in `path` (`capacity`
// bytes), with `separator` before it unless the path is empty or already
// ends in a separator. Returns the new length, or 0 (the path unchanged)
// when it does not fit.
std::size_t AppendPath(char* path, std::size_t length, std::size_t capacity,
                       const char* name, char separator);

// `base` (nullptr: none), then `name` after the system's separator, in
// `out`; nullptr when that does not fit, `out` then holding as much of
// `base` as fits.
const char* JoinPath(const char* base, const char* name, char* out,
                     std::size_t capacity);

// The name of a path's last part ("b/" of "a/b/").
const char* BaseName(const char* path);

// The folder a file's path names it in ("a/" of "a/b", "/" of "/b"), in
// `out`; nullptr for the current one, or when it does not fit (`*fits`
// then false). `*name` is what follows the last separator.
const char* FolderOf(const char* path, char* out, std::size_t capacity,
                     const char** name, bool* fits);

// Whether a name is an image's, as a batch's search takes it: it ends in
// .d88, .d77, .d68 or .d98, in any case.
bool IsImageName(const char* name);

// How much of an image's name its folder takes: "a.d88" is cut into "a",
// but "..d88" keeps its name, as ".." would climb.
std::size_t StemLength(const char* name);
// The name an image's folder takes, from its path: its base name's stem,
// or "stdin" for "-", in `out`.
void ImageStem(const char* path, char* out, std::size_t capacity);

// Whether a cut may write the name (`length` bytes) into its folder, in
// any case: the driver's name, the music files' (MUS00 to MUS96), the
// disks' folders (disk1 to disk64).
bool IsCutName(const char* name, std::size_t length);

#endif  // MELSEP_TOOL_WRITE_PATHS_H
