#include "d88_image.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>

#include "d88_builder.h"
#include "little_endian.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using d88::Disk;
using d88::Sector;
using testsupport::SameBytes;

// Without tracks a disk is just its 688-byte header, which keeps images of many disks small.
Disk NamedDisk(const std::string& name) {
  Disk disk;
  disk.name = name;
  return disk;
}

Sector MakeSector(int c, int h, int r, const Bytes& data, int n = 3) {
  Sector sector;
  sector.c = static_cast<std::uint8_t>(c);
  sector.h = static_cast<std::uint8_t>(h);
  sector.r = static_cast<std::uint8_t>(r);
  sector.n = static_cast<std::uint8_t>(n);
  sector.data = data;
  return sector;
}

class ReaderTest : public ::testing::Test {
 protected:
  // Writes the image to a file and opens it; selects disk 0 when asked.
  void Load(const Bytes& bytes, bool select = true) {
    const std::string path = dir.Path("image.d88");
    testsupport::WriteFile(path, bytes);
    // A failed ASSERT here returns from Load only; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(image.Open(path.c_str()));
    if (select) {
      ASSERT_TRUE(image.SelectDisk(0));
    }
  }

  // Declared before the reader, so the reader is destroyed first, while the directory object still
  // exists.
  testsupport::TempDir dir;
  D88Image image;
};

