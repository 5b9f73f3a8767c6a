// D88 layout as this reader sees it (numbers little-endian):
//
//   disk image, repeated back to back in the file
//   +0x000  16  disk name, zero-padded
//   +0x01A   1  write protection (0x10 = protected)
//   +0x01B   1  media type
//   +0x01C   4  disk size, header included -> start of the next disk
//   +0x020 656  164 track offsets from the disk's start (0 = no track)
//   +0x2B0      tracks ...
//
//   track = sector records back to back, each
//   +0  C  +1  H  +2  R  +3  N        sector ID
//   +4   2  sectors in this track     ends the walk
//   +6   1  density: 0x00 double, 0x40 single
//   +7   1  deleted-data mark: 0x10
//   +8   1  status the drive reported: 0x00 normal, 0xA0 ID CRC error,
//           0xB0 data CRC error, 0xE0 no address mark, 0xF0 no data mark
//   +9   5  (not read)
//   +14  2  data size                 bytes that follow
//   +16     data
#include "d88_image.h"

#include <cstring>

#include "little_endian.h"

namespace {

constexpr int kSizeFieldOffset = 0x1C;
constexpr int kProtectionOffset = 0x1A;
constexpr int kMediaTypeOffset = 0x1B;
constexpr int kTrackTableOffset = 0x20;
constexpr std::int64_t kMaxFileOffset = 0x7FFFFFFF;

bool IsByte(int value) { return value >= 0 && value <= 0xFF; }

int RecordCount(const unsigned char* header) { return ReadLE16(header + 4); }
int RecordDataSize(const unsigned char* header) {
  return ReadLE16(header + 14);
}

}  // namespace

D88Image::D88Image()
    : diskCount(0),
      firstSector(1),
      lastSector(16),
      diskOffsets(),
      diskSizes(),
      diskSize(0),
      diskBase(0),
      trackOffsets(),
      mediaType(-1),
      diskName() {}

bool D88Image::Open(const char* path, unsigned how) {
  file.Close();
  if (path == nullptr) {
    diskCount = 0;
    mediaType = -1;
    return true;
  }
  if (!file.Open(path, how)) {
    return false;
  }
  IndexDisks();
  return true;
}

bool D88Image::OpenStandardInput() {
  if (!file.OpenStandardInput()) {
    return false;
  }
  IndexDisks();
  return true;
}

bool D88Image::OpenHandle(std::intptr_t opened) {
  if (!file.OpenHandle(opened)) {
    return false;
  }
  IndexDisks();
  return true;
}

void D88Image::IndexDisks() {
  diskCount = 0;
  // 64 bits, so that no chain of size fields can wrap the running offset.
  std::int64_t offset = 0;
  while (diskCount < kMaxDisks) {
    if (offset < 0 || offset > kMaxFileOffset) {
      break;
    }
    diskOffsets[diskCount] = static_cast<std::int32_t>(offset);
    const unsigned char* header = nullptr;
    if (!file.Seek(offset) || (header = file.Take(kHeaderSize)) == nullptr) {
      break;
    }
    diskSizes[diskCount] = ReadLE32(header + kSizeFieldOffset);
    offset += diskSizes[diskCount];
    ++diskCount;
  }
  moreThanIndexed = diskCount == kMaxDisks && offset >= 0 &&
                    offset <= kMaxFileOffset && file.Seek(offset) &&
                    file.Take(kHeaderSize) != nullptr;
}

bool D88Image::SelectDisk(int index) {
  if (!file.IsOpen()) {
    return false;
  }
  diskBase = -1;
  mediaType = -1;
  diskSize = 0;
  diskName[0] = '\0';
  protection = 0;
  if (index < 0 || index >= diskCount) {
    return false;
  }
  diskBase = diskOffsets[index];
  unsigned char header[kHeaderSize] = {};
  file.Seek(diskBase);
  file.Read(header, sizeof header);  // indexing has seen it whole
  for (int i = 0; i < kTrackCount; ++i) {
    trackOffsets[i] = ReadLE32(header + kTrackTableOffset +
                               4 * static_cast<std::ptrdiff_t>(i));
  }
  mediaType = header[kMediaTypeOffset];
  protection = header[kProtectionOffset];
  diskSize = ReadLE32(header + kSizeFieldOffset);
  // strncpy's rule: stop after a zero byte and zero-fill the rest; the
  // terminator at [16] is never touched.
  bool ended = false;
  for (int i = 0; i < kNameLength; ++i) {
    ended = ended || header[i] == 0;
    diskName[i] = ended ? '\0' : static_cast<char>(header[i]);
  }
  return true;
}

