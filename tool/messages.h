#ifndef MELSEP_TOOL_MESSAGES_H
#define MELSEP_TOOL_MESSAGES_H

// What the tool tells a person: "melsep: SUBJECT: REASON" on standard
// error, one line, the form of every message it adds; warnings, kept for
// --json as well; and the words of the reasons.

#include <cstddef>
#include <cstdio>

#include "language.h"

class ProgressBar;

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

// The text of an errno value or of one of the codes of error_codes.h.
const char* ReasonText(int error);

// English text of the catalog, shown in the person's words on `stream`.
void ShowText(std::FILE* stream, const char* english);

// One run's messages. Plain data: zero is a run that has said nothing.
class Messages {
 public:
  // Standard output is flushed first, so that both streams on one pipe
  // keep their order, and control characters of SUBJECT and REASON are
  // escaped, so that a name can neither break the line nor pose as a
  // message of its own. A null SUBJECT leaves out its part. REASON is
  // English, a sentence of the catalog or the system's words.
  void Report(const char* subject, const char* reason);
  // The same, for a reason made of parts: compose(Words, out, capacity)
  // writes it, once in English and once as it is shown.
  template <class Compose>
  void Report(const char* subject, const Compose& compose) {
    char english[kComposedLength];
    char shown[3 * kComposedLength];
    compose(Words{false}, english, sizeof english);
    compose(Words{true}, shown, sizeof shown);
    ReportReasons(subject, english, shown);
  }
  void ReportReasons(const char* subject, const char* english,
                     const char* shown);

  // A warning: kept for --json (in English) and, with `print`, reported
  // now as "melsep: SUBJECT: warning: TEXT". compose is as for Report.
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
  void KeepWarning(const char* subject, const char* english, const char* shown,
                   bool print);
  std::size_t WarningCount() const { return warningCount; }
  const char* WarningAt(std::size_t index) const { return warnings[index]; }
  // For the next image or disk, which must see none of these.
  void ForgetWarnings() { warningCount = 0; }

  // The reason of the last Report, in English, escaped.
  const char* LastReason() const { return lastReason; }
  // The errno of the first flush of standard output that failed here, or
  // 0: its stream then shows only that something did.
  int StandardOutputError() const { return stdoutError; }

  // A bar on standard error, which each message takes off its line first;
  // nullptr: none.
  void ClearsBar(ProgressBar* shown) { bar = shown; }

 private:
  static constexpr std::size_t kMaxWarnings = 128;

  ProgressBar* bar;
  int stdoutError;
  std::size_t warningCount;
  char lastReason[kReasonLength];
  char warnings[kMaxWarnings][kReasonLength];
};

#endif  // MELSEP_TOOL_MESSAGES_H
