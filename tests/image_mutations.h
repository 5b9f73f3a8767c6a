#ifndef MELSEP_TESTS_IMAGE_MUTATIONS_H
#define MELSEP_TESTS_IMAGE_MUTATIONS_H

// Broken variants of a well-formed image, for the mutation test and the
// fuzzer's seed corpus: truncations, changed header bytes, track offsets
// and size fields set to extreme values, sector counts, data sizes and IDs
// changed.

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "d88_builder.h"

namespace d88 {

// The sample disk cut down to the tracks the tool reads, so that a mutant
// is small and every mutation lands near something that is read.
Disk PlanTracksDisk();
// Any layout disk cut down so: the same cut from a far smaller image.
Disk PlanTracksOf(Disk disk);

// One to three random corruptions of `base`.
Bytes Mutate(const Disk& base, std::mt19937& random);

// The fuzzer's seed corpus, by file name: well-formed images, doubtful and
// odd ones, and broken variants.
std::vector<std::pair<std::string, Bytes>> CorpusImages();

}  // namespace d88

#endif  // MELSEP_TESTS_IMAGE_MUTATIONS_H
