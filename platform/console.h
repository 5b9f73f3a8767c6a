#ifndef MELSEP_PLATFORM_CONSOLE_H
#define MELSEP_PLATFORM_CONSOLE_H

// What the person at the other end of standard error can read.

// True when standard error is a terminal whose locale (from the
// environment) uses UTF-8.
bool StandardErrorIsUtf8Terminal();

// The width of the terminal that standard error is, or 0 when it is none.
int StandardErrorColumns();

// Whether standard output is that same terminal.
bool StandardOutputIsErrorTerminal();

// Whether standard output is a terminal at all, which an image's bytes
// would only garble.
bool StandardOutputIsTerminal();

// Standard output takes bytes as they are from now on: no CR before each
// LF, as Windows' text mode would add to an image.
void StandardOutputTakesBytes();

// Gives standard output its buffer before its first byte: the C library's
// own would cost a plain run five system calls and a heap. Line by line on
// a terminal, as the C library would have it.
void BufferStandardOutput();

// A clock for telling the time left: milliseconds from some fixed start,
// never going back. (The C++ library's clock would load its runtime.)
long long MonotonicMilliseconds();

#endif  // MELSEP_PLATFORM_CONSOLE_H
