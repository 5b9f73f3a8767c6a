#include "output.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d88_image.h"
#include "names.h"
#include "output_folder.h"
#include "progress.h"

namespace {

const char* folderShown = nullptr;  // -C as given, for messages

// The image's transaction: its options, and each folder's shown path and
// the records its disk's cut ends at.
struct Writing {
  const Options* options;
  bool skipExisting;
  int folders;
  std::size_t recordCounts[D88Image::kMaxDisks];
  const char* shownFolders[D88Image::kMaxDisks];  // nullptr: the current one
  char shownPaths[D88Image::kMaxDisks][8192];
};
Writing writing;

const char* ShownFolder(int folder) { return writing.shownFolders[folder]; }

// Reports an output name as a user finds it: inside -C's folder when there
// is one. With `warning`, the reason is a warning's text, kept for --json
// too. compose is as for ReportError.
template <class Compose>
[[gnu::cold]] void ReportFileError(const char* name, const Compose& compose,
                                   bool warning = false) {
  char shown[8192];
  const char* subject = name;
  if (folderShown != nullptr) {
    const int length = std::snprintf(shown, sizeof shown, "%s", folderShown);
    if (length >= 0 && AppendPath(shown, static_cast<std::size_t>(length),
                                  sizeof shown, name, kPathSeparator) > 0) {
      subject = shown;
    }
  }
  if (warning) {
    Warn(subject, compose, true);
  } else {
    ReportError(subject, compose);
  }
}

// The length of the valid UTF-8 sequence that starts at `p`, or 0.
std::size_t Utf8Length(const unsigned char* p) {
  std::uint32_t point = 0;
  return DecodeUtf8(p, &point);
}

// One character of `p` as Escape writes it, in `piece` (16 bytes); returns
// its length and sets `*used` to the bytes of `p` it stands for.
std::size_t EscapeOne(const unsigned char* p, bool quoted, bool locale,
                      char* piece, std::size_t* used) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto hex = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      piece[4 * i] = '\\';
      piece[4 * i + 1] = 'x';
      piece[4 * i + 2] = kHex[p[i] >> 4U];
      piece[4 * i + 3] = kHex[p[i] & 0x0FU];
    }
    *used = count;
    return 4 * count;
  };
  const auto named = [&](char letter) {
    piece[0] = '\\';
    piece[1] = letter;
    *used = 1;
    return std::size_t{2};
  };
  switch (p[0]) {
    case '\a':
      return named('a');
    case '\b':
      return named('b');
    case '\t':
      return named('t');
    case '\n':
      return named('n');
    case '\v':
      return named('v');
    case '\f':
      return named('f');
    case '\r':
      return named('r');
    case '"':
    case '\\':
      if (quoted) {
        return named(static_cast<char>(p[0]));
      }
      break;
    default:
      break;
  }
  if (p[0] < 0x20 || p[0] == 0x7F) {
    return hex(1);
  }
  if (p[0] < 0x80) {
    piece[0] = static_cast<char>(p[0]);
    *used = 1;
    return 1;
  }
  // A name in the locale's own encoding shows as itself.
  if (locale) {
    char utf8[8];
    const std::size_t length =
        LocaleCharacter(reinterpret_cast<const char*>(p), utf8);
    if (length > 0) {
      std::size_t shown = 0;
      for (; utf8[shown] != '\0'; ++shown) {
        piece[shown] = utf8[shown];
      }
      *used = length;
      return shown;
    }
  }
  const std::size_t length = Utf8Length(p);
  if (length == 0) {
    return hex(1);
  }
  // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F.
  if (length == 2 && p[0] == 0xC2 && p[1] < 0xA0) {
    return hex(2);
  }
  std::memcpy(piece, p, length);
  *used = length;
  return length;
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == kPathSeparator; }

std::size_t AppendPath(char* path, std::size_t length, std::size_t capacity,
                       const char* name, char separator) {
  const std::size_t add = std::strlen(name);
  if (length + add + 2 > capacity) {
    return 0;
  }
  if (length > 0 && !IsSeparator(path[length - 1])) {
    path[length++] = separator;
  }
  std::memcpy(path + length, name, add + 1);
  return length + add;
}

