#ifndef MELSEP_TOOL_WORDS_MESSAGES_H
#define MELSEP_TOOL_WORDS_MESSAGES_H

// What the tool tells a person: "melsep: SUBJECT: REASON" on standard
// error, one line, the form of every message it adds; each message kept
// with its code and arguments for --json and the page; and the words of
// the reasons.

#include <cstddef>
#include <cstdio>

#include "words/message_codes.h"
#include "words/say.h"
#include "words/text_out.h"

class ProgressBar;

// The longest reason kept (for --json and a batch's records), and the
// longest one composed, in English; translated text may take three bytes
// where English takes one. And the longest arguments kept.
constexpr std::size_t kReasonLength = 320;
constexpr std::size_t kComposedLength = 4096;
constexpr std::size_t kArgsLength = 320;

// The text of an errno value or of one of the codes of error_codes.h.
const char* ReasonText(int error);

// English text of the catalog, shown in the person's words on `stream`.
void ShowText(std::FILE* stream, const char* english);

// A message's arguments, for scripts: the members of a JSON object,
// without its braces. A member that does not fit is left out whole.
class MessageArgs {
 public:
  MessageArgs& Number(const char* key, long long value);
  MessageArgs& Flag(const char* key, bool value);
  // Text from outside is escaped as Escape shows it.
  MessageArgs& Text(const char* key, const char* value);
  MessageArgs() { json[0] = '\0'; }
  const char* Json() const { return json; }

 private:
  void Add(const char* key, const char* value, bool quote);

  char json[kArgsLength];  // only as far as used
  std::size_t used = 0;
};

// One message as it was told, kept for --json and the page.
struct ToldMessage {
  Code code;
  int disk;  // the disk it tells of (counted from 0), or -1: the file
  char args[kArgsLength];
  char text[kReasonLength];       // English, escaped
  char shown[3 * kReasonLength];  // in the person's words, escaped
};

// One run's messages. Plain data: zero is a run that has said nothing.
class Messages {
 public:
  // Tells "melsep: SUBJECT: REASON" (a warning's and a note's REASON
  // after "warning: " or "note: ") with `print`, and keeps it in any case.
  // compose(Words, out, capacity) writes REASON, once in English and once
  // as it is shown. Standard output goes out first, so that both streams
  // on one pipe keep their order, and control characters of SUBJECT and
  // REASON are escaped, so that a name can neither break the line nor pose
  // as a message of its own. A null SUBJECT leaves out its part.
  template <class Compose>
  void Tell(const char* subject, Code code, const MessageArgs& args,
            const Compose& compose, bool print = true) {
    char english[kComposedLength];
    char shown[3 * kComposedLength];
    compose(Words{false}, english, sizeof english);
    compose(Words{true}, shown, sizeof shown);
    Keep(subject, code, args, english, shown, print);
  }
  // The same, for a REASON that is one sentence of the catalog or the
  // system's words.
  void Report(const char* subject, Code code, const char* reason,
              const MessageArgs& args = MessageArgs{});
  // The same for errno `error`, whose words are also its argument
  // "reason".
  void ReportError(const char* subject, Code code, int error,
                   bool print = true);

  // The messages kept since the last Forget, up to kMaxKept of them.
  std::size_t KeptCount() const { return keptCount; }
  const ToldMessage& KeptAt(std::size_t index) const { return kept[index]; }
  std::size_t WarningCount() const { return warningCount; }
  // For the next image, which must see none of these.
  void Forget() {
    keptCount = 0;
    warningCount = 0;
    aboutDisk = 0;
  }
  // The disk the messages told from now on tell of (counted from 0), or
  // -1: the file, and so every disk of it.
  void About(int disk) { aboutDisk = disk + 1; }
  // Whether `told` tells of disk `disk`.
  static bool OfDisk(const ToldMessage& told, int disk) {
    return told.disk < 0 || told.disk == disk;
  }
  // Forgets the messages kept of disk `disk` alone, once told: the file's
  // stay for the disks after it. The warnings counted stay counted.
  void ForgetDisk(int disk);

  // The reason of the last message kept, in English, escaped.
  const char* LastReason() const { return lastReason; }

  // Where the messages, and the rest of the run's text, go.
  void WritesTo(TextOut* out) { text = out; }
  TextOut& Text() const { return *text; }

  // With -q, notes are kept but never told.
  void QuietNotes(bool quiet) { quietNotes = quiet; }

  // A bar on standard error, which each message takes off its line first;
  // nullptr: none.
  void ClearsBar(ProgressBar* shown) { bar = shown; }

 private:
  static constexpr std::size_t kMaxKept = 128;

  void Keep(const char* subject, Code code, const MessageArgs& args,
            const char* english, const char* shown, bool print);
  void Print(const char* subject, const char* shown);

  ProgressBar* bar;
  TextOut* text;
  std::size_t keptCount;
  std::size_t warningCount;
  int aboutDisk;  // plus one: zero, the file
  bool quietNotes;
  char lastReason[kReasonLength];
  ToldMessage kept[kMaxKept];
};

#endif  // MELSEP_TOOL_WORDS_MESSAGES_H
