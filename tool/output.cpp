#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_folder.h"

namespace {

constexpr char kSeparatorText[] = {kPathSeparator, '\0'};
const char* folderShown = nullptr;  // -C as given, for messages

// Reports an output name as a user finds it: inside -C's folder when there
// is one.
[[gnu::cold]] void ReportFileError(const char* name, const char* reason) {
  if (folderShown == nullptr) {
    ReportError(name, reason);
    return;
  }
  char shown[8192];
  const std::size_t length = std::strlen(folderShown);
  const bool separated =
      length > 0 && (folderShown[length - 1] == '/' ||
                     folderShown[length - 1] == kPathSeparator);
  std::snprintf(shown, sizeof shown, "%s%s%s", folderShown,
                separated ? "" : kSeparatorText, name);
  ReportError(shown, reason);
}

}  // namespace

std::size_t Escape(const char* text, bool quoted, char* out,
                   std::size_t capacity) {
  std::size_t used = 0;
  const auto put = [&](const char* piece, std::size_t length) {
    if (used + length < capacity) {
      std::memcpy(out + used, piece, length);
      used += length;
    }
  };
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    const char* named = nullptr;
    switch (byte) {
      case '\a':
        named = "\\a";
        break;
      case '\b':
        named = "\\b";
        break;
      case '\t':
        named = "\\t";
        break;
      case '\n':
        named = "\\n";
        break;
      case '\v':
        named = "\\v";
        break;
      case '\f':
        named = "\\f";
        break;
      case '\r':
        named = "\\r";
        break;
      case '"':
        named = quoted ? "\\\"" : nullptr;
        break;
      case '\\':
        named = quoted ? "\\\\" : nullptr;
        break;
      default:
        break;
    }
    if (named != nullptr) {
      put(named, 2);
    } else if (byte < 0x20 || byte == 0x7F || (quoted && byte > 0x7F)) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      put(octal, 4);
    } else {
      put(p, 1);
    }
  }
  if (capacity > 0) {
    out[used] = '\0';
  }
  return used;
}

void ReportError(const char* subject, const char* reason) {
  // Room for a long path with every byte escaped; on the stack, as only a
  // failing run needs it.
  char line[20000];
  std::fflush(stdout);
  const auto prefix =
      static_cast<std::size_t>(std::snprintf(line, sizeof line, "melsep: "));
  const std::size_t used =
      prefix + Escape(subject, false, line + prefix, sizeof line - prefix);
  std::snprintf(line + used, sizeof line - used, ": %s\n", reason);
  std::fputs(line, stderr);
}

namespace {

// The failure, then what undo could not tidy, one line each. A leftover of
// the failed name itself carries the failure's reason in its line.
[[gnu::cold]] void ReportLeftovers(const char* failed, const char* reason) {
  bool told = false;
  for (std::size_t i = 0; i < LeftoverCount() && !told; ++i) {
    told = failed != nullptr && std::strcmp(LeftoverAt(i).name, failed) == 0;
  }
  if (!told && failed != nullptr) {
    ReportFileError(failed, reason);
  }
  char text[400];
  for (std::size_t i = 0; i < LeftoverCount(); ++i) {
    const Leftover left = LeftoverAt(i);
    const bool first = told && std::strcmp(left.name, failed) == 0;
    const char* why = first ? reason : ReasonText(left.error);
    told = told && !first;
    if (left.old) {
      std::snprintf(text, sizeof text, "%s; the earlier %s is kept as %s", why,
                    left.name, left.kept);
    } else if (std::strcmp(left.kept, left.name) == 0) {
      std::snprintf(text, sizeof text, "%s; it is left as this run wrote it",
                    why);
    } else {
      std::snprintf(text, sizeof text, "%s; this run's %s is left as %s", why,
                    left.name, left.kept);
    }
    ReportFileError(left.name, text);
  }
}

[[gnu::cold]] bool Fail(const char* name, int error) {
  AbandonOutput();
  EndOutput();  // where a signal cut the run short, the process ends here
  if (error == kInterrupted) {
    return false;
  }
  if (name == nullptr) {
    ReportError(folderShown != nullptr ? folderShown : ".", ReasonText(error));
    ReportLeftovers(nullptr, nullptr);
    return false;
  }
  ReportLeftovers(name, ReasonText(error));
  return false;
}

}  // namespace

bool WritePlan(const Plan& plan, const InputFile& input,
               const Options& options) {
  const char* directory = options.directory;
  folderShown = directory;
  const int folderError = UseOutputFolder(directory);
  if (folderError != 0) {
    ReportError(directory, ReasonText(folderError));
    return false;
  }
  if (options.noClobber) {
    for (std::size_t k = 0; k < plan.FileCount(); ++k) {
      const PlannedFile file = plan.File(k);
      if (OutputNameExists(file.name)) {
        ReportFileError(file.name, std::strerror(EEXIST));
        return false;
      }
    }
  }
  BeginOutput(&input, options.noClobber, options.sync);
  for (std::size_t k = 0; k < plan.FileCount(); ++k) {
    const PlannedFile file = plan.File(k);
    // Music names all have five characters, so this is also the music
    // cutter's right-aligned "%5s" line.
    std::printf("cutting ... %s\n", file.name);
    const int error = StageFile(file.name, file.data, file.length);
    if (error != 0) {
      return Fail(file.name, error);
    }
  }
  const char* failed = nullptr;
  const int error = CommitOutput(&failed);
  if (error != 0) {
    return Fail(failed, error);
  }
  EndOutput();
  // The cut is complete; an old file that could not be removed is only in
  // the way.
  char text[400];
  for (std::size_t i = 0; i < LeftoverCount(); ++i) {
    const Leftover left = LeftoverAt(i);
    std::snprintf(text, sizeof text,
                  "warning: the earlier %s is left as %s: %s", left.name,
                  left.kept, ReasonText(left.error));
    ReportFileError(left.name, text);
  }
  return true;
}