TEST(LittleEndianTest, DecodesUnsignedBytesLeastSignificantFirst) {
  // The bytes of 0x80 and above catch a decoder that sign-extends a byte before joining it to the
  // others; the second group sets the top bit of the 32-bit value.
  const unsigned char bytes[] = {0xFE, 0xFF, 0xFF, 0x7F,
                                 0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(ReadLE16(bytes), 0xFFFE);
  EXPECT_EQ(ReadLE32(bytes), 0x7FFFFFFE);
  EXPECT_EQ(ReadLE32(bytes + 4), INT32_MIN);
}

// --- Indexing and selection ---

struct IndexCase {
  const char* name;
  Bytes image;
  // Also the first index that SelectDisk must refuse.
  int diskCount;
  int selected;  // a disk to select, whose name must then show
  const char* selectedName;
  // GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
  // parameter.
  friend void PrintTo(const IndexCase& value, std::ostream* os) {
    *os << value.name;
  }
};

Bytes TwoDisksAndTail() {
  Bytes bytes = d88::BuildImage({NamedDisk("FIRST"), NamedDisk("SECOND")});
  // One byte less than the 688 of a header, so the tail cannot count as a third disk.
  bytes.resize(bytes.size() + 687, 0xEE);
  return bytes;
}

// The second header really does follow at 688, but the first disk's size field does not lead
// there, so no case expects to see SECOND.
Bytes DisksWithSizeField(std::uint32_t size) {
  Disk first = NamedDisk("ONLY");
  first.sizeField = size;
  Bytes bytes = d88::BuildImage({first, NamedDisk("SECOND")});
  return bytes;
}

Bytes ManyDisks(int count) {
  std::vector<Disk> disks;
  for (int i = 0; i < count; ++i) {
    disks.push_back(NamedDisk("DISK" + std::to_string(i)));
  }
  return d88::BuildImage(disks);
}

class IndexingTest : public ReaderTest,
                     public ::testing::WithParamInterface<IndexCase> {};

TEST_P(IndexingTest, CountsReachableHeaders) {
  const IndexCase& c = GetParam();
  // Not selected here, since the shortest image has no disk 0.
  Load(c.image, false);
  EXPECT_EQ(image.DiskCount(), c.diskCount);
  if (c.selectedName != nullptr) {
    ASSERT_TRUE(image.SelectDisk(c.selected));
    EXPECT_STREQ(image.DiskName(), c.selectedName);
  }
  EXPECT_FALSE(image.SelectDisk(c.diskCount));
  EXPECT_FALSE(image.SelectDisk(-1));
}

// A size of 0 makes the next header the same one again, so the count is expected to stop at the
// limit of 64 and disk 63 still to be named ONLY. With 65 real disks the last one reached is
// DISK63.
INSTANTIATE_TEST_SUITE_P(
    Images, IndexingTest,
    ::testing::Values(
        IndexCase{"ShorterThanOneHeader", Bytes(687, 0x41), 0, 0, nullptr},
        IndexCase{"TwoDisksThenShortTail", TwoDisksAndTail(), 2, 1, "SECOND"},
        IndexCase{"ZeroSizeNeverMoves", DisksWithSizeField(0), 64, 63, "ONLY"},
        IndexCase{"MoreThan64Disks", ManyDisks(65), 64, 63, "DISK63"},
        // The next header would lie far past the end of the file.
        IndexCase{"SizeToTop", DisksWithSizeField(0x7FFFFFFF), 1, 0, "ONLY"},
        // A size that would make the running offset negative ends indexing.
        IndexCase{"NegativeSize", DisksWithSizeField(0x80000000), 1, 0, "ONLY"},
        IndexCase{"SizeMinusOne", DisksWithSizeField(0xFFFFFFFF), 1, 0,
                  "ONLY"}),
    testsupport::CaseName());

TEST_F(ReaderTest, SelectionLoadsNameAndMediaType) {
  Disk disk = NamedDisk("ABCDEFGHIJKLMNOPQRSTU");  // 21 characters
  disk.mediaType = 0x20;
  Disk shortName = NamedDisk("AB");
  Bytes bytes = d88::BuildImage({disk, shortName});
  // The second disk starts where the first one's bytes end. Its name is A, B, 0, so a Z at byte 5
  // shows up only if the reader copies on past the zero.
  bytes[d88::BuildDisk(disk).size() + 5] = 'Z';  // after the name's zero
  Load(bytes);
  EXPECT_STREQ(image.DiskName(), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(image.MediaType(), 0x20);
  ASSERT_TRUE(image.SelectDisk(1));
  EXPECT_STREQ(image.DiskName(), "AB");
  EXPECT_EQ(image.MediaType(), 0);

  // A failed selection resets it; closing keeps the last name.
  EXPECT_FALSE(image.SelectDisk(2));
  EXPECT_STREQ(image.DiskName(), "");
  EXPECT_EQ(image.MediaType(), -1);
  ASSERT_TRUE(image.SelectDisk(0));
  // Opening null succeeds and acts as a close: no disks are left, and selection fails until
  // another file is opened.
  EXPECT_TRUE(image.Open(nullptr));
  EXPECT_EQ(image.DiskCount(), 0);
  EXPECT_EQ(image.MediaType(), -1);
  EXPECT_STREQ(image.DiskName(), "ABCDEFGHIJKLMNOP");
  EXPECT_FALSE(image.SelectDisk(0));
}

TEST_F(ReaderTest, OpenFailsOnMissingFileAndDirectory) {
  EXPECT_FALSE(image.Open(dir.Path("missing.d88").c_str()));
  EXPECT_FALSE(image.Open(dir.Work().c_str()));
  EXPECT_FALSE(image.SelectDisk(0));
}

TEST_F(ReaderTest, OpenWhileOpenReplacesTheFile) {
  Load(ManyDisks(3));
  const std::string second = dir.Path("second.d88");
  testsupport::WriteFile(second, d88::BuildImage({NamedDisk("OTHER")}));
  ASSERT_TRUE(image.Open(second.c_str()));
  // The count must come from the new file alone, with nothing left of the three disks before.
  EXPECT_EQ(image.DiskCount(), 1);
  ASSERT_TRUE(image.SelectDisk(0));
  EXPECT_STREQ(image.DiskName(), "OTHER");
}

// --- Sector access ---

// One track (index 2) of three 256-byte sectors R1, R2, R3 (N = 1).
Disk SmallTrackDisk() {
  Disk disk;
  for (int r = 1; r <= 3; ++r) {
    // Seeding with R gives each sector other bytes, so reading the wrong one is noticed. Index 2
    // is C = 2 / 2 = 1, H = 2 % 2 = 0.
    disk.tracks[2].sectors.push_back(MakeSector(
        1, 0, r, d88::Pattern(256, static_cast<std::uint8_t>(r)), 1));
  }
  return disk;
}

struct MissCase {
  const char* name;
  Disk disk;
  int track;
  int r;
  friend void PrintTo(const MissCase& value, std::ostream* os) {
    *os << value.name;
  }
};

Disk WithOffset(int track, std::uint32_t value) {
  Disk disk = SmallTrackDisk();
  // The records stay at their true place; just the table entry changes.
  disk.offsetOverrides[track] = value;
  return disk;
}

Disk WithFirstCount(std::uint16_t count) {
  Disk disk = SmallTrackDisk();
  disk.tracks[2].sectors[0].count = count;
  return disk;
}

Disk WithSecondCount(std::uint16_t count) {
  Disk disk = SmallTrackDisk();
  disk.tracks[2].sectors[1].count = count;
  return disk;
}

class SectorMissTest : public ReaderTest,
                       public ::testing::WithParamInterface<MissCase> {};

TEST_P(SectorMissTest, ReturnsZeroAndLeavesDestUntouched) {
  const MissCase& c = GetParam();
  Load(d88::BuildDisk(c.disk));
  // The prefill proves that a miss writes nothing, not even part of a sector.
  Bytes dest(256, 0xAA);
  EXPECT_EQ(image.ReadSector(c.track, 1, 0, c.r, 1, dest.data(), 256), 0);
  EXPECT_TRUE(SameBytes(Bytes(256, 0xAA), dest));
}

// The table runs from 0x20 to 0x2B0, which is 656 / 4 = 164 entries, so 163 is the last valid
// index. The built disk has 688 + 3 * (16 + 256) = 1504 bytes, far below the offset 0x100000. R
// 257 and R -255 would both become 1 if cut to a byte before the comparison, and so wrongly match
// the first sector.
INSTANTIATE_TEST_SUITE_P(
    Tracks, SectorMissTest,
    ::testing::Values(
        MissCase{"TrackPastTable", SmallTrackDisk(), 164, 1},
        MissCase{"NegativeTrack", SmallTrackDisk(), -1, 1},
        MissCase{"AbsentTrack", SmallTrackDisk(), 3, 1},
        MissCase{"OffsetPastDiskSize", WithOffset(2, 0x100000), 2, 1},
        MissCase{"NegativeOffset", WithOffset(2, 0xFFFFFF00), 2, 1},
        MissCase{"IdNotOnTrack", SmallTrackDisk(), 2, 4},
        // An ID byte holds 0..255: R 257 and R -255 are no R1.
        MissCase{"IdPastAByte", SmallTrackDisk(), 2, 257},
        MissCase{"IdBelowZero", SmallTrackDisk(), 2, -255},
        // A count of 0 ends the walk before its matching ID is looked at.
        MissCase{"FirstCountZero", WithFirstCount(0), 2, 1},
        // Counts that disagree: the second header says the track has one
        // sector, so the walk is already past its end.
        MissCase{"CountShrinks", WithSecondCount(1), 2, 3}),
    testsupport::CaseName());

TEST_F(ReaderTest, ReadsSectorByIdAndClampsToCapacity) {
  const Disk disk = SmallTrackDisk();
  Load(d88::BuildDisk(disk));
  Bytes dest(256, 0);
  EXPECT_EQ(image.ReadSector(2, 1, 0, 3, 1, dest.data(), 256), 256);
  EXPECT_TRUE(SameBytes(disk.tracks.at(2).sectors[2].data, dest));

  Bytes part(100, 0xAA);
  EXPECT_EQ(image.ReadSector(2, 1, 0, 2, 1, part.data(), 100), 100);
  const Bytes& second = disk.tracks.at(2).sectors[1].data;
  EXPECT_TRUE(SameBytes(Bytes(second.begin(), second.begin() + 100), part));
  // As little as a byte, or nothing.
  EXPECT_EQ(image.ReadSector(2, 1, 0, 3, 1, part.data(), 1), 1);
  EXPECT_EQ(part[0], disk.tracks.at(2).sectors[2].data[0]);
  EXPECT_EQ(image.ReadSector(2, 1, 0, 3, 1, part.data(), 0), 0);
  // A C, H or N past a byte, or a size code past any, names no sector.
  for (const auto& [c, h, n] :
       {std::tuple{257, 0, 1}, std::tuple{-1, 0, 1}, std::tuple{1, 256, 1},
        std::tuple{1, -256, 1}, std::tuple{1, 0, 257},
        std::tuple{1, 0, -255}}) {
    EXPECT_EQ(image.ReadSector(2, c, h, 1, n, dest.data(), 256), 0)
        << c << " " << h << " " << n;
    EXPECT_EQ(image.ReadSectors(2, c, h, 1, n, dest.data(), 256), 0)
        << c << " " << h << " " << n;
  }
  EXPECT_EQ(image.ReadSectors(2, 1, 0, 1, 40, dest.data(), 256), 0);
  EXPECT_EQ(image.ReadTrackIds(3, dest.data(), 256), 0);  // no such track
  // Nor is there a track outside the table, whatever lies beside it (a
  // 2HD disk's media byte would be an offset into its header).
  Disk dense = SmallTrackDisk();
  dense.mediaType = 0x20;
  Load(d88::BuildDisk(dense));
  for (const int track : {-1, D88Image::kTrackCount}) {
    EXPECT_EQ(image.ReadTrackIds(track, dest.data(), 256), 0) << track;
    EXPECT_EQ(image.ReadSector(track, 1, 0, 1, 1, dest.data(), 256), 0)
        << track;
  }
  // IDs at the top of a byte are IDs all the same.
  Disk top = SmallTrackDisk();
  top.tracks[2].sectors.push_back(
      MakeSector(255, 255, 255, d88::Pattern(256, 0xFF), 1));
  Load(d88::BuildDisk(top));
  EXPECT_EQ(image.ReadSector(2, 255, 255, 255, 1, dest.data(), 256), 256);
  EXPECT_TRUE(SameBytes(top.tracks.at(2).sectors[3].data, dest));
}

// Size code 0 is a step of 128 bytes: a run of such sectors reads each.
TEST_F(ReaderTest, RunOfTheSmallestSectors) {
  Disk disk;
  for (int r = 1; r <= 2; ++r) {
    disk.tracks[2].sectors.push_back(MakeSector(
        1, 0, r, d88::Pattern(128, static_cast<std::uint8_t>(r)), 0));
  }
  Load(d88::BuildDisk(disk));
  // A run needs to know the last R of a side to step on; here R2 is the last, and 2 * 128 bytes
  // fill the buffer.
  image.SetSectorRange(1, 2);
  Bytes dest(256, 0);
  EXPECT_EQ(image.ReadSectors(2, 1, 0, 1, 0, dest.data(), 256), 256);
  Bytes expected = disk.tracks.at(2).sectors[0].data;
  const Bytes& second = disk.tracks.at(2).sectors[1].data;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(SameBytes(expected, dest));
}

TEST_F(ReaderTest, SectorOffsetsCountFromTheSelectedDisk) {
  Disk first = SmallTrackDisk();
  Disk second = SmallTrackDisk();
  // Both disks have the same table offsets and IDs. Only this data differs, so a reader that
  // forgot to add the disk's start would return the first disk's R1.
  second.tracks[2].sectors[0].data = d88::Pattern(256, 0x77);
  Load(d88::BuildImage({first, second}));
  ASSERT_TRUE(image.SelectDisk(1));
  Bytes dest(256, 0);
  EXPECT_EQ(image.ReadSector(2, 1, 0, 1, 1, dest.data(), 256), 256);
  EXPECT_TRUE(SameBytes(d88::Pattern(256, 0x77), dest));
}

TEST_F(ReaderTest, TruncatedHeaderEndsTheWalk) {
  Bytes bytes = d88::BuildDisk(SmallTrackDisk());
  // Keep the first record and half of the second header.
  const std::size_t track = d88::kHeaderSize;
  // The cut falls at 688 + 16 + 256 + 8 = 968. The eight bytes left of the second header still
  // include its C, H, R and N, so a reader that accepted a partial header would find R2.
  bytes.resize(track + 16 + 256 + 8);
  Load(bytes);
  Bytes dest(256, 0);
  EXPECT_EQ(image.ReadSector(2, 1, 0, 2, 1, dest.data(), 256), 0);
  std::array<unsigned char, 12> ids{};
  // There is room for three IDs of four bytes, but just the one complete header is listed.
  EXPECT_EQ(image.ReadTrackIds(2, ids.data(), 12), 4);
  EXPECT_EQ(ids[2], 1);
}

// Sides and cylinders of the tool's layout, read as runs.
class RunTest : public ReaderTest {
 protected:
  void SetUp() override {
    disk = d88::LayoutDisk();
    for (auto& [index, track] : disk.tracks) {
      for (Sector& sector : track.sectors) {
        // Each track takes a block of eight seeds. As a byte they repeat after 32 tracks, more
        // than a run here spans, so a sector taken from a neighbouring track is noticed.
        sector.data =
            d88::Pattern(1024, static_cast<std::uint8_t>(index * 8 + sector.r));
      }
    }
  }
  void LoadDisk() {
    // Tests change the description first and call this afterwards; later changes would not reach
    // the file.
    Load(d88::BuildDisk(disk));
    image.SetSectorRange(1, 5);
  }
  // The data of sectors (track, r) onward, stepping as the runs do.
  Bytes Expected(int track, int r, std::size_t length) const {
    // Sectors are looked up by R, since the layout stores many tracks out of order. A missing
    // sector is skipped and does not end the data, so a test with a gap must ask only for the
    // length before it.
    Bytes out;
    while (out.size() < length) {
      for (const Sector& sector : disk.tracks.at(track).sectors) {
        if (sector.r == r) {
          out.insert(out.end(), sector.data.begin(), sector.data.end());
        }
      }
      // Wrapping from R5 to R1 is also what moves to the next track: from track 35, R2, 10240
      // bytes take R2..5, all of track 36 and R1 of track 37.
      r = r == 5 ? 1 : r + 1;
      track += r == 1 ? 1 : 0;
    }
    out.resize(length);
    return out;
  }
  Disk disk;
};

TEST_F(RunTest, RunsStepAcrossSidesAndCylinders) {
  LoadDisk();
  struct Case {
    int track, c, h, r, length;
  };
  // The track is 2 * C + H throughout. The first run crosses from C1 H1 to C2 H0 after five
  // sectors and ends with R2 of track 4. The lengths 512 and 1536 end in the middle of a sector,
  // so the last read must be clamped to what is left.
  for (const Case& run : {Case{3, 1, 1, 1, 7168}, Case{35, 17, 1, 2, 10240},
                          Case{58, 29, 0, 3, 512}, Case{68, 34, 0, 4, 1536}}) {
    SCOPED_TRACE(run.track);
    Bytes dest(static_cast<std::size_t>(run.length), 0);
    EXPECT_EQ(image.ReadSectors(run.track, run.c, run.h, run.r, 3, dest.data(),
                                run.length),
              run.length);
    EXPECT_TRUE(SameBytes(Expected(run.track, run.r, dest.size()), dest));
  }
  Bytes none(16, 0xAA);
  EXPECT_EQ(image.ReadSectors(3, 1, 1, 1, 3, none.data(), 0), 0);
  EXPECT_TRUE(SameBytes(Bytes(16, 0xAA), none));
}

TEST_F(RunTest, RunStopsAtFirstMissingSector) {
  auto& sectors = disk.tracks.at(3).sectors;
  for (auto it = sectors.begin(); it != sectors.end(); ++it) {
    if (it->r == 3) {
      // The iterator is invalid after the erase, so the loop has to end here.
      sectors.erase(it);
      break;
    }
  }
  LoadDisk();
  Bytes dest(7168, 0xAA);
  // R1 and R2 make 2048 bytes. R4 and R5 are still on the track, but reading them would put data
  // in the wrong place.
  EXPECT_EQ(image.ReadSectors(3, 1, 1, 1, 3, dest.data(), 7168), 2048);
  Bytes expected = Expected(3, 1, 2048);
  expected.resize(7168, 0xAA);
  EXPECT_TRUE(SameBytes(expected, dest));
}

TEST_F(RunTest, ShortSectorIsNotCounted) {
  for (Sector& sector : disk.tracks.at(3).sectors) {
    if (sector.r == 2) {
      // The record header follows the data and says 512, while N = 3 still asks for steps of 1024.
      // The run is expected to count R1 alone, not R1 plus half a sector.
      sector.data.resize(512);
    }
  }
  LoadDisk();
  Bytes dest(3072, 0);
  EXPECT_EQ(image.ReadSectors(3, 1, 1, 1, 3, dest.data(), 3072), 1024);
}

TEST_F(ReaderTest, TrackIdsListInStoredOrder) {
  Disk disk = d88::LayoutDisk(8);
  Load(d88::BuildDisk(disk));
  std::array<unsigned char, 8> ids{};
  // Track 5 is stored in reverse, so the two IDs that fit in eight bytes are R5 and R4; a sorted
  // list would fail.
  ASSERT_EQ(image.ReadTrackIds(5, ids.data(), 8), 8);
  const auto& sectors = disk.tracks.at(5).sectors;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ids[4 * i], sectors[i].c);
    EXPECT_EQ(ids[4 * i + 1], sectors[i].h);
    EXPECT_EQ(ids[4 * i + 2], sectors[i].r);
    EXPECT_EQ(ids[4 * i + 3], sectors[i].n);
  }
  std::array<unsigned char, 40> all{};
  EXPECT_EQ(image.ReadTrackIds(5, all.data(), 40), 20);
}

