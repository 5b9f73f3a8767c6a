#ifndef MELSEP_TOOL_OUTPUT_H
#define MELSEP_TOOL_OUTPUT_H

// Messages, and where the files of a plan go and how they are written.

#include <cstddef>
#include <cstdio>

#include "files.h"
#include "language.h"
#include "options.h"
#include "plan.h"

// The words a message is told in: English, for what scripts read (--json,
// the reasons a batch records), or the person's own, for what is shown.
// Every sentence of a message goes through one, marked for the catalog:
// say("...") or N_("...").
struct Words {
  bool shown;
  const char* operator()(const char* english) const {
    return shown ? Translated(english) : english;
  }
};

// The longest reason kept (for --json and a batch's records), and the
// longest one composed, in English; translated text may take three bytes
// where English takes one.
constexpr std::size_t kReasonLength = 320;
constexpr std::size_t kComposedLength = 4096;

// "melsep: SUBJECT: REASON" on standard error, as one line: the form of
// every message the tool adds. Standard output is flushed first, so that
// both streams on one pipe keep their order, and control characters of
// SUBJECT and REASON are escaped, so that a name can neither break the line
// nor pose as a message of its own. A null SUBJECT leaves out its part.
// REASON is English, a sentence of the catalog or the system's words.
void ReportError(const char* subject, const char* reason);
// The same, for a reason made of parts: compose(Words, out, capacity)
// writes it, once in English and once as it is shown.
void ReportReasons(const char* subject, const char* english, const char* shown);
template <class Compose>
void ReportError(const char* subject, const Compose& compose) {
  char english[kComposedLength];
  char shown[3 * kComposedLength];
  compose(Words{false}, english, sizeof english);
  compose(Words{true}, shown, sizeof shown);
  ReportReasons(subject, english, shown);
}

// English text of the catalog, shown in the person's words on `stream`.
void ShowText(std::FILE* stream, const char* english);

// The reason of the last ReportError, as it was shown.
const char* LastReason();

// The errno of the first flush of standard output that failed here, or 0:
// its stream then shows only that something did.
int StandardOutputError();

// A warning: kept for --json (in English) and, with `print`, reported now
// as "melsep: SUBJECT: warning: TEXT". compose is as for ReportError.
void KeepWarning(const char* subject, const char* english, const char* shown,
                 bool print);
template <class Compose>
void Warn(const char* subject, const Compose& compose, bool print) {
  char english[kComposedLength];
  char shown[3 * kComposedLength];
  compose(Words{false}, english, sizeof english);
  if (print) {
    compose(Words{true}, shown, sizeof shown);
  }
  KeepWarning(subject, english, print ? shown : english, print);
}
std::size_t WarningCount();
const char* WarningAt(std::size_t index);
// For a second run in one process: forgets the warnings and the failed
// flush.
void ForgetMessages();
// For the next image of a batch: forgets the warnings.
void ForgetWarnings();

// Copies `text` into `out` (capacity bytes, terminated) as a terminal may
// show it: C0, DEL and C1 controls and bytes that are not valid UTF-8
// become escapes (\n, \t, \x1B, \xC2\x85), valid UTF-8 stays as it is,
// and with `quoted` '"' and '\\' are escaped too. What does not fit loses
// its middle to "...". Returns the length written.
std::size_t Escape(const char* text, bool quoted, char* out,
                   std::size_t capacity);

// Whether `c` ends a folder's name in a path: '/' or the system's own.
bool IsSeparator(char c);

// Appends `name` to the `length` bytes of the path in `path` (`capacity`
// bytes), with `separator` before it unless the path is empty or already
// ends in a separator. Returns the new length, or 0 (the path unchanged)
// when it does not fit.
std::size_t AppendPath(char* path, std::size_t length, std::size_t capacity,
                       const char* name, char separator);

// Where the files of one disk go.
struct Destination {
  const char* directory;  // -C as given, links followed; nullptr: the
                          // current directory; made where missing
  const char* below;      // folders below it, never through a link; or
                          // nullptr
};

enum class WriteResult : unsigned char { kWritten, kExisting, kFailed };

// One image's files, written all or nothing across every disk's folder, in
// this order: BeginWrite; OpenDestination for each disk, which checks
// --no-clobber's names there; WriteDisk for each, in the same order, with
// a progress line per file; FinishWrite, which commits; WarnOfEarlierCut
// for each disk; EndWrite. Any other result than kWritten has been
// reported and has taken everything back, every name then as it was, and
// ends the sequence; so does AbandonWrite, in silence. The image being
// read is refused as an output; with --no-clobber an existing name writes
// nothing (kExisting, and with `skipExisting` the message says the image
// is skipped). The folders stay locked until EndWrite, where a signal that
// came in during the writing ends the process, as that signal, once what
// the run printed is out.
void BeginWrite(const InputFile& input, const Options& options,
                bool skipExisting);
WriteResult OpenDestination(const Plan& plan, const Destination& destination);
// `folder` counts the destinations from 0; `shownBelow` goes before each
// name in the progress lines (nullptr: nothing).
WriteResult WriteDisk(const Plan& plan, int folder, const char* shownBelow,
                      bool progress);
WriteResult FinishWrite();
// Warns of music files that an earlier cut left past the disk's last.
void WarnOfEarlierCut(int folder);
void EndWrite();
void AbandonWrite();

#endif  // MELSEP_TOOL_OUTPUT_H
