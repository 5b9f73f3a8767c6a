#ifndef MELSEP_TOOL_RUN_OPTIONS_H
#define MELSEP_TOOL_RUN_OPTIONS_H

#include "words/message_codes.h"

// What the command line asks of a run, as ParseOptions (cli/) reads it.

// The command line: melsep [-l] [-v] [--json] [-d N|all] [-C DIR] [-n]
// [--sync] [--strict] [-q] IMAGE, melsep -b [-j N] [OPTION]... IMAGE|FOLDER...,
// melsep -p
// [--repack] [-o NEW] [OPTION]... IMAGE, or -h, -V.

struct Options {
  enum class Action {
    kCut,
    kList,
    kHelp,
    kVersion,
    kWrongCount,  // no image, or more than one without --batch
    kBadOption,   // `offender` and `complaint` say why
  };
  Action action = Action::kCut;
  const char* image = nullptr;  // a path, or "-" for standard input
  // With --batch, every operand: images, folders, "-" at most once.
  char** operands = nullptr;
  int operandCount = 0;
  const char* disk = nullptr;  // -d as given, unless it is "all"
  bool allDisks = false;       // -d all: each disk into a folder of its own
  bool batch = false;
  bool put = false;              // the files back into the image
  bool repack = false;           // a put's records packed anew
  const char* output = nullptr;  // -o: a put's new image
  // -j: how many of a batch's images are cut at once; 0: as many as the
  // processors, up to kDefaultJobs. Never more than kMostJobs.
  int jobs = 0;
  const char* jobsGiven = nullptr;  // -j's value as given
  static constexpr int kDefaultJobs = 8;
  static constexpr int kMostJobs = 64;
  const char* directory = nullptr;
  bool noClobber = false;
  bool sync = false;  // flush fresh files and the folder too
  bool verbose = false;
  bool json = false;
  bool strict = false;    // a warning of what was read refuses the image
  bool quiet = false;     // no progress lines, no bar, no notes
  bool progress = false;  // a batch's bar, whatever standard error is
  // The catalogue: --image-sums, the sums of the image and its disks in
  // --json; --sums, standard output a manifest of that sum (a SumKind),
  // as given in `sumsGiven`; --dat, the datafile's path ("-": standard
  // output), or nullptr.
  bool imageSums = false;
  unsigned sums = 0;
  const char* sumsGiven = nullptr;
  const char* dat = nullptr;
  // Standard output holds what the catalogue asks for and nothing else.
  bool CatalogueOnStandardOutput() const {
    return sums != 0 || (dat != nullptr && dat[0] == '-' && dat[1] == '\0');
  }
  // What was wrong with the command line: the word as given, and why.
  const char* offender = nullptr;
  const char* complaint = nullptr;
  Code complaintCode = Code::kUnrecognizedOption;
  char shortOption[3] = {};  // "-x", for an offender within a cluster
};

#endif  // MELSEP_TOOL_RUN_OPTIONS_H
