/*
 * Turns descriptions of D88 disks into bytes and fills them with test data. A fixture starts as a
 * Disk, sector contents go in by ID through SectorOf and PutRun, and BuildDisk lays the result out
 * as one flat buffer. A built image is a snapshot: a later change to the description shows only
 * after another BuildDisk, which is why the sample functions that alter a finished sample build it
 * again.
 */
#include "d88_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace d88 {

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  // An empty vector may hand out a null data pointer, so fwrite is skipped for it and the file is
  // left empty.
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(),
                                               out) == bytes.size();
  // The close stands first so that it runs even after a short write; it also reports errors that
  // show only when buffered bytes are flushed.
  return std::fclose(out) == 0 && ok;
}

// The at() calls throw instead of writing past the buffer. 0x1234 is stored as 34 12.
void PutLE16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<std::uint8_t>(value & 0xFFU);
  bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8U);
}

void PutLE32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8U * i));
  }
}

Bytes BuildDisk(const Disk& disk) {
  Bytes out(kHeaderSize, 0);
  std::copy_n(disk.name.begin(), std::min<std::size_t>(disk.name.size(), 16),
              out.begin());
  out[kMediaTypeOffset] = disk.mediaType;
  out[kProtectionOffset] = disk.protection;
  for (const auto& [index, track] : disk.tracks) {
    // The end of the buffer is where this track's first record will go, so the entry is written
    // before the records are appended. The first track lands at 0x2B0; after one 1024-byte sector
    // the next lands at 0x2B0 + 16 + 1024 = 0x6C0.
    PutLE32(out, TrackTableEntry(index),
            static_cast<std::uint32_t>(out.size()));
    for (const Sector& sector : track.sectors) {
      Bytes header(kRecordHeaderSize, 0);
      header[0] = sector.c;
      header[1] = sector.h;
      header[2] = sector.r;
      header[3] = sector.n;
      // The field has 16 bits, so a track can state at most 65,535 records.
      PutLE16(header, 4,
              sector.count.value_or(
                  static_cast<std::uint16_t>(track.sectors.size())));
      header[6] = sector.density;
      header[7] = sector.deleted;
      header[8] = sector.status;
      PutLE16(header, 14,
              sector.dataSize.value_or(
                  static_cast<std::uint16_t>(sector.data.size())));
      out.insert(out.end(), header.begin(), header.end());
      out.insert(out.end(), sector.data.begin(), sector.data.end());
    }
  }
  // Applied after the loop so that they win over the true offsets.
  for (const auto& [index, value] : disk.offsetOverrides) {
    PutLE32(out, TrackTableEntry(index), value);
  }
  // Written last, since the true size is known only once the records are in.
  PutLE32(out, kSizeFieldOffset,
          disk.sizeField.value_or(static_cast<std::uint32_t>(out.size())));
  return out;
}

Bytes BuildImage(const std::vector<Disk>& disks) {
  Bytes out;
  for (const Disk& disk : disks) {
    const Bytes bytes = BuildDisk(disk);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

Disk LayoutDisk(int tracks, bool shuffled) {
  Disk disk;
  disk.name = "MELSEP SAMPLE";
  disk.mediaType = 0x10;
  for (int t = 0; t < tracks; ++t) {
    Track& track = disk.tracks[t];
    for (int k = 0; k < kLayoutSectorsPerSide; ++k) {
      int r = k + 1;
      if (shuffled && t % 3 == 1) {
        // Track 1 stores R2, 3, 4, 5, 1; track 10 still comes out in order, as 10 % 5 is 0.
        r = (k + t) % kLayoutSectorsPerSide + 1;  // rotated
      } else if (shuffled && t % 3 == 2) {
        r = kLayoutSectorsPerSide - k;  // reversed
      }
      Sector sector;
      sector.c = static_cast<std::uint8_t>(t / 2);
      sector.h = static_cast<std::uint8_t>(t % 2);
      sector.r = static_cast<std::uint8_t>(r);
      sector.n = 3;
      sector.data.assign(kLayoutSectorSize, 0);
      track.sectors.push_back(sector);
    }
  }
  return disk;
}

// The first stored match wins. The reference must not be used after the track's sector list grows
// or shrinks.
Sector& SectorOf(Disk& disk, int track, int r) {
  for (Sector& sector : disk.tracks.at(track).sectors) {
    if (sector.r == r) {
      return sector;
    }
  }
  std::fprintf(stderr, "SectorOf: no sector %d on track %d\n", r, track);
  std::abort();
}

void PutRun(Disk& disk, int track, int r, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    Sector* const target = &SectorOf(disk, track, r);
    // A short last chunk leaves the rest of its sector as it was. 7168 bytes from R1 of track 3
    // fill that track and R1 and R2 of track 4.
    const std::size_t chunk =
        std::min(bytes.size() - done, target->data.size());
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), chunk,
                target->data.begin());
    done += chunk;
    if (r == kLayoutSectorsPerSide) {
      ++track;
      r = 1;
    } else {
      ++r;
    }
  }
}

