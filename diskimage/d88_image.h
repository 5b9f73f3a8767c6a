#ifndef MELSEP_DISKIMAGE_D88_IMAGE_H
#define MELSEP_DISKIMAGE_D88_IMAGE_H

#include <cstdint>

#include "input_file.h"

// Reader of a D88 file: one or more floppy-disk images stored back to back.
// Open() indexes the disks, SelectDisk() loads one disk's header, and the
// Read* calls find sectors of that disk by their C/H/R/N ID. Failures give a
// smaller result (false, 0 bytes); the reader never prints.
class D88Image {
 public:
  static constexpr int kMaxDisks = 64;
  static constexpr int kTrackCount = 164;
  static constexpr int kHeaderSize = 0x2B0;
  static constexpr int kNameLength = 16;
  static constexpr int kRecordHeaderSize = 16;  // before a sector's data

  // One sector record that a run used, as the image tells of it: what the
  // drive reported when the disk was dumped, and where the record lies.
  struct SectorRecord {
    std::int64_t offset;     // of its 16-byte header, in the file
    std::uint16_t dataSize;  // the size field
    std::uint8_t c, h, r, n;
    std::uint8_t density;  // 0x00 double, 0x40 single
    std::uint8_t deleted;  // 0x10: the deleted-data mark
    std::uint8_t status;   // 0x00 normal, else the drive's error
    bool duplicate;        // a later record of its track has the same ID
    std::uint8_t track;    // the table's entry it was found through
  };
  static constexpr std::uint8_t kSingleDensity = 0x40;
  static constexpr std::uint8_t kDeletedMark = 0x10;
  static constexpr std::uint8_t kProtectedFlag = 0x10;  // in the disk header

  // How a ReadSectors run went, for callers that tell of lost data.
  // Plain data: zero (value-initialized) means a complete run, and asks
  // for no sector records.
  struct RunReport {
    int delivered;  // bytes that arrived in dest, a short sector's too
    // The first sector not read in full: missing, shorter than its step,
    // cut off by the end of the file, or not found before the file ended.
    // All zero when there was none.
    enum class Shortfall {
      kNone,
      kMissing,
      kShort,
      kCutOff,
      kFileEnds
    } shortfall;
    int c, h, r;
    // Given by the caller, kept by the run: where the records of the
    // sectors found go, in order, and how many fit. sectorCount counts
    // every sector found, those past the capacity too.
    SectorRecord* sectors;
    int sectorCapacity;
    int sectorCount;

    bool Complete() const { return shortfall == Shortfall::kNone; }
    // How many records `sectors` holds.
    int RecordsKept() const {
      return sectorCount < sectorCapacity ? sectorCount : sectorCapacity;
    }
  };

  D88Image();
  ~D88Image() = default;  // the stream closes itself
  D88Image(const D88Image&) = delete;
  D88Image& operator=(const D88Image&) = delete;

  // With a path: opens the file (`how` as for InputFile::Open) and indexes
  // its disks; false only when it cannot be opened. With nullptr: closes
  // the image and returns true.
  bool Open(const char* path, unsigned how = 0);
  // Opens standard input and indexes its disks.
  bool OpenStandardInput();
  // Indexes the disks of a handle that the calls it reads through opened.
  bool OpenHandle(std::intptr_t opened);
  // The system's calls that it reads through, or a test's; an image open
  // through others is closed first.
  void ReadThrough(const InputCalls& calls) { file.ReadThrough(calls); }
  // Through a window of its own, for an image read beside others.
  void ReadsInto(InputFile::Window* own) { file.ReadsInto(own); }
  // The system's reason when Open failed, or for the first read that failed
  // other than at the end of the file; 0 when none did.
  int Error() const { return file.Error(); }
  // Whether the failed Open was a stream too long to be held in memory.
  bool TooLongStream() const { return file.TooLongStream(); }
  // The file it reads, for telling it from the files a caller writes.
  const InputFile& File() const { return file; }
  InputFile& File() { return file; }
  bool SelectDisk(int index);
  int DiskCount() const { return diskCount; }
  const char* DiskName() const { return diskName; }
  int MediaType() const { return mediaType; }
  // The size field of the selected disk, as stored.
  std::int32_t DiskSize() const { return diskSize; }
  // Whether the selected disk's header sets the write-protect flag.
  bool WriteProtected() const { return (protection & kProtectedFlag) != 0; }
  // Where the header of disk `index` (0 .. DiskCount() - 1) lies.
  std::int64_t DiskOffset(int index) const { return diskOffsets[index]; }
  // The bytes its size field gives it, from its header on: none for a
  // size of 0, or one that points back.
  std::int64_t DiskEnd(int index) const {
    return diskSizes[index] > 0
               ? std::int64_t{diskOffsets[index]} + diskSizes[index]
               : diskOffsets[index];
  }
  // Whether indexing stopped at kMaxDisks with a whole header after them.
  bool MoreThanIndexed() const { return moreThanIndexed; }

  // Sector numbers of one track side, for stepping in ReadSectors.
  void SetSectorRange(int first, int last);
  // Bytes asked of the file for the sector (at most capacity), 0 if absent.
  int ReadSector(int track, int c, int h, int r, int n, unsigned char* dest,
                 int capacity);
  // Reads consecutive sectors across sides and cylinders until length bytes
  // or the first short or missing sector; returns the bytes of whole steps.
  int ReadSectors(int track, int c, int h, int r, int n, unsigned char* dest,
                  int length, RunReport* report = nullptr);
  // Writes the C, H, R, N of each sector record, 4 bytes apiece.
  int ReadTrackIds(int track, unsigned char* dest, int capacity);

 private:
  bool SeekTrack(int track);
  void IndexDisks();
  int FindSector(int track, int c, int h, int r, int n, unsigned char* dest,
                 int capacity, int* arrived);
  bool LaterRecordHas(const unsigned char* id, int at);

  InputFile file;
  int diskCount;
  int firstSector;
  int lastSector;
  std::int32_t diskOffsets[kMaxDisks];
  std::int32_t diskSizes[kMaxDisks];  // their size fields
  std::int32_t diskSize;
  std::int32_t diskBase;
  std::int32_t trackOffsets[kTrackCount];
  int mediaType;
  char diskName[kNameLength + 1];
  std::uint8_t protection = 0;
  bool moreThanIndexed = false;
  // How the last FindSector walk ended besides its bytes: written only
  // where it ends, so that the walk keeps everything else in registers.
  struct Walk {
    SectorRecord record;  // of the record found, but for `duplicate`
    int position;         // its place in the track
    int count;            // the count its header gives
    bool matched;
    bool fileEnded;  // the walk ran into the end of the file
  } walk = {};
};

#endif  // MELSEP_DISKIMAGE_D88_IMAGE_H
