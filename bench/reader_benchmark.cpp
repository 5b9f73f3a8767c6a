// Speed of the sector reads and of whole runs, on the sample image and on
// its worst case (about a megabyte of headers ahead of every sector read).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/entry.h"
#include "d88_builder.h"
#include "d88_image.h"

namespace {

// Both images, written once into a private folder that runs also use.
struct Images {
  std::string folder;
  std::string ordinary;
  std::string worst;

  Images() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "melsep-bench-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    folder = pattern;
    ordinary = folder + "/ordinary.d88";
    worst = folder + "/worst.d88";
    Write(ordinary, d88::SampleImage().image);
    Write(worst, d88::WorstCaseSample().image);
  }
  ~Images() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  static void Write(const std::string& path, const d88::Bytes& bytes) {
    if (!d88::WriteBytes(path, bytes)) {
      std::abort();
    }
  }
  const std::string& Path(bool worstCase) const {
    return worstCase ? worst : ordinary;
  }
};

const Images& TheImages() {
  static const Images images;
  return images;
}

// Arg 0: the sample image; arg 1: its worst case.
void BM_ReadSector(benchmark::State& state) {
  D88Image image;
  image.Open(TheImages().Path(state.range(0) != 0).c_str());
  image.SelectDisk(0);
  unsigned char sector[1024];
  for (auto _ : state) {
    // R5 is the last one stored on track 3 of both images.
    benchmark::DoNotOptimize(image.ReadSector(3, 1, 1, 5, 3, sector, 1024));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_ReadSector)->Arg(0)->Arg(1);

void BM_ReadSectors(benchmark::State& state) {
  D88Image image;
  image.Open(TheImages().Path(state.range(0) != 0).c_str());
  image.SelectDisk(0);
  image.SetSectorRange(1, 5);
  static unsigned char driver[0x1C00];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        image.ReadSectors(3, 1, 1, 1, 3, driver, sizeof driver));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sizeof driver));
}
BENCHMARK(BM_ReadSectors)->Arg(0)->Arg(1);

// The whole run in-process, files included, progress sent to /dev/null.
void BM_WholeRun(benchmark::State& state) {
  const std::string path = TheImages().Path(state.range(0) != 0);
  const std::string work = TheImages().folder + "/run";
  std::filesystem::create_directories(work);
  const std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(work);
  std::fflush(stdout);
  const int savedStdout = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  char program[] = "melsep";
  std::string argument = path;
  char* argv[] = {program, argument.data(), nullptr};
  for (auto _ : state) {
    if (RunExtraction(2, argv) != 0) {
      state.SkipWithError("run failed");
      break;
    }
  }
  std::fflush(stdout);
  dup2(savedStdout, 1);
  close(savedStdout);
  close(devNull);
  std::filesystem::current_path(previous);
}
BENCHMARK(BM_WholeRun)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