void D88Image::SetSectorRange(int first, int last) {
  firstSector = first;
  lastSector = last;
}

bool D88Image::SeekTrack(int track) {
  if (!file.IsOpen() || track < 0 || track >= kTrackCount) {
    return false;
  }
  const std::int32_t offset = trackOffsets[track];
  if (offset == 0 || offset > diskSize) {
    return false;
  }
  // A negative sum (a negative offset) names no place in the file.
  return file.Seek(std::int64_t{diskBase} + offset);
}

int D88Image::ReadSector(int track, int c, int h, int r, int n,
                         unsigned char* dest, int capacity) {
  int arrived = 0;
  return FindSector(track, c, h, r, n, dest, capacity, &arrived);
}

// ReadSector, also telling how many of the bytes asked for arrived, and in
// `walk` how the walk ended. One function, longer than most: the walk's
// state lives in registers across the loop, and a call out of it would
// pass that state through memory on every record.
int D88Image::FindSector(int track, int c, int h, int r, int n,
                         unsigned char* dest, int capacity, int* arrived) {
  *arrived = 0;
  walk.matched = false;
  walk.fileEnded = false;
  // An ID byte holds 0..255; no record matches anything else, so such a
  // walk could only end in "not found".
  if (!IsByte(c) || !IsByte(h) || !IsByte(r) || !IsByte(n) ||
      !SeekTrack(track)) {
    return 0;
  }
  const unsigned char id[4] = {
      static_cast<unsigned char>(c), static_cast<unsigned char>(h),
      static_cast<unsigned char>(r), static_cast<unsigned char>(n)};
  // The walk runs over the stream's buffer in locals and tells the stream
  // only at refills: this loop is where a long track spends its time.
  const unsigned char* bytes = nullptr;
  std::size_t left = 0;        // buffered bytes from `bytes` on
  std::int64_t unskipped = 0;  // walked past but not yet skipped
  int lastSize = 0;
  std::size_t lastStep = D88Image::kRecordHeaderSize;
  // Bounded by the 16-bit count of the header just read.
  for (int i = 0;; ++i) {
    if (left < D88Image::kRecordHeaderSize) {
      file.Skip(unskipped);
      unskipped = 0;
      // A local of its own keeps `left` in a register.
      std::size_t available = 0;
      bytes = file.Buffered(D88Image::kRecordHeaderSize, &available);
      if (bytes == nullptr) {
        walk.fileEnded = true;
        return 0;
      }
      left = available;
    }
    const int count = RecordCount(bytes);
    const int size = RecordDataSize(bytes);
    if (count == 0) {
      return 0;
    }
    if (std::memcmp(bytes, id, sizeof id) == 0) {
      SectorRecord& record = walk.record;
      record.offset = file.Position() + unskipped;
      record.dataSize = static_cast<std::uint16_t>(size);
      record.c = bytes[0];
      record.h = bytes[1];
      record.r = bytes[2];
      record.n = bytes[3];
      record.density = bytes[6];
      record.deleted = bytes[7];
      record.status = bytes[8];
      walk.position = i;
      walk.count = count;
      walk.matched = true;
      file.Skip(unskipped + D88Image::kRecordHeaderSize);
      const int amount = size > capacity ? (capacity > 0 ? capacity : 0) : size;
      *arrived =
          static_cast<int>(file.Read(dest, static_cast<std::size_t>(amount)));
      return amount;
    }
    // Records of a track mostly share one size. Testing for the last step
    // turns the next header's address into a predicted branch instead of a
    // wait for this header's size field, so long walks run at memory speed.
    if (size == lastSize && lastStep <= left) {
      bytes += lastStep;
      left -= lastStep;
      unskipped += static_cast<std::int64_t>(lastStep);
    } else {
      lastSize = size;
      lastStep = D88Image::kRecordHeaderSize + static_cast<std::size_t>(size);
      unskipped += static_cast<std::int64_t>(lastStep);
      if (lastStep <= left) {
        bytes += lastStep;
        left -= lastStep;
      } else {
        left = 0;
      }
    }
    // Headers whose counts disagree may put i past count - 1 already.
    if (i >= count - 1) {
      return 0;
    }
  }
}

