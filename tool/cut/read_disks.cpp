// Reading the one layout melsep knows (layout.h) out of each chosen disk.
#include "cut/read_disks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "disk/music_cutter.h"
#include "memory.h"

namespace {

void ReadHeader(const D88Image& image, int disk, DiskHeader& header) {
  header.offset = image.DiskOffset(disk);
  std::memcpy(header.name, image.DiskName(), sizeof header.name);
  header.media = image.MediaType();
  header.size = static_cast<std::uint32_t>(image.DiskSize());
  header.writeProtected = image.WriteProtected();
}

// Reads `run`, the layout's run `slot`, into `dest`, its sector records
// after those of the runs before it.
void ReadRun(D88Image& image, DiskCut& cut, int slot, unsigned char* dest) {
  const SectorRun& run = *kRuns[slot];
  int before = 0;
  for (int k = 0; k < slot; ++k) {
    before += cut.reports[k].sectorCapacity;
  }
  D88Image::RunReport& report = cut.reports[slot];
  report.sectors = cut.sectors + before;
  report.sectorCapacity = SectorsOf(run);
  image.ReadSectors(run.track, run.c, run.h, run.r, kSizeCode, dest, run.length,
                    &report);
}

// Notes each track read whose records lie outside the disk's own bytes: a
// track offset may point anywhere, before the disk too (a signed
// comparison lets a negative one through), and is read where it points.
void NoteStrays(const D88Image& image, int distinct, DiskCut& cut) {
  const std::int64_t start = image.DiskOffset(cut.disk);
  const std::int64_t end = image.DiskEnd(cut.disk);
  for (const D88Image::RunReport& report : cut.reports) {
    for (int k = 0; k < report.RecordsKept(); ++k) {
      const D88Image::SectorRecord& sector = report.sectors[k];
      // As far as a cut reads it: a size field past a sector's bytes is
      // told of as doubtful already.
      const std::int64_t last = sector.offset + D88Image::kRecordHeaderSize +
                                std::min<int>(sector.dataSize, kSectorBytes);
      if (sector.offset >= start && last <= end) {
        continue;
      }
      bool seen = false;
      for (std::size_t i = 0; i < cut.strayCount && !seen; ++i) {
        seen = cut.strays[i].track == sector.track;
      }
      if (!seen) {
        // Where it runs out of the disk: its start, or its end.
        const std::int64_t out = sector.offset >= start && sector.offset < end
                                     ? last - 1
                                     : sector.offset;
        const int in = DiskHolding(image, distinct, out);
        cut.strays[cut.strayCount++] = {sector.track,
                                        static_cast<std::int8_t>(in)};
      }
    }
  }
}

}  // namespace

DiskSummary SummarizeDisks(const D88Image& image) {
  DiskSummary disks{image.DiskCount(), -1, false, false};
  for (int disk = 1; disk < image.DiskCount(); ++disk) {
    if (image.DiskOffset(disk) <= image.DiskOffset(disk - 1)) {
      disks.distinct = disk;
      disks.repeatAfter = disk - 1;
      disks.zeroSize = image.DiskOffset(disk) == image.DiskOffset(disk - 1);
      return disks;
    }
  }
  disks.atLeast = image.MoreThanIndexed();
  return disks;
}

void ReadDisk(D88Image& image, int disk, int distinct, DiskCut& cut) {
  // As a run of its own would find it: no byte of another disk or image.
  std::memset(&cut, 0, sizeof cut);
  cut.disk = disk;
  image.SelectDisk(disk);
  ReadHeader(image, disk, cut.header);
  image.SetSectorRange(kFirstSector, kLastSector);
  // The driver lands first, and music 1 on its bytes: a sector the music
  // lacks keeps them.
  ReadRun(image, cut, 0, cut.driver);
  std::memcpy(cut.area + kDriverRun.bufferOffset, cut.driver,
              sizeof cut.driver);
  for (int slot = 1; slot < kRunCount; ++slot) {
    ReadRun(image, cut, slot, cut.area + kRuns[slot]->bufferOffset);
  }
  NoteStrays(image, distinct, cut);
  cut.recordCount = FindMusicRecords(cut.area, kScannedBytes, cut.records);
}

int ReadDisks(D88Image& image, ImageDisks& disks) {
  const int distinct = disks.summary.distinct;
  constexpr std::size_t kMoreBytes = sizeof(DiskCut) * (kMostDisks - 1);
  if (distinct > 1 && disks.more == nullptr) {
    disks.more = static_cast<DiskCut*>(MapZeroedMemory(kMoreBytes));
    if (disks.more == nullptr) {
      return ENOMEM;
    }
  }
  for (int k = 0; k < distinct; ++k) {
    if (k < disks.first || k > disks.last) {
      image.SelectDisk(k);
      disks.At(k).disk = k;
      ReadHeader(image, k, disks.At(k).header);
    }
  }
  for (int k = disks.first; k <= disks.last; ++k) {
    ReadDisk(image, k, distinct, disks.At(k));
    if (image.Error() != 0) {
      return image.Error();
    }
  }
  return 0;
}

namespace {

// The sums of up to `length` bytes from `offset`, as many as the file has.
FileSums SumBytesAt(InputFile& file, std::int64_t offset,
                    std::uint64_t length) {
  Summer summer(kEverySum);
  file.Seek(offset);
  while (length > 0) {
    std::size_t available = 0;
    const unsigned char* bytes = file.Buffered(1, &available);
    if (bytes == nullptr) {
      break;
    }
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(available, length));
    summer.Add(bytes, take);
    file.Skip(static_cast<std::int64_t>(take));
    length -= take;
  }
  return summer.Finish();
}

}  // namespace

[[gnu::cold]] int SumImage(D88Image& image, ImageDisks& disks) {
  InputFile& file = image.File();
  disks.sums = SumBytesAt(file, 0, UINT64_MAX);
  for (int k = 0; k < disks.summary.distinct; ++k) {
    DiskCut& cut = disks.At(k);
    cut.sums = SumBytesAt(file, cut.header.offset, cut.header.size);
  }
  disks.summed = true;
  return file.Error();
}

void ReleaseDisks(ImageDisks& disks) {
  if (disks.more != nullptr) {
    UnmapMemory(disks.more, sizeof(DiskCut) * (kMostDisks - 1));
    disks.more = nullptr;
  }
}

int DiskHolding(const D88Image& image, int distinct, std::int64_t offset) {
  for (int k = 0; k < distinct && k < image.DiskCount(); ++k) {
    if (offset >= image.DiskOffset(k) && offset < image.DiskEnd(k)) {
      return k;
    }
  }
  return -1;
}
