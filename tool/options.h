#ifndef MELSEP_TOOL_OPTIONS_H
#define MELSEP_TOOL_OPTIONS_H

// The command line: melsep [-l] [-d N] [-C DIR] [-n] [--sync] IMAGE, or -h,
// -V.

struct Options {
  enum class Action {
    kCut,
    kList,
    kHelp,
    kVersion,
    kWrongCount,  // no image, or more than one
    kBadOption,   // getopt has said why
  };
  Action action = Action::kCut;
  const char* image = nullptr;  // a path, or "-" for standard input
  const char* disk = nullptr;   // -d as given
  const char* directory = nullptr;
  bool noClobber = false;
  bool sync = false;  // flush fresh files and the folder too
};

Options ParseOptions(int argc, char** argv);

#endif  // MELSEP_TOOL_OPTIONS_H
