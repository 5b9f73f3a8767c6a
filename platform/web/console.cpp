#include "console.h"

// The page shows standard error as UTF-8 text.
bool StandardErrorIsUtf8Terminal() { return true; }
