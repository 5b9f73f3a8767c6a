#include "console.h"

// The page shows standard error as UTF-8 text.
bool StandardErrorIsUtf8Terminal() { return true; }

// The page has no terminal to draw a progress bar on.
int StandardErrorColumns() { return 0; }
bool StandardOutputIsErrorTerminal() { return false; }
bool StandardOutputIsTerminal() { return false; }
void BufferStandardOutput() {}

void StandardOutputTakesBytes() {}
long long MonotonicMilliseconds() { return 0; }
