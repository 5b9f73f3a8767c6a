// D88 layout as this reader sees it (numbers little-endian):
//
//   disk image, repeated back to back in the file
//   +0x000  16  disk name, zero-padded
//   +0x01B   1  media type
//   +0x01C   4  disk size, header included -> start of the next disk
//   +0x020 656  164 track offsets from the disk's start (0 = no track)
//   +0x2B0      tracks ...
//
//   track = sector records back to back, each
//   +0  C  +1  H  +2  R  +3  N        sector ID
//   +4   2  sectors in this track     ends the walk
//   +6   8  (not read)
//   +14  2  data size                 bytes that follow
//   +16     data
#include "d88_image.h"

#include "little_endian.h"

namespace {

constexpr int kSizeFieldOffset = 0x1C;
constexpr int kMediaTypeOffset = 0x1B;
constexpr int kTrackTableOffset = 0x20;
constexpr int kRecordHeaderSize = 16;
constexpr std::int64_t kMaxFileOffset = 0x7FFFFFFF;

struct RecordHeader {
  unsigned char bytes[kRecordHeaderSize];
  int Count() const { return ReadLE16(bytes + 4); }
  int DataSize() const { return ReadLE16(bytes + 14); }
};

}  // namespace

D88Image::D88Image()
    : diskCount(0),
      firstSector(1),
      lastSector(16),
      diskOffsets(),
      diskSize(0),
      diskBase(0),
      trackOffsets(),
      mediaType(-1),
      diskName() {}

bool D88Image::Open(const char* path) {
  file.Close();
  if (path == nullptr) {
    diskCount = 0;
    mediaType = -1;
    return true;
  }
  if (!file.Open(path)) {
    return false;
  }
  diskCount = 0;
  // 64 bits, so that no chain of size fields can wrap the running offset.
  std::int64_t offset = 0;
  while (diskCount < kMaxDisks) {
    if (offset < 0 || offset > kMaxFileOffset) {
      break;
    }
    diskOffsets[diskCount] = static_cast<std::int32_t>(offset);
    unsigned char header[kHeaderSize];
    if (!file.Seek(offset) ||
        file.Read(header, sizeof header) != sizeof header) {
      break;
    }
    offset += ReadLE32(header + kSizeFieldOffset);
    ++diskCount;
  }
  return true;
}

bool D88Image::SelectDisk(int index) {
  if (!file.IsOpen()) {
    return false;
  }
  diskBase = -1;
  mediaType = -1;
  diskSize = 0;
  diskName[0] = '\0';
  if (index < 0 || index >= diskCount) {
    return false;
  }
  diskBase = diskOffsets[index];
  unsigned char header[kHeaderSize] = {};
  file.Seek(diskBase);
  file.Read(header, sizeof header);
  for (int i = 0; i < kTrackCount; ++i) {
    trackOffsets[i] = ReadLE32(header + kTrackTableOffset + 4 * i);
  }
  mediaType = header[kMediaTypeOffset];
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
  if (!SeekTrack(track)) {
    return 0;
  }
  // Bounded by the 16-bit count of the header just read.
  for (int i = 0;; ++i) {
    RecordHeader header;
    if (file.Read(header.bytes, kRecordHeaderSize) != kRecordHeaderSize) {
      return 0;
    }
    const int count = header.Count();
    const int size = header.DataSize();
    if (count == 0) {
      return 0;
    }
    if (header.bytes[0] == c && header.bytes[1] == h && header.bytes[2] == r &&
        header.bytes[3] == n) {
      const int amount = size > capacity ? (capacity > 0 ? capacity : 0) : size;
      file.Read(dest, static_cast<std::size_t>(amount));
      return amount;
    }
    file.Skip(size);
    // Headers whose counts disagree may put i past count - 1 already.
    if (i >= count - 1) {
      return 0;
    }
  }
}

int D88Image::ReadSectors(int track, int c, int h, int r, int n,
                          unsigned char* dest, int length) {
  // n beyond any real size code would overflow the shift; such a step is
  // longer than any run, so every read gets clamped to what remains.
  const std::int64_t fullStep =
      (n >= 0 && n < 32) ? (std::int64_t{128} << n) : std::int64_t{1} << 32;
  int total = 0;
  while (total < length) {
    const int step = static_cast<int>(
        length - total < fullStep ? length - total : fullStep);
    const int got = ReadSector(track, c, h, r, n, dest, step);
    if (got < step) {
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
    RecordHeader header;
    if (file.Read(header.bytes, kRecordHeaderSize) != kRecordHeaderSize) {
      return result;
    }
    for (int k = 0; k < 4; ++k) {
      dest[4 * i + k] = header.bytes[k];
    }
    result += 4;
    file.Skip(header.DataSize());
    // A count of 0 never ends the listing; only capacity or the file does.
    const int count = header.Count();
    if (count != 0 && i >= count - 1) {
      break;
    }
  }
  return result;
}