// The track must already hold a sector to copy C, H and N from. The fillers are bare 16-byte
// headers; 65,530 of them ahead of five sectors make 65,535 records, the most the count field can
// state.
void PadTrack(Disk& disk, int track, int records) {
  auto& sectors = disk.tracks.at(track).sectors;
  Sector filler;
  filler.c = sectors.front().c;
  filler.h = sectors.front().h;
  filler.r = 0xEE;
  filler.n = sectors.front().n;
  sectors.insert(sectors.begin(), static_cast<std::size_t>(records), filler);
}

void PutDriver(Disk& disk, const Bytes& driver) {
  PutRun(disk, kDriverRun.track, kDriverRun.r, driver);
}

void PutMusicArea(Disk& disk, const Bytes& area) {
  for (const SectorRun& piece : kMusicRuns) {
    const auto begin = static_cast<std::size_t>(piece.bufferOffset);
    // An area shorter than the plan ends the copy early, and the sectors past it keep their bytes.
    const std::size_t end =
        std::min(begin + static_cast<std::size_t>(piece.length), area.size());
    if (begin < end) {
      PutRun(disk, piece.track, piece.r,
             Bytes(area.begin() + static_cast<std::ptrdiff_t>(begin),
                   area.begin() + static_cast<std::ptrdiff_t>(end)));
    }
  }
}

Bytes Pattern(std::size_t length, std::uint8_t seed) {
  Bytes out(length);
  // A state of 0 would yield nothing but zeros; no one-byte seed gives it, and the shifts below
  // never turn another state into it.
  std::uint32_t state = 0x9E3779B9U ^ (seed * 0x01000193U);
  for (std::uint8_t& byte : out) {
    state ^= state << 13U;
    state ^= state >> 17U;
    state ^= state << 5U;
    byte = static_cast<std::uint8_t>(state >> 24U);
  }
  return out;
}

Bytes MusicRecord(int blocks, std::uint16_t leadWord, std::uint8_t seed) {
  Bytes out = Pattern(static_cast<std::size_t>(blocks) * kBlockSize, seed);
  PutLE16(out, 0, leadWord);
  for (int k = 0; k < blocks; ++k) {
    std::uint8_t& continuation =
        out[static_cast<std::size_t>(k) * kBlockSize + kBlockSize - 1];
    // Setting bit 0 keeps the byte non-zero whatever the pattern gave. Three blocks get non-zero
    // bytes at 127 and 255 and a zero at 383.
    continuation =
        k + 1 < blocks ? static_cast<std::uint8_t>(continuation | 1U) : 0;
  }
  return out;
}

namespace {

// Puts `bytes` into the music area from block `block` on.
void PlaceBlocks(Bytes& area, int block, const Bytes& bytes) {
  // The copy is not bounds-checked: block * 128 plus the length must stay within the area.
  std::copy(bytes.begin(), bytes.end(),
            area.begin() + static_cast<std::ptrdiff_t>(block) * kBlockSize);
}

// The sample's disk and image: a layout disk with its driver and `area`.
void BuildLayoutSample(Sample& sample, const Bytes& area) {
  // The caller must have filled sample.driver by now.
  sample.disk = LayoutDisk();
  PutDriver(sample.disk, sample.driver);
  PutMusicArea(sample.disk, area);
  sample.image = BuildDisk(sample.disk);
}

}  // namespace

