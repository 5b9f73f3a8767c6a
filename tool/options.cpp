#include "options.h"

#include <getopt.h>

#include <cstdlib>

namespace {

// Long options alone get values past every character.
constexpr int kSync = 0x100;

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"list", no_argument, nullptr, 'l'},
    {"disk", required_argument, nullptr, 'd'},
    {"directory", required_argument, nullptr, 'C'},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"sync", no_argument, nullptr, kSync},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options options;
  // The plain run, one argument that is no option, is all most runs are;
  // it needs nothing of getopt, whose code would be a page more to load.
  if (argc == 2 && argv[1][0] != '-') {
    options.image = argv[1];
    return options;
  }
  // getopt names the program by argv[0]; its messages then read as the
  // tool's own, whatever path started it.
  static char program[] = "melsep";
  char* const invokedAs = argc > 0 ? argv[0] : nullptr;
  if (argc > 0) {
    argv[0] = program;
  }
#ifdef _WIN32
  // MinGW's getopt names the program by the C runtime's own __argv[0], the
  // whole path it was started by.
  char* const runtimeName = __argv != nullptr ? __argv[0] : nullptr;
  if (__argv != nullptr) {
    __argv[0] = program;
  }
#endif
  // 0 rather than 1 starts getopt afresh, for callers that parse again.
  optind = 0;
  opterr = 1;
  bool help = false;
  bool version = false;
  bool bad = false;
  for (int option = 0; (option = getopt_long(argc, argv, "hVld:C:n",
                                             kLongOptions, nullptr)) != -1;) {
    switch (option) {
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case 'l':
        options.action = Options::Action::kList;
        break;
      case 'd':
        options.disk = optarg;
        break;
      case 'C':
        options.directory = optarg;
        break;
      case 'n':
        options.noClobber = true;
        break;
      case kSync:
        options.sync = true;
        break;
      default:
        bad = true;
        break;
    }
  }
  if (argc > 0) {
    argv[0] = invokedAs;
  }
#ifdef _WIN32
  if (__argv != nullptr) {
    __argv[0] = runtimeName;
  }
#endif
  if (bad) {
    options.action = Options::Action::kBadOption;
  } else if (help) {
    options.action = Options::Action::kHelp;
  } else if (version) {
    options.action = Options::Action::kVersion;
  } else if (argc - optind != 1) {
    options.action = Options::Action::kWrongCount;
  } else {
    options.image = argv[optind];
  }
  return options;
}