namespace {

std::size_t EscapeIn(const char* text, bool quoted, bool locale, char* out,
                     std::size_t capacity) {
  if (capacity == 0) {
    return 0;
  }
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
  char piece[16];
  std::size_t step = 0;
  std::size_t total = 0;
  for (const unsigned char* p = bytes; *p != 0; p += step) {
    total += EscapeOne(p, quoted, locale, piece, &step);
  }
  // What does not fit loses its middle, so that both ends stay readable.
  constexpr char kCut[] = "...";
  const bool cut = total >= capacity && capacity > 2 * sizeof kCut;
  const std::size_t room = capacity - 1;
  const std::size_t head = cut ? (room - (sizeof kCut - 1)) / 2 : room;
  const std::size_t tail = cut ? room - (sizeof kCut - 1) - head : 0;
  std::size_t used = 0;
  std::size_t passed = 0;  // escaped length of the characters behind p
  const unsigned char* p = bytes;
  for (; *p != 0; p += step) {
    const std::size_t length = EscapeOne(p, quoted, locale, piece, &step);
    if (used + length > head) {
      break;
    }
    std::memcpy(out + used, piece, length);
    used += length;
    passed += length;
  }
  if (cut) {
    std::memcpy(out + used, kCut, sizeof kCut - 1);
    used += sizeof kCut - 1;
    for (; *p != 0; p += step) {
      const std::size_t length = EscapeOne(p, quoted, locale, piece, &step);
      if (total - passed <= tail) {
        std::memcpy(out + used, piece, length);
        used += length;
      }
      passed += length;
    }
  }
  out[used] = '\0';
  return used;
}

}  // namespace

std::size_t Escape(const char* text, bool quoted, char* out,
                   std::size_t capacity) {
  return EscapeIn(text, quoted, false, out, capacity);
}

namespace {

int stdoutError = 0;  // of the first flush of standard output that failed

}  // namespace

int StandardOutputError() { return stdoutError; }

namespace {

char lastReason[kReasonLength];

}  // namespace

const char* LastReason() { return lastReason; }

void ReportReasons(const char* subject, const char* english,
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
  ClearProgress();
  WriteShown(stderr, line, used);
}

void ReportError(const char* subject, const char* reason) {
  ReportReasons(subject, reason, Translated(reason));
}

void ShowText(std::FILE* stream, const char* english) {
  const char* text = Translated(english);
  WriteShown(stream, text, std::strlen(text));
}

namespace {

constexpr std::size_t kMaxWarnings = 128;
char warnings[kMaxWarnings][kReasonLength];
std::size_t warningCount = 0;

}  // namespace

