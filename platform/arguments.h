#ifndef MELSEP_PLATFORM_ARGUMENTS_H
#define MELSEP_PLATFORM_ARGUMENTS_H

// The command line in UTF-8 on every system: on Windows main() gets it in
// the ANSI code page, which cannot spell every file name, so it is taken
// again from the wide command line; elsewhere it stays as it is.
void UseUtf8Arguments(int* argc, char*** argv);

#endif  // MELSEP_PLATFORM_ARGUMENTS_H
