#ifndef MELSEP_PLATFORM_CONSOLE_H
#define MELSEP_PLATFORM_CONSOLE_H

// What the person at the other end of standard error can read.

// True when standard error is a terminal whose locale (from the
// environment) uses UTF-8.
bool StandardErrorIsUtf8Terminal();

#endif  // MELSEP_PLATFORM_CONSOLE_H
