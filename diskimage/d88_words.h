#ifndef MELSEP_DISKIMAGE_D88_WORDS_H
#define MELSEP_DISKIMAGE_D88_WORDS_H

// The D88 format's words for the bytes of its headers, in English, as
// listings and --json give them (the statuses are marked for the catalog;
// whoever shows them translates them).

// "2DD" and the like, or nullptr for a media byte with no name.
const char* MediaName(int mediaType);
// Whether a sector record's density byte says single density.
bool IsSingleDensity(int density);
// "double" or "single", by a sector record's density byte.
const char* DensityName(int density);
// "data CRC error" and the like, or nullptr for a status with no name.
const char* StatusName(int status);

#endif  // MELSEP_DISKIMAGE_D88_WORDS_H