TEST_F(ReaderTest, TrackIdsGoOnPastCountZero) {
  Disk disk = SmallTrackDisk();
  for (Sector& sector : disk.tracks[2].sectors) {
    sector.count = 0;
  }
  Load(d88::BuildDisk(disk));
  std::array<unsigned char, 8> two{};
  EXPECT_EQ(image.ReadTrackIds(2, two.data(), 8), 8);
  // Only the end of the file stops a walk the counts never end.
  std::array<unsigned char, 64> many{};
  // The track is the last thing in the file, so its three records give 3 * 4 = 12 of the 64 bytes.
  // ReadSector differs: there a count of 0 ends the walk at once.
  EXPECT_EQ(image.ReadTrackIds(2, many.data(), 64), 12);
}

}  // namespace

namespace {

// The records a run reports tell each sector as stored, and the bytes it
// reads stay those of the first record of an ID; only a later record,
// within the track's count, makes that one a duplicate.
struct DuplicateCase {
  const char* name;
  int insertAt;         // where a second C0 H0 R2 goes among R1..R3
  std::uint16_t count;  // the count every header of the track gives
  bool duplicate;
  friend void PrintTo(const DuplicateCase& value, std::ostream* os) {
    *os << value.name;
  }
};

class DuplicateTest : public ReaderTest,
                      public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateTest, OnlyALaterRecordWithinTheCountIsOne) {
  Disk disk;
  auto& sectors = disk.tracks[0].sectors;
  for (int r = 1; r <= 3; ++r) {
    sectors.push_back(
        MakeSector(0, 0, r, d88::Pattern(1024, static_cast<std::uint8_t>(r))));
  }
  // Marked before the insertion below, while index 2 is still R3.
  sectors[2].status = 0xB0;
  sectors[2].deleted = 0x10;
  sectors[2].density = 0x40;
  sectors.insert(sectors.begin() + GetParam().insertAt,
                 MakeSector(0, 0, 2, Bytes(1024, 0xEE)));
  for (Sector& sector : sectors) {
    sector.count = GetParam().count;
  }
  Load(d88::BuildDisk(disk));
  image.SetSectorRange(1, 3);
  // The caller owns the array; the report carries a pointer to it and its capacity, one entry for
  // each sector of the run.
  D88Image::SectorRecord records[3] = {};
  D88Image::RunReport report{};
  report.sectors = records;
  report.sectorCapacity = 3;
  Bytes dest(3072, 0);
  EXPECT_EQ(image.ReadSectors(0, 0, 0, 1, 3, dest.data(), 3072, &report), 3072);
  ASSERT_EQ(report.sectorCount, 3);
  // R1 is stored first in each case, so its record begins right after the 0x2B0-byte disk header.
  EXPECT_EQ(records[0].offset, 0x2B0);
  EXPECT_EQ(records[0].dataSize, 1024);
  EXPECT_EQ(records[1].r, 2);
  EXPECT_EQ(records[1].duplicate, GetParam().duplicate);
  EXPECT_FALSE(records[0].duplicate || records[2].duplicate);
  // Whichever R2 is stored first supplies the data, so the 0xEE copy wins only when it is put at
  // index 1.
  EXPECT_EQ(dest[1024],
            GetParam().insertAt == 1 ? 0xEE : d88::Pattern(1024, 2)[0]);
  EXPECT_EQ(records[2].status, 0xB0);
  EXPECT_EQ(records[2].deleted, 0x10);
  EXPECT_EQ(records[2].density, 0x40);
  EXPECT_EQ(records[0].status | records[0].deleted | records[0].density, 0);
}

