#include "words/messages.h"

#include <cstdio>
#include <cstring>

#include "error_codes.h"
#include "words/escape.h"
#include "words/progress.h"

[[gnu::cold]] const char* ReasonText(int error) {
  switch (error) {
    case kIsInput:
      return N_("is the input image");
    case kNoFreeName:
      return N_("no free name for a temporary file beside it");
    case kTrailingDot:
      return N_("Windows drops a final space or dot from a folder's name");
    case kDeviceName:
      return N_("is the name of a Windows device, not of a file");
    case kIsLink:
      return N_("is a link, and melsep writes through no link");
    case kNotRegular:
      return N_("is not a regular file");
    case kChanged:
      return N_(
          "changed by another program while melsep read it: nothing "
          "is put");
    case kOwnerNotKept:
      return N_("melsep cannot give a new file its owner");
    default:
      return SystemErrorText(error);
  }
}

void ShowText(std::FILE* stream, const char* english) {
  const char* text = Translated(english);
  WriteShown(stream, text, std::strlen(text));
}

MessageArgs& MessageArgs::Number(const char* key, long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", value);
  Add(key, text, false);
  return *this;
}

MessageArgs& MessageArgs::Flag(const char* key, bool value) {
  Add(key, value ? "true" : "false", false);
  return *this;
}

MessageArgs& MessageArgs::Text(const char* key, const char* value) {
  char readable[kArgsLength];
  Escape(value, false, readable, sizeof readable);
  Add(key, readable, true);
  return *this;
}

void MessageArgs::Add(const char* key, const char* value, bool quote) {
  char member[2 * kArgsLength];
  std::size_t length = 0;
  const auto put = [&](char c) {
    if (length < sizeof member) {
      member[length++] = c;
    }
  };
  if (used > 0) {
    put(',');
  }
  AppendJsonString(key, put);
  put(':');
  if (quote) {
    AppendJsonString(value, put);
  } else {
    for (const char* p = value; *p != '\0'; ++p) {
      put(*p);
    }
  }
  if (used + length < sizeof json) {
    std::memcpy(json + used, member, length);
    used += length;
    json[used] = '\0';
  }
}

void Messages::Print(const char* subject, const char* shown) {
  // A bounded line, on the stack, as only a failing run needs it: a long
  // name loses its middle, never the reason or the line's end.
  char line[8192];
  std::size_t used = 0;
  const auto put = [&](const char* piece) {
    for (const char* p = piece; *p != '\0'; ++p) {
      line[used++] = *p;
    }
  };
  put("melsep: ");
  if (subject != nullptr) {
    used += EscapeIn(subject, false, true, line + used, 4096);
    put(": ");
  }
  used += Escape(shown, false, line + used, sizeof line - used - 1);
  put("\n");
  if (bar != nullptr) {
    bar->Clear();
  }
  text->Tell(line, used);
}

void Messages::ForgetDisk(int disk) {
  std::size_t left = 0;
  for (std::size_t i = 0; i < keptCount; ++i) {
    if (kept[i].disk != disk) {
      if (left != i) {
        kept[left] = kept[i];
      }
      ++left;
    }
  }
  keptCount = left;
}

void Messages::Report(const char* subject, Code code, const char* reason,
                      const MessageArgs& args) {
  Keep(subject, code, args, reason, Translated(reason), true);
}

void Messages::ReportError(const char* subject, Code code, int error,
                           bool print) {
  const char* reason = ReasonText(error);
  Keep(subject, code, MessageArgs{}.Text("reason", reason), reason,
       Translated(reason), print);
}

void Messages::Keep(const char* subject, Code code, const MessageArgs& args,
                    const char* english, const char* shown, bool print) {
  const MessageKind kind = EntryOf(code).kind;
  warningCount += kind == MessageKind::kWarning ? 1 : 0;
  if (keptCount < kMaxKept) {
    ToldMessage& told = kept[keptCount++];
    told.code = code;
    told.disk = aboutDisk - 1;
    std::memcpy(told.args, args.Json(), std::strlen(args.Json()) + 1);
    Escape(english, false, told.text, sizeof told.text);
    Escape(shown, false, told.shown, sizeof told.shown);
  }
  // The words stay English, as the prefix does: scripts look for them.
  const char* word = kind == MessageKind::kWarning ? "warning: "
                     : kind == MessageKind::kNote  ? "note: "
                                                   : "";
  char record[kReasonLength + 16];
  std::snprintf(record, sizeof record, "%s%.*s", word,
                static_cast<int>(kReasonLength) - 1, english);
  Escape(record, false, lastReason, sizeof lastReason);
  if (print && !(quietNotes && kind == MessageKind::kNote)) {
    char line[3 * kComposedLength + 16];
    std::snprintf(line, sizeof line, "%s%s", word, shown);
    Print(subject, line);
  }
}