// Whether a record after position `at` of the track has the ID `id`; the
// stream is at the record after it. The walk ends as FindSector's does.
bool D88Image::LaterRecordHas(const unsigned char* id, int at) {
  // Bounded by the 16-bit count of the header just read.
  for (int i = at + 1;; ++i) {
    const unsigned char* header = file.Take(D88Image::kRecordHeaderSize);
    if (header == nullptr) {
      return false;
    }
    const int count = RecordCount(header);
    if (count == 0) {
      return false;
    }
    if (std::memcmp(header, id, 4) == 0) {
      return true;
    }
    file.Skip(RecordDataSize(header));
    if (i >= count - 1) {
      return false;
    }
  }
}

// One function, longer than most, as FindSector is: with the keeping of a
// matched record and the reason of a shortfall as calls of their own, the
// worst-case image took 4 % longer.
int D88Image::ReadSectors(int track, int c, int h, int r, int n,
                          unsigned char* dest, int length, RunReport* report) {
  RunReport ignored{};
  RunReport& run = report != nullptr ? *report : ignored;
  SectorRecord* const records = run.sectors;
  const int recordCapacity = records != nullptr ? run.sectorCapacity : 0;
  run = RunReport{};
  run.sectors = records;
  run.sectorCapacity = recordCapacity;
  // n beyond any real size code would overflow the shift; such a step is
  // longer than any run, so every read gets clamped to what remains.
  const std::int64_t fullStep =
      (n >= 0 && n < 32) ? (std::int64_t{128} << n) : std::int64_t{1} << 32;
  int total = 0;
  while (total < length) {
    const int step =
        static_cast<int>(length - total < fullStep ? length - total : fullStep);
    int arrived = 0;
    const int got = FindSector(track, c, h, r, n, dest, step, &arrived);
    run.delivered += arrived;
    if (walk.matched) {
      if (run.sectorCount < recordCapacity) {
        SectorRecord& record = records[run.sectorCount];
        record = walk.record;
        record.duplicate = false;
        record.track = static_cast<std::uint8_t>(track);
        // On from the end of its data, with a skip rather than a seek: the
        // window keeps the track's start for the next sector's walk.
        if (walk.position < walk.count - 1) {
          file.Skip(walk.record.dataSize - arrived);
          const unsigned char id[4] = {record.c, record.h, record.r, record.n};
          record.duplicate = LaterRecordHas(id, walk.position);
        }
      }
      ++run.sectorCount;
    }
    const bool whole = got >= step;
    if ((!whole || arrived < got) &&
        run.shortfall == RunReport::Shortfall::kNone) {
      run.shortfall = got == 0
                          ? (walk.fileEnded ? RunReport::Shortfall::kFileEnds
                                            : RunReport::Shortfall::kMissing)
                      : got < step ? RunReport::Shortfall::kShort
                                   : RunReport::Shortfall::kCutOff;
      run.c = c;
      run.h = h;
      run.r = r;
    }
    if (!whole) {
      return total;
    }
    dest += step;
    total += step;
    if (r == lastSector) {
      ++track;
      if (h == 0) {
        h = 1;
      } else {
        h = 0;
        ++c;
      }
      r = firstSector;
    } else {
      ++r;
    }
  }
  return total;
}

int D88Image::ReadTrackIds(int track, unsigned char* dest, int capacity) {
  if (!SeekTrack(track)) {
    return 0;
  }
  int result = 0;
  for (int i = 0; 4 * static_cast<std::int64_t>(i) < capacity; ++i) {
    const unsigned char* header = file.Take(D88Image::kRecordHeaderSize);
    if (header == nullptr) {
      return result;
    }
    for (int k = 0; k < 4; ++k) {
      dest[4 * i + k] = header[k];
    }
    result += 4;
    file.Skip(RecordDataSize(header));
    // A count of 0 never ends the listing; only capacity or the file does.
    const int count = RecordCount(header);
    if (count != 0 && i >= count - 1) {
      break;
    }
  }
  return result;
}