Sample SampleImage() {
  Sample sample;
  sample.driver = Pattern(kDriverSize, 0xD7);
  const char banner[] = "MELSEP SAMPLE DRIVER";
  std::copy(banner, banner + sizeof banner - 1, sample.driver.begin());

  Bytes area(kMusicAreaSize, 0);
  const auto place = [&area](int block, const Bytes& bytes) {
    PlaceBlocks(area, block, bytes);
  };
  const auto record = [&](int block, int blocks, std::uint16_t lead) {
    Bytes bytes =
        MusicRecord(blocks, lead, static_cast<std::uint8_t>(block + blocks));
    place(block, bytes);
    sample.records.push_back(bytes);
  };
  // A gap block that starts nothing: its lead word is 0 or has the top bit.
  const auto gap = [&](int block, std::uint16_t lead) {
    Bytes bytes = MusicRecord(1, lead, static_cast<std::uint8_t>(block));
    place(block, bytes);
  };
  record(0, 1, 0x0120);
  gap(1, 0x0000);
  record(2, 2, 0x0001);
  gap(4, 0x8000);
  record(5, 6, 0x7FFF);
  gap(11, 0xFFFF);
  record(20, 3, 0x0340);
  record(78, 4, 0x1200);  // crosses from piece 1 into piece 2
  record(82, 4, 0x2301);  // crosses from piece 2 into piece 3
  // The last loaded block goes on, so the cut takes one block of zeros more.
  Bytes last = MusicRecord(3, 0x0777, 0x5A);
  last.back() = 0x01;
  place(93, last);
  // Lengthened only after it is placed: blocks 93 to 95 end exactly at 96 * 128 = 12288, and a
  // fourth would run past the area.
  last.resize(last.size() + kBlockSize, 0);
  sample.records.push_back(last);
  BuildLayoutSample(sample, area);
  return sample;
}

Sample SmallerSample() {
  Sample sample;
  sample.driver = Pattern(kDriverSize, 0x77);
  Bytes area(kMusicAreaSize, 0);
  // Records start at blocks 0, 3, 6 and 9, with a zero block after each.
  for (int block = 0; block < 12; block += 3) {
    const Bytes record =
        MusicRecord(2, 0x0400, static_cast<std::uint8_t>(block));
    PlaceBlocks(area, block, record);
    sample.records.push_back(record);
  }
  BuildLayoutSample(sample, area);
  return sample;
}

Sample RecordsSample(int records) {
  Sample sample;
  sample.driver = Pattern(kDriverSize, 0x10);
  Bytes area(kMusicAreaSize, 0);
  for (int k = 0; k < records; ++k) {
    // Lead words run from 0x100 to at most 0x15F, so none is 0 or has the top bit, which would
    // make the block a gap.
    const Bytes record = MusicRecord(1, static_cast<std::uint16_t>(0x100 + k),
                                     static_cast<std::uint8_t>(k));
    PlaceBlocks(area, k, record);
    sample.records.push_back(record);
  }
  BuildLayoutSample(sample, area);
  return sample;
}

Sample DoubtfulSample() {
  Sample sample = SampleImage();
  Disk& disk = sample.disk;
  SectorOf(disk, 3, 3).status = 0xB0;
  SectorOf(disk, 35, 4).status = 0xA0;
  SectorOf(disk, 36, 1).deleted = 0x10;
  SectorOf(disk, 4, 2).density = 0x40;
  Sector copy = SectorOf(disk, 37, 1);
  copy.data.assign(copy.data.size(), 0xEE);
  // Stored after the original, so a read that takes the first match still gets the sample's data.
  disk.tracks.at(37).sectors.push_back(copy);
  SectorOf(disk, 58, 3).data.resize(1000);  // only its first 512 are read
  sample.image = BuildDisk(disk);
  return sample;
}

Sample WorstCaseSample() {
  Sample sample = SampleImage();
  for (int index : {3, 4, 35, 36, 37, 58, 68}) {
    PadTrack(sample.disk, index, 65530);
  }
  sample.image = BuildDisk(sample.disk);
  return sample;
}

}  // namespace d88
