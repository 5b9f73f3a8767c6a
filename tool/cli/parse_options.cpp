#include "cli/parse_options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "language.h"
#include "sums/file_sums.h"

namespace {

// Long options get values past every character, so that a complaint about
// one is told from a complaint about a letter.
constexpr int kLong = 0x100;
constexpr int kSync = kLong + 0x80;
constexpr int kJson = kLong + 0x81;
constexpr int kRepack = kLong + 0x82;
constexpr int kStrict = kLong + 0x83;
constexpr int kProgress = kLong + 0x84;
constexpr int kImageSums = kLong + 0x85;
constexpr int kSums = kLong + 0x86;
constexpr int kDat = kLong + 0x87;

const option kLongOptions[] = {
    {"help", no_argument, nullptr, kLong + 'h'},
    {"version", no_argument, nullptr, kLong + 'V'},
    {"list", no_argument, nullptr, kLong + 'l'},
    {"verbose", no_argument, nullptr, kLong + 'v'},
    {"json", no_argument, nullptr, kJson},
    {"disk", required_argument, nullptr, kLong + 'd'},
    {"directory", required_argument, nullptr, kLong + 'C'},
    {"no-clobber", no_argument, nullptr, kLong + 'n'},
    {"sync", no_argument, nullptr, kSync},
    {"batch", no_argument, nullptr, kLong + 'b'},
    {"jobs", required_argument, nullptr, kLong + 'j'},
    {"put", no_argument, nullptr, kLong + 'p'},
    {"repack", no_argument, nullptr, kRepack},
    {"output", required_argument, nullptr, kLong + 'o'},
    {"strict", no_argument, nullptr, kStrict},
    {"quiet", no_argument, nullptr, kLong + 'q'},
    {"progress", no_argument, nullptr, kProgress},
    {"image-sums", no_argument, nullptr, kImageSums},
    {"sums", required_argument, nullptr, kSums},
    {"dat", required_argument, nullptr, kDat},
    {nullptr, 0, nullptr, 0},
};

// Whether `word` ("--name" or "--name=value"), which names no long option
// in full (getopt took it else), abbreviates several.
bool Ambiguous(const char* word) {
  const char* name = word + 2;
  const std::size_t length = std::strcspn(name, "=");
  int matches = 0;
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    matches += std::strncmp(o->name, name, length) == 0 ? 1 : 0;
  }
  return matches > 1;
}

// One complaint of two, by `first`.
void Blame(Options& options, bool first, Code firstCode, const char* firstText,
           Code secondCode, const char* secondText) {
  options.complaintCode = first ? firstCode : secondCode;
  options.complaint = first ? firstText : secondText;
}

// -d's value: a number from 1 (that the image has that disk is the cut's
// to find), or "all".
bool IsDiskNumber(const char* text) {
  bool nonZero = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return false;
    }
    nonZero = nonZero || *p != '0';
  }
  return nonZero;
}

// -j's value: a number from 1, taken as at most kMostJobs; 0 for none.
int JobCount(const char* text) {
  int count = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return 0;
    }
    count = std::min(count * 10 + (*p - '0'), Options::kMostJobs);
  }
  return count;
}

// An option that says nothing to the action asked for, told rather than
// ignored: the word it finds at fault (nullptr where there is none), and
// why.
struct Pointless {
  const char* (*offender)(const Options& options);
  Code code;
  const char* complaint;
};

