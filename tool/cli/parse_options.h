#ifndef MELSEP_TOOL_CLI_PARSE_OPTIONS_H
#define MELSEP_TOOL_CLI_PARSE_OPTIONS_H

#include "run/options.h"

// The command line read, as GNU getopt_long reads it; what was wrong with
// it in `action`, `offender` and `complaint`.
Options ParseOptions(int argc, char** argv);

#endif  // MELSEP_TOOL_CLI_PARSE_OPTIONS_H
