#ifndef MELSEP_TOOL_OPTIONS_H
#define MELSEP_TOOL_OPTIONS_H

// The command line: melsep [-l] [-v] [--json] [-d N] [-C DIR] [-n] [--sync]
// IMAGE, or -h, -V.

struct Options {
  enum class Action {
    kCut,
    kList,
    kHelp,
    kVersion,
    kWrongCount,  // no image, or more than one
    kBadOption,   // `offender` and `complaint` say why
  };
  Action action = Action::kCut;
  const char* image = nullptr;  // a path, or "-" for standard input
  const char* disk = nullptr;   // -d as given
  const char* directory = nullptr;
  bool noClobber = false;
  bool sync = false;  // flush fresh files and the folder too
  bool verbose = false;
  bool json = false;
  // What was wrong with the command line: the word as given, and why.
  const char* offender = nullptr;
  const char* complaint = nullptr;
  char shortOption[3] = {};  // "-x", for an offender within a cluster
};

Options ParseOptions(int argc, char** argv);

#endif  // MELSEP_TOOL_OPTIONS_H