// In the order they are looked for; the first that finds one is told.
constexpr Pointless kPointless[] = {
    {[](const Options& o) {
       return o.disk != nullptr && !IsDiskNumber(o.disk) ? o.disk : nullptr;
     },
     Code::kBadDiskNumber,
     N_("not a disk number: -d takes a number from 1, or all")},
    {[](const Options& o) {
       return o.jobsGiven != nullptr && o.jobs == 0 ? o.jobsGiven : nullptr;
     },
     Code::kBadJobCount, N_("not a number of jobs: -j takes a number from 1")},
    {[](const Options& o) {
       return o.jobsGiven != nullptr && !o.batch ? "-j" : nullptr;
     },
     Code::kJobsWithoutBatch,
     N_("--jobs cuts a batch's images side by side; give it with --batch")},
    {[](const Options& o) { return o.repack && !o.put ? "--repack" : nullptr; },
     Code::kRepackWithoutPut,
     N_("--repack packs the records that --put writes; give it with --put")},
    {[](const Options& o) {
       return o.output != nullptr && !o.put ? "-o" : nullptr;
     },
     Code::kOutputWithoutPut,
     N_("--output names the image that --put writes; give it with --put")},
    {[](const Options& o) { return o.put && o.batch ? "-p" : nullptr; },
     Code::kPutWithBatch,
     N_("--put writes into one image; give it without "
        "--batch")},
    {[](const Options& o) {
       return o.json && o.output != nullptr && std::strcmp(o.output, "-") == 0
                  ? "-o"
                  : nullptr;
     },
     Code::kJsonWithOutputStdout,
     N_("-o - writes the image on standard output, where --json would "
        "go; give -o a file's name")},
    {[](const Options& o) { return o.put && o.allDisks ? "-d" : nullptr; },
     Code::kPutAllDisks, N_("--put writes one disk; give -d with its number")},
    {[](const Options& o) {
       return o.progress && o.quiet ? "--progress" : nullptr;
     },
     Code::kProgressWithQuiet,
     N_("--progress draws the bar that --quiet takes away; give one of "
        "them")},
    {[](const Options& o) {
       return o.progress && !o.batch ? "--progress" : nullptr;
     },
     Code::kProgressWithoutBatch,
     N_("--progress draws a batch's bar; give it with --batch")},
    {[](const Options& o) {
       return o.sumsGiven != nullptr && o.sums == 0 ? o.sumsGiven : nullptr;
     },
     Code::kBadSumsAlgorithm,
     N_("not a checksum for a manifest: --sums takes md5, sha1 or sha256")},
    {[](const Options& o) {
       return o.sums != 0 && o.json ? "--sums" : nullptr;
     },
     Code::kSumsWithJson,
     N_("--sums makes standard output a manifest, where --json would go, "
        "and the JSON holds the sums; give one of them")},
    {[](const Options& o) {
       return o.put && o.sums != 0        ? "--sums"
              : o.put && o.dat != nullptr ? "--dat"
                                          : nullptr;
     },
     Code::kSumsWithPut,
     N_("--sums and --dat catalogue the files a cut gives; give them "
        "without --put")},
    {[](const Options& o) {
       return o.imageSums && !o.json ? "--image-sums" : nullptr;
     },
     Code::kImageSumsWithoutJson,
     N_("--image-sums adds the image's sums to --json; give it with "
        "--json")},
    {[](const Options& o) {
       return o.dat != nullptr && std::strcmp(o.dat, "-") == 0 &&
                      (o.sums != 0 || o.json)
                  ? "--dat"
                  : nullptr;
     },
     Code::kStandardOutputTwice,
     N_("--dat - writes the datafile on standard output, where --sums or "
        "--json would go; give --dat a file's name")},
    {[](const Options& o) {
       return o.verbose && o.action != Options::Action::kList ? "-v" : nullptr;
     },
     Code::kVerboseWithoutList,
     N_("--verbose shows each sector in a listing; give it with --list")},
};

// The first pointless option, told in `options`; false when there is none.
bool TellPointless(Options& options) {
  for (const Pointless& rule : kPointless) {
    const char* offender = rule.offender(options);
    if (offender != nullptr) {
      options.offender = offender;
      options.complaintCode = rule.code;
      options.complaint = rule.complaint;
      return true;
    }
  }
  return false;
}

// Says what getopt found wrong, in the tool's own words: getopt's messages
// would reach the terminal with the word's control bytes raw.
void Complain(Options& options, int result, char** argv) {
  if (optopt == 0 || optopt >= kLong) {
    const char* word = argv[optind - 1];
    options.offender = word;
    if (optopt == 0) {
      Blame(options, Ambiguous(word), Code::kAmbiguousOption,
            N_("ambiguous option"), Code::kUnrecognizedOption,
            N_("unrecognized option"));
    } else {
      // A value given with '=' is never missing (getopt takes "--disk="
      // as an empty one): the option takes none.
      Blame(options, std::strchr(word, '=') != nullptr,
            Code::kOptionTakesNoValue, N_("option takes no value"),
            Code::kOptionNeedsValue, N_("option requires a value"));
    }
    return;
  }
  options.shortOption[0] = '-';
  options.shortOption[1] = static_cast<char>(optopt);
  options.offender = options.shortOption;
  Blame(options, result == ':', Code::kOptionNeedsValue,
        N_("option requires a value"), Code::kUnrecognizedOption,
        N_("unrecognized option"));
}

// Standard input can be read once; a second "-" would be an empty image.
void RefuseSecondStandardInput(Options& options) {
  int seen = 0;
  for (int k = 0; k < options.operandCount; ++k) {
    seen += std::strcmp(options.operands[k], "-") == 0 ? 1 : 0;
  }
  if (seen > 1) {
    options.action = Options::Action::kBadOption;
    options.offender = "-";
    options.complaintCode = Code::kStandardInputTwice;
    options.complaint = N_("standard input can be given only once");
  }
}

}  // namespace

