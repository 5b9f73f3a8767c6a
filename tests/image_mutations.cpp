#include "image_mutations.h"

#include <iterator>

namespace d88 {

namespace {

constexpr int kPlanTracks[] = {3, 4, 35, 36, 37, 58, 68};

// Gives 0 to bound - 1, both included. The bound must be at least 1, since 0 - 1 wraps to
// 0xFFFFFFFF and the index would run far outside any list.
std::uint32_t Pick(std::mt19937& random, std::uint32_t bound) {
  return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
}

// Values that sit on the edges of the reader's checks.
std::uint32_t ExtremeValue(std::mt19937& random, std::size_t imageSize) {
  const std::uint32_t size = static_cast<std::uint32_t>(imageSize);
  // The arithmetic is unsigned on purpose of the edge: 0xFFFFFD50 is 0x2B0 negated in 32 bits. The
  // random entry is drawn on each call, whether or not it is the one picked.
  const std::uint32_t values[] = {0,
                                  1,
                                  0xFFFFFFFF,
                                  0x7FFFFFFF,
                                  0x80000000,
                                  size,
                                  size + 1,
                                  size - 16,
                                  0x2B0,
                                  0xFFFFFD50,
                                  static_cast<std::uint32_t>(random())};
  return values[Pick(random, std::size(values))];
}

// The disk needs at least one track and the chosen track at least one sector, or Pick gets a bound
// of 0.
Sector& AnySector(Disk& disk, std::mt19937& random) {
  auto track = disk.tracks.begin();
  std::advance(track,
               Pick(random, static_cast<std::uint32_t>(disk.tracks.size())));
  auto& sectors = track->second.sectors;
  return sectors[Pick(random, static_cast<std::uint32_t>(sectors.size()))];
}

void MutateDescription(Disk& disk, std::mt19937& random) {
  Sector& sector = AnySector(disk, random);
  const std::uint16_t sizes[] = {
      0, 1, 1023, 1025, 2048, 0xFFFF, static_cast<std::uint16_t>(random())};
  switch (Pick(random, 4)) {
    case 0: {
      const std::uint16_t counts[] = {
          0, 1, 2, 6, 0xFFFF, static_cast<std::uint16_t>(random())};
      sector.count = counts[Pick(random, std::size(counts))];
      break;
    }
    case 1:
      // Only the stated size changes here and the data stays as it is; the next case does the
      // reverse.
      sector.dataSize = sizes[Pick(random, std::size(sizes))];
      break;
    case 2:
      // Shrinking keeps the front of the data, and growth is filled with one repeated random byte.
      sector.data.resize(sizes[Pick(random, std::size(sizes))],
                         static_cast<std::uint8_t>(random()));
      break;
    default: {
      std::uint8_t* id[] = {&sector.c, &sector.h, &sector.r, &sector.n};
      *id[Pick(random, 4)] = static_cast<std::uint8_t>(random());
      break;
    }
  }
}

void MutateBytes(Bytes& image, std::mt19937& random) {
  const std::uint32_t kind = Pick(random, 4);
  if (kind != 0 && image.size() < kHeaderSize) {
    return;  // truncated already: no header left to change
  }
  switch (kind) {
    case 0:
      // The new length is at most size - 1, so at least one byte goes, and an image of one byte
      // becomes empty.
      image.resize(Pick(random, static_cast<std::uint32_t>(image.size())));
      break;
    case 1:
      for (std::uint32_t k = 1 + Pick(random, 8); k > 0; --k) {
        image[Pick(random, kHeaderSize)] = static_cast<std::uint8_t>(random());
      }
      break;
    case 2: {
      const int track = Pick(random, 2) == 0
                            ? kPlanTracks[Pick(random, std::size(kPlanTracks))]
                            : static_cast<int>(Pick(random, 164));
      PutLE32(image, TrackTableEntry(track),
              ExtremeValue(random, image.size()));
      break;
    }
    default:
      PutLE32(image, kSizeFieldOffset, ExtremeValue(random, image.size()));
      break;
  }
}

}  // namespace

Disk PlanTracksDisk() { return PlanTracksOf(SampleImage().disk); }

Disk PlanTracksOf(Disk disk) {
  for (auto it = disk.tracks.begin(); it != disk.tracks.end();) {
    bool used = false;
    for (int track : kPlanTracks) {
      used = used || it->first == track;
    }
    it = used ? std::next(it) : disk.tracks.erase(it);
  }
  return disk;
}

Bytes Mutate(const Disk& base, std::mt19937& random) {
  Disk disk = base;
  const std::uint32_t changes = 1 + Pick(random, 3);
  // The split is drawn before anything changes, because description changes must come before the
  // build and byte changes after it. With {true, false, true}, one description change is made, the
  // disk is built, and two byte changes follow.
  std::vector<bool> onBytes;
  for (std::uint32_t k = 0; k < changes; ++k) {
    onBytes.push_back(Pick(random, 2) == 0);
  }
  for (bool bytes : onBytes) {
    if (!bytes) {
      MutateDescription(disk, random);
    }
  }
  Bytes image = BuildDisk(disk);
  for (bool bytes : onBytes) {
    // An earlier truncation may have left no bytes, and then there is nothing to pick from.
    if (bytes && !image.empty()) {
      MutateBytes(image, random);
    }
  }
  return image;
}

std::vector<std::pair<std::string, Bytes>> CorpusImages() {
  const Disk plan = PlanTracksDisk();
  Disk second = plan;
  second.name = "SECOND";
  Disk repeated = plan;
  repeated.sizeField = 0;
  Disk protectedDisk = plan;
  protectedDisk.protection = 0x10;
  protectedDisk.mediaType = 0x30;
  protectedDisk.name = "\x82\xA0\x1B[1m\"\\";
  std::vector<std::pair<std::string, Bytes>> images = {
      {"plan.d88", BuildDisk(plan)},
      {"two-disks.d88", BuildImage({plan, second})},
      {"empty.d88", {}},
      {"header-only.d88", BuildDisk(Disk{})},
      {"sample.d88", SampleImage().image},
      {"smaller.d88", SmallerSample().image},
      {"driver-only.d88", RecordsSample(0).image},
      {"doubtful.d88", DoubtfulSample().image},
      {"size-zero.d88", BuildImage({repeated, plan})},
      {"protected.d88", BuildDisk(protectedDisk)},
      {"seventy.d88", BuildImage(std::vector<Disk>(70, plan))},
  };
  std::mt19937 random(20261222);
  for (int k = 0; k < 64; ++k) {
    images.emplace_back("mutant-" + std::to_string(k) + ".d88",
                        Mutate(plan, random));
  }
  return images;
}

}  // namespace d88