void KeepWarning(const char* subject, const char* english, const char* shown,
                 bool print) {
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

std::size_t WarningCount() { return warningCount; }
const char* WarningAt(std::size_t index) { return warnings[index]; }
void ForgetWarnings() { warningCount = 0; }
void ForgetMessages() {
  ForgetWarnings();
  stdoutError = 0;
}

namespace {

// The failure, then what undo could not tidy, one line each. A leftover of
// the failed name itself carries the failure's reason in its line.
[[gnu::cold]] void ReportLeftovers(const char* failed, int folder,
                                   const char* reason) {
  const auto isFailed = [&](const Leftover& left) {
    return failed != nullptr && left.folder == folder &&
           std::strcmp(left.name, failed) == 0;
  };
  bool told = false;
  for (std::size_t i = 0; i < LeftoverCount() && !told; ++i) {
    told = isFailed(LeftoverAt(i));
  }
  if (!told && failed != nullptr) {
    ReportFileError(failed, [&](Words say, char* out, std::size_t capacity) {
      std::snprintf(out, capacity, "%s", say(reason));
    });
  }
  for (std::size_t i = 0; i < LeftoverCount(); ++i) {
    const Leftover left = LeftoverAt(i);
    const bool first = told && isFailed(left);
    const char* why = first ? reason : ReasonText(left.error);
    told = told && !first;
    folderShown = ShownFolder(left.folder);
    ReportFileError(left.name, [&](Words say, char* out, std::size_t capacity) {
      if (left.old) {
        std::snprintf(out, capacity, say("%s; the earlier %s is kept as %s"),
                      say(why), left.name, left.kept);
      } else if (std::strcmp(left.kept, left.name) == 0) {
        std::snprintf(out, capacity, say("%s; it is left as this run wrote it"),
                      say(why));
      } else {
        std::snprintf(out, capacity, say("%s; this run's %s is left as %s"),
                      say(why), left.name, left.kept);
      }
    });
  }
}

// A signal that came in ends the process in EndOutput, unless a batch
// holds the signals: what the run said so far reaches its reader first.
void FlushAndEndOutput() {
  if (SignalCaught() != 0) {
    std::fflush(stdout);
  }
  EndOutput();
}

// Takes the image's writing back and tells of the failure of `name`
// (nullptr: of the folder itself) in folder `folder`.
[[gnu::cold]] void Fail(const char* name, int folder, int error) {
  AbandonOutput();
  // Where a signal cut the run short, the process ends here, unless a
  // batch holds the signals, to tell where it stopped first.
  FlushAndEndOutput();
  if (error == kInterrupted) {
    return;
  }
  const char* shownFolder = folder >= 0 ? ShownFolder(folder) : folderShown;
  if (name == nullptr) {
    ReportError(shownFolder != nullptr ? shownFolder : ".", ReasonText(error));
    ReportLeftovers(nullptr, folder, nullptr);
    return;
  }
  folderShown = shownFolder;
  ReportLeftovers(name, folder, ReasonText(error));
}

}  // namespace

namespace {

// The music files in the folder numbered past the cut's last record.
struct Stale {
  std::size_t from;  // the first number past the cut
  std::size_t low, high, count;
};

void NoteStale(const char* name, void* context) {
  auto& stale = *static_cast<Stale*>(context);
  // The names a cut gives: MUS and two digits (it has at most 96 records).
  const char* digits = name + 3;
  if (std::strlen(digits) != 2 || digits[0] < '0' || digits[0] > '9' ||
      digits[1] < '0' || digits[1] > '9') {
    return;
  }
  const int value = (digits[0] - '0') * 10 + (digits[1] - '0');
  const auto number = static_cast<std::size_t>(value);
  if (number < stale.from) {
    return;
  }
  stale.low = stale.count == 0 || number < stale.low ? number : stale.low;
  stale.high = stale.count == 0 || number > stale.high ? number : stale.high;
  ++stale.count;
}

// One warning for music files that an earlier cut left beside this one:
// they would pass for part of it. Nothing is removed. Earlier cuts leave
// names from MUS00 on without a gap, so the folder is read only when the
// name after this cut's last is taken: a plain run pays one lookup.
void WarnOfStaleFiles(std::size_t recordCount, const char* shownFolder) {
  if (!OutputNameExists(Plan::MusicName(recordCount).name)) {
    return;
  }
  Stale stale{recordCount, 0, 0, 0};
  if (ListOutputNames("MUS", NoteStale, &stale) != 0 || stale.count == 0) {
    return;
  }
  const PlannedFile low = Plan::MusicName(stale.low);
  const PlannedFile high = Plan::MusicName(stale.high);
  Warn(
      shownFolder,
      [&](Words say, char* out, std::size_t capacity) {
        if (stale.count == 1) {
          std::snprintf(out, capacity,
                        say("%s is from an earlier cut, not this one"),
                        low.name);
        } else if (stale.count == stale.high - stale.low + 1) {
          std::snprintf(out, capacity,
                        say("%s to %s are from an earlier cut, not this one"),
                        low.name, high.name);
        } else {
          std::snprintf(out, capacity,
                        say("%zu files from %s to %s are from an earlier cut, "
                            "not this one"),
                        stale.count, low.name, high.name);
        }
      },
      true);
}

}  // namespace

void BeginWrite(const InputFile& input, const Options& options,
                bool skipExisting) {
  writing.options = &options;
  writing.skipExisting = skipExisting;
  writing.folders = 0;
  folderShown = nullptr;
  BeginOutput(&input, options.noClobber, options.sync);
}

WriteResult OpenDestination(const Plan& plan, const Destination& destination) {
  // Messages name the folder as the user finds it: -C's, then below it.
  const char* shownFolder = destination.directory;
  if (destination.below != nullptr) {
    char* path = writing.shownPaths[writing.folders];
    const int length = std::snprintf(
        path, sizeof writing.shownPaths[0], "%s",
        destination.directory != nullptr ? destination.directory : "");
    if (length >= 0) {
      AppendPath(path, static_cast<std::size_t>(length),
                 sizeof writing.shownPaths[0], destination.below,
                 kPathSeparator);
    }
    shownFolder = path;
  }
  folderShown = shownFolder;
  writing.shownFolders[writing.folders] = shownFolder;
  int folder = 0;
  const int error =
      OpenOutputFolder(destination.directory, destination.below, &folder);
  if (error != 0) {
    Fail(nullptr, -1, error);
    return WriteResult::kFailed;
  }
  ++writing.folders;
  writing.recordCounts[folder] = plan.recordCount;
  if (writing.options->noClobber) {
    for (std::size_t k = 0; k < plan.FileCount(); ++k) {
      const PlannedFile file = plan.File(k);
      if (OutputNameExists(file.name)) {
        ReportFileError(
            file.name, [&](Words say, char* out, std::size_t capacity) {
              std::snprintf(
                  out, capacity, "%s%s", ReasonText(EEXIST),
                  writing.skipExisting ? say("; the image is skipped") : "");
            });
        AbandonOutput();
        FlushAndEndOutput();
        return WriteResult::kExisting;
      }
    }
  }
  return WriteResult::kWritten;
}

WriteResult WriteDisk(const Plan& plan, int folder, const char* shownBelow,
                      bool progress) {
  SelectOutputFolder(folder);
  folderShown = ShownFolder(folder);
  // A folder's name comes from outside, and may hold control bytes.
  const char* shown = "";
  if (shownBelow != nullptr) {
    static char escaped[4096];
    const std::size_t length =
        Escape(shownBelow, false, escaped, sizeof escaped - 1);
    escaped[length] = kPathSeparator;
    escaped[length + 1] = '\0';
    shown = escaped;
  }
  for (std::size_t k = 0; k < plan.FileCount(); ++k) {
    const PlannedFile file = plan.File(k);
    // Music names all have five characters, so this is also the music
    // cutter's right-aligned "%5s" line.
    if (progress) {
      std::printf("cutting ... %s%s\n", shown, file.name);
    }
    const int error = StageFile(file.name, file.data, file.length);
    if (error != 0) {
      Fail(file.name, folder, error);
      return WriteResult::kFailed;
    }
  }
  return WriteResult::kWritten;
}

WriteResult FinishWrite() {
  const char* failed = nullptr;
  int folder = 0;
  const int error = CommitOutput(&failed, &folder);
  if (error != 0) {
    Fail(failed, folder, error);
    return WriteResult::kFailed;
  }
  // The cut is complete; an old file that could not be removed is only in
  // the way.
  for (std::size_t i = 0; i < LeftoverCount(); ++i) {
    const Leftover left = LeftoverAt(i);
    folderShown = ShownFolder(left.folder);
    ReportFileError(
        left.name,
        [&](Words say, char* out, std::size_t capacity) {
          std::snprintf(out, capacity, say("the earlier %s is left as %s: %s"),
                        left.name, left.kept, say(ReasonText(left.error)));
        },
        true);
  }
  return WriteResult::kWritten;
}

void WarnOfEarlierCut(int folder) {
  SelectOutputFolder(folder);
  WarnOfStaleFiles(writing.recordCounts[folder], ShownFolder(folder));
}

void EndWrite() { FlushAndEndOutput(); }

void AbandonWrite() {
  AbandonOutput();
  FlushAndEndOutput();
}
