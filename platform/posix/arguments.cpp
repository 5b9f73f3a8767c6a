#include "arguments.h"

// File names are bytes here, passed on as they came.
void UseUtf8Arguments(int* /*argc*/, char*** /*argv*/) {}
