#ifndef MELSEP_TOOL_CLI_ENTRY_H
#define MELSEP_TOOL_CLI_ENTRY_H

// The entry of melsep: one whole run from its command line, and the one
// Run a process has.

#include "folder_calls.h"
#include "input_calls.h"
#include "run/run.h"
#include "words/message_codes.h"

// One whole run of melsep: reads the command line, then cuts, lists, puts
// or runs a batch, through the system's calls or a test's. Returns the
// exit status, 0 or 1.
int RunExtraction(int argc, char** argv,
                  const FolderCalls& folders = kSystemFolderCalls,
                  const InputCalls& input = kSystemInputCalls);

// The process's one run, as the last RunExtraction left it: for a caller
// that reads what it told (the page).
const Run& ProcessRun();

// A run of `image` refused before it starts, as melsep --json would tell
// it, `subject` its message's: for the page, which hands a put its files
// one by one, so that one given twice is told as any refusal is. Returns
// the exit status, 1.
int RefuseRun(const char* image, const char* subject, Code code,
              const char* english);

// The put into `image` refused, as melsep --json -p tells a refusal, for
// the file `name` that came twice: the page hands a put its files one by
// one, and a folder has no two of one name. Returns the exit status, 1.
int RefusePutOfFileGivenTwice(const char* image, const char* name);

#endif  // MELSEP_TOOL_CLI_ENTRY_H
