// Times two commands against each other, alternating A B A B so that both
// see the same machine:
//   run_pairs [--replace] [--quiet] PAIRS REPEAT FOLDER -- A... -- B...
// Each sample runs its command REPEAT times in FOLDER with standard output
// to /dev/null, emptying FOLDER (untimed) before every run, so that each
// writes its files afresh as a user extracting into a new folder would and
// none pays for replacing the files of the run before. With --replace the
// folder is kept, so that every run replaces an earlier cut; with --quiet,
// standard error goes to /dev/null too (a batch's summary line, run after
// run). Prints the median of the per-pair ratios A/B, the median times,
// and each command's peak resident memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::vector<char*> argv;
  long peakKiB = 0;
};

void EmptyFolder() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

bool replace = false;
bool quiet = false;

// Seconds for `repeat` runs; exits when a run fails.
double Sample(Command& command, int repeat) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::chrono::duration<double> spent{0};
  for (int k = 0; k < repeat; ++k) {
    if (!replace) {
      EmptyFolder();
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, command.argv[0], &actions, nullptr,
                     command.argv.data(), environ) != 0) {
      std::perror(command.argv[0]);
      std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed\n", command.argv[0]);
      std::exit(1);
    }
    spent += std::chrono::steady_clock::now() - start;
    command.peakKiB = std::max(command.peakKiB, usage.ru_maxrss);
  }
  posix_spawn_file_actions_destroy(&actions);
  return spent.count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0 && argv[1][2] != 0;
       --argc, ++argv) {
    if (std::strcmp(argv[1], "--replace") == 0) {
      replace = true;
    } else if (std::strcmp(argv[1], "--quiet") == 0) {
      quiet = true;
    } else {
      break;
    }
  }
  if (argc < 7 || std::strcmp(argv[4], "--") != 0) {
    std::fputs(
        "usage: run_pairs [--replace] [--quiet] PAIRS REPEAT FOLDER -- A... -- "
        "B...\n",
        stderr);
    return 2;
  }
  const int pairs = std::atoi(argv[1]);
  const int repeat = std::atoi(argv[2]);
  if (chdir(argv[3]) != 0) {
    std::perror(argv[3]);
    return 2;
  }
  Command a;
  Command b;
  Command* filling = &a;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      filling = &b;
      continue;
    }
    filling->argv.push_back(argv[i]);
  }
  a.argv.push_back(nullptr);
  b.argv.push_back(nullptr);
  if (a.argv.size() < 2 || b.argv.size() < 2 || pairs < 1 || repeat < 1) {
    std::fputs("run_pairs: two commands, PAIRS and REPEAT >= 1\n", stderr);
    return 2;
  }
  Sample(a, repeat);  // warm the page cache and the dynamic loader
  Sample(b, repeat);
  std::vector<double> ratios;
  std::vector<double> timesA;
  std::vector<double> timesB;
  for (int i = 0; i < pairs; ++i) {
    const double ta = Sample(a, repeat);
    const double tb = Sample(b, repeat);
    timesA.push_back(ta / repeat);
    timesB.push_back(tb / repeat);
    ratios.push_back(ta / tb);
  }
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  std::printf("pairs %d x %d runs: A %.1f us, B %.1f us per run (medians)\n",
              pairs, repeat, Median(timesA) * 1e6, Median(timesB) * 1e6);
  std::printf("ratio A/B: median %.3f (quartiles %.3f .. %.3f)\n",
              Median(ratios), sorted[sorted.size() / 4],
              sorted[sorted.size() * 3 / 4]);
  std::printf("peak memory: A %ld KiB, B %ld KiB\n", a.peakKiB, b.peakKiB);
  return 0;
}
