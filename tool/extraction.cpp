// The run over one image of the one layout melsep knows: two sides, five
// 1024-byte sectors numbered 1 to 5 on each track side.
#include "extraction.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "d88_image.h"
#include "music_cutter.h"
#include "output.h"

namespace {

D88Image image;
unsigned char workBuffer[0x64000];

constexpr int kSizeCode = 3;  // 1024-byte sectors
constexpr int kFirstSector = 1;
constexpr int kLastSector = 5;

// Where the pieces lie: start track and sector ID, length, and where the
// run lands in workBuffer.
struct SectorRun {
  int track;
  int c;
  int h;
  int r;
  int length;
  int bufferOffset;
};

constexpr SectorRun kDriver = {3, 1, 1, 1, 0x1C00, 0};
constexpr SectorRun kMusicPieces[] = {
    {35, 17, 1, 2, 0x2800, 0},
    {58, 29, 0, 3, 0x200, 0x2800},
    {68, 34, 0, 4, 0x600, 0x2A00},
};

const char kUsage[] = "Usage: melsep [d88file]\n";
// "Cannot open the file." in Shift_JIS.
const char kCannotOpen[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

void ReadRun(const SectorRun& run) {
  // Short reads are not examined: missing sectors stay as the bytes already
  // in workBuffer.
  image.ReadSectors(run.track, run.c, run.h, run.r, kSizeCode,
                    workBuffer + run.bufferOffset, run.length);
}

// Progress that never reached its reader is a failed run.
int CheckedExit(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    ReportError("write error", std::strerror(errno != 0 ? errno : EIO));
    return 1;
  }
  return status;
}

int Extract(int argc, char** argv) {
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const char* path = argv[1];
  if (!image.Open(path)) {
    std::fputs(kCannotOpen, stderr);
    return 1;
  }
  // An open file with no complete disk header would otherwise "succeed"
  // with an all-zero driver.
  if (!image.SelectDisk(0)) {
    ReportError(path, "no D88 disk in this file");
    return 1;
  }
  image.SetSectorRange(kFirstSector, kLastSector);
  if (!CutFile("DRIVER", kDriver.track, kDriver.c, kDriver.h, kDriver.r,
               kSizeCode, kDriver.bufferOffset, kDriver.length)) {
    return 1;
  }
  for (const SectorRun& piece : kMusicPieces) {
    ReadRun(piece);
  }
  return CutMusicRecords(workBuffer, sizeof workBuffer) ? 0 : 1;
}

}  // namespace

bool CutFile(const char* name, int track, int c, int h, int r, int n,
             int offset, int length) {
  image.ReadSectors(track, c, h, r, n, workBuffer, length);
  std::printf("cutting ... %s\n", name);
  return WriteOutputFile(name, workBuffer + offset,
                         static_cast<std::size_t>(length));
}

int RunExtraction(int argc, char** argv) {
  // A process runs this once, on a zero buffer; a caller that runs it again
  // (the fuzzer) must not see an earlier image's bytes.
  static bool used = false;
  if (used) {
    std::memset(workBuffer, 0, sizeof workBuffer);
  }
  used = true;
  return CheckedExit(Extract(argc, argv));
}