// Later stores R1, R2, copy, R3, and TheCopyFirst stores R1, copy, R2, R3. Last and PastTheCount
// both store the copy fourth; with a count of 4 it belongs to the track, with 3 the walk ends
// before it and R2 is no duplicate.
INSTANTIATE_TEST_SUITE_P(
    Tracks, DuplicateTest,
    ::testing::Values(DuplicateCase{"Later", 2, 4, true},
                      DuplicateCase{"TheCopyFirst", 1, 4, true},
                      DuplicateCase{"Last", 3, 4, true},
                      DuplicateCase{"PastTheCount", 3, 3, false}),
    testsupport::CaseName());

TEST_F(ReaderTest, WalkIntoTheEndOfTheFileIsToldApart) {
  Disk disk;
  disk.tracks[0].sectors.push_back(MakeSector(0, 0, 1, Bytes(1024, 1)));
  Bytes bytes = d88::BuildDisk(disk);
  // Patched after building, when the size is known: the entry for track 1 points to 688 + 16 +
  // 1024 = 1728, exactly the end of the file, so not even one header can be read there.
  d88::PutLE32(bytes, d88::TrackTableEntry(1),
               static_cast<std::uint32_t>(bytes.size()));
  Load(bytes);
  image.SetSectorRange(1, 5);
  Bytes dest(1024, 0);
  D88Image::RunReport report{};
  EXPECT_EQ(image.ReadSectors(1, 0, 1, 1, 3, dest.data(), 1024, &report), 0);
  EXPECT_EQ(report.shortfall, D88Image::RunReport::Shortfall::kFileEnds);
  // Track 0 has a complete record and a count of 1, so R2 is absent although the file goes on far
  // enough. The report is reused, so this call must replace the earlier reason.
  EXPECT_EQ(image.ReadSectors(0, 0, 0, 2, 3, dest.data(), 1024, &report), 0);
  EXPECT_EQ(report.shortfall, D88Image::RunReport::Shortfall::kMissing);
}

}  // namespace