namespace {

// getopt names the program by argv[0]; its messages then read as the
// tool's own, whatever path started it, while the parse lasts.
class ProgramName {
 public:
  ProgramName(int argc, char** argv) : count(argc), words(argv) {
    if (count > 0) {
      invokedAs = words[0];
      words[0] = program;
    }
#ifdef _WIN32
    // MinGW's getopt names the program by the C runtime's own __argv[0],
    // the whole path it was started by.
    if (__argv != nullptr) {
      runtimeName = __argv[0];
      __argv[0] = program;
    }
#endif
  }
  ~ProgramName() {
    if (count > 0) {
      words[0] = invokedAs;
    }
#ifdef _WIN32
    if (__argv != nullptr) {
      __argv[0] = runtimeName;
    }
#endif
  }
  ProgramName(const ProgramName&) = delete;
  ProgramName& operator=(const ProgramName&) = delete;

 private:
  static char program[];
  int count;
  char** words;
  char* invokedAs = nullptr;
#ifdef _WIN32
  char* runtimeName = nullptr;
#endif
};
char ProgramName::program[] = "melsep";

// What asks for no cut.
struct Requests {
  bool help;
  bool version;
};

// Takes one option; false for one that is not melsep's.
bool Take(int option, Options* options, Requests* requests) {
  // A long option with a letter of its own is that letter.
  if (option > kLong && option < kLong + 0x80) {
    option -= kLong;
  }
  switch (option) {
    case 'h':
      requests->help = true;
      return true;
    case 'V':
      requests->version = true;
      return true;
    case 'l':
      options->action = Options::Action::kList;
      return true;
    case 'd':
      options->allDisks = std::strcmp(optarg, "all") == 0;
      options->disk = options->allDisks ? nullptr : optarg;
      return true;
    case 'b':
      options->batch = true;
      return true;
    case 'j':
      options->jobsGiven = optarg;
      options->jobs = JobCount(optarg);
      return true;
    case 'C':
      options->directory = optarg;
      return true;
    case 'n':
      options->noClobber = true;
      return true;
    case 'v':
      options->verbose = true;
      return true;
    case kSync:
      options->sync = true;
      return true;
    case kJson:
      options->json = true;
      return true;
    case 'p':
      options->put = true;
      return true;
    case kRepack:
      options->repack = true;
      return true;
    case 'o':
      options->output = optarg;
      return true;
    case kStrict:
      options->strict = true;
      return true;
    case 'q':
      options->quiet = true;
      return true;
    case kProgress:
      options->progress = true;
      return true;
    case kImageSums:
      options->imageSums = true;
      return true;
    case kSums:
      options->sumsGiven = optarg;
      options->sums = ManifestKind(optarg);
      return true;
    case kDat:
      options->dat = optarg;
      return true;
    default:
      return false;
  }
}

// The action the command line asks for, its options taken.
void Decide(const Requests& requests, bool bad, int argc, char** argv,
            Options* options) {
  if (bad || (!requests.help && !requests.version && TellPointless(*options))) {
    options->action = Options::Action::kBadOption;
  } else if (requests.help) {
    options->action = Options::Action::kHelp;
  } else if (requests.version) {
    options->action = Options::Action::kVersion;
  } else if (options->batch ? argc == optind : argc - optind != 1) {
    options->action = Options::Action::kWrongCount;
  } else {
    options->image = argv[optind];
    options->operands = argv + optind;
    options->operandCount = argc - optind;
  }
  if (options->batch && (options->action == Options::Action::kCut ||
                         options->action == Options::Action::kList)) {
    RefuseSecondStandardInput(*options);
  }
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options options;
  // The plain run, one argument that is no option, is all most runs are;
  // it needs nothing of getopt, whose code would be a page more to load.
  if (argc == 2 && argv[1][0] != '-') {
    options.image = argv[1];
    return options;
  }
  Requests requests{};
  bool bad = false;
  {
    const ProgramName named(argc, argv);
    // 0 rather than 1 starts getopt afresh, for callers that parse again.
    optind = 0;
    opterr = 0;
    for (int option = 0; (option = getopt_long(argc, argv, ":hVlvqbj:d:C:npo:",
                                               kLongOptions, nullptr)) != -1;) {
      if (!Take(option, &options, &requests) && !bad) {
        Complain(options, option, argv);
        bad = true;
      }
    }
  }
  Decide(requests, bad, argc, argv, &options);
  return options;
}
