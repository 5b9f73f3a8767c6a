#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error_codes.h"
#include "escape.h"
#include "progress.h"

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
    default:
      return SystemErrorText(error);
  }
}

void ShowText(std::FILE* stream, const char* english) {
  const char* text = Translated(english);
  WriteShown(stream, text, std::strlen(text));
}

void Messages::ReportReasons(const char* subject, const char* english,
                             const char* shown) {
  // A bounded line, on the stack, as only a failing run needs it: a long
  // name loses its middle, never the reason or the line's end.
  char line[8192];
  errno = 0;
  if (std::fflush(stdout) != 0 && stdoutError == 0) {
    stdoutError = errno != 0 ? errno : EIO;
  }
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
  Escape(english, false, lastReason, sizeof lastReason);
  used += Escape(shown, false, line + used, sizeof line - used - 1);
  put("\n");
  if (bar != nullptr) {
    bar->Clear();
  }
  WriteShown(stderr, line, used);
}

void Messages::Report(const char* subject, const char* reason) {
  ReportReasons(subject, reason, Translated(reason));
}

void Messages::KeepWarning(const char* subject, const char* english,
                           const char* shown, bool print) {
  // A record keeps the first kReasonLength - 1 bytes.
  constexpr int kKept = static_cast<int>(kReasonLength) - 1;
  if (warningCount < kMaxWarnings) {
    std::snprintf(warnings[warningCount++], kReasonLength, "%.*s", kKept,
                  english);
  }
  if (print) {
    // The word stays English, as the prefix does: scripts look for it.
    char line[3 * kComposedLength + 16];
    std::snprintf(line, sizeof line, "warning: %s", shown);
    char record[kReasonLength + 16];
    std::snprintf(record, sizeof record, "warning: %.*s", kKept, english);
    ReportReasons(subject, record, line);
  }
}
