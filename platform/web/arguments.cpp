#include "arguments.h"

// The page builds the command line in UTF-8 itself.
void UseUtf8Arguments(int* /*argc*/, char*** /*argv*/) {}
