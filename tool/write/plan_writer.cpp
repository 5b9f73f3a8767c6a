#include "write/plan_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error_codes.h"
#include "words/escape.h"
#include "write/paths.h"

static_assert(kMostDisks == D88Image::kMaxDisks,
              "a folder for each disk a file can hold");

namespace {

bool IdentityOfInput(const void* context, FileIdentity* out) {
  return static_cast<const InputFile*>(context)->Identity(&out->device,
                                                          &out->file);
}

// The image being read, for the transaction to refuse as an output.
OutputTransaction::Input InputOf(const InputFile* image) {
  return {image != nullptr ? IdentityOfInput : nullptr, image};
}

}  // namespace

PlanWriter::PlanWriter(const FolderCalls& system, Space& room, Messages& told,
                       const InputFile& input, const WriteChoices& chosen,
                       bool skip, bool held, const char* image)
    : calls(system),
      space(room),
      messages(told),
      options(chosen),
      skipExisting(skip),
      imageShown(image),
      inPlace(false),
      planOnly(false),
      signalsHeld(held),
      failure(Code::kWriteFailed),
      output(system, room.transaction,
             {InputOf(&input), chosen.noClobber, chosen.sync, held, false}) {}

PlanWriter::PlanWriter(const FolderCalls& system, Space& room, Messages& told,
                       const WriteChoices& chosen, const PutTarget& target)
    : calls(system),
      space(room),
      messages(told),
      options(chosen),
      skipExisting(false),
      imageShown(target.shown),
      inPlace(target.refused == nullptr),
      planOnly(target.planOnly),
      signalsHeld(false),
      failure(target.failure),
      output(system, room.transaction,
             {InputOf(target.refused), chosen.noClobber, chosen.sync, false,
              true, target.refused != nullptr && !target.planOnly}) {}

namespace {

// What a script is told of a refusal that write-failed shares.
const char* CauseOf(int error) {
  switch (error) {
    case kIsLink:
      return "is-link";
    case kIsInput:
      return "is-input";
    case kNotRegular:
      return "not-regular";
    default:
      return nullptr;
  }
}

}  // namespace

// Reports an output name as a user finds it: inside the folder it is in.
// compose is as for Messages::Tell; the message's arguments are the
// file's name, the name it is kept as (`kept`, or nullptr), `reason`, the
// system's, and the cause of an `error` that write-failed shares.
template <class Compose>
[[gnu::cold]] void PlanWriter::ReportFileError(const char* name, Code code,
                                               const char* reason,
                                               const Compose& compose,
                                               const char* kept, int error) {
  char shown[8192];
  const char* subject = name;
  if (folderShown != nullptr &&
      JoinPath(folderShown, name, shown, sizeof shown) != nullptr) {
    subject = shown;
  }
  MessageArgs args;
  args.Text("file", name);
  if (kept != nullptr) {
    args.Text("keptAs", kept);
  }
  args.Text("reason", reason);
  if (CauseOf(error) != nullptr) {
    args.Text("cause", CauseOf(error));
  }
  messages.Tell(subject, code, args, compose);
}

// Why `name` was not written, `owner` being its owner where this process
// could not give a new file that one.
[[gnu::cold]] void PlanWriter::ReportFailure(const char* name, int error,
                                             const char* owner) {
  const char* reason = ReasonText(error);
  Code code = failure;
  if (error == kChanged) {
    code = Code::kImageChanged;
  } else if (error == kOwnerNotKept) {
    code = Code::kOwnerWouldChange;
  }
  ReportFileError(
      name, code, reason,
      [&](Words say, char* out, std::size_t capacity) {
        if (error != kOwnerNotKept) {
          std::snprintf(out, capacity, "%s", say(reason));
        } else if (inPlace) {
          std::snprintf(out, capacity,
                        say("is owned by %s, and melsep cannot give a new "
                            "image that owner: give -o NEW"),
                        owner);
        } else {
          std::snprintf(out, capacity,
                        say("is owned by %s, and melsep cannot give a new "
                            "image that owner"),
                        owner);
        }
      },
      nullptr, error);
}

// The failure, then what undo could not tidy, one line each. A leftover of
// the failed name itself carries the failure's reason in its line.
[[gnu::cold]] void PlanWriter::ReportLeftovers(const char* failed, int folder,
                                               int error, const char* owner) {
  using Leftover = OutputTransaction::Leftover;
  const char* reason = failed != nullptr ? ReasonText(error) : nullptr;
  const auto isFailed = [&](const Leftover& left) {
    return failed != nullptr && left.folder == folder &&
           std::strcmp(left.name, failed) == 0;
  };
  bool told = false;
  for (std::size_t i = 0; i < output.LeftoverCount() && !told; ++i) {
    told = isFailed(output.LeftoverAt(i));
  }
  if (!told && failed != nullptr) {
    ReportFailure(failed, error, owner);
  }
  for (std::size_t i = 0; i < output.LeftoverCount(); ++i) {
    const Leftover left = output.LeftoverAt(i);
    const bool first = told && isFailed(left);
    const char* why = first ? reason : ReasonText(left.error);
    told = told && !first;
    folderShown = space.shownFolders[left.folder];
    const bool asWritten = !left.old && std::strcmp(left.kept, left.name) == 0;
    const Code code = left.old    ? Code::kEarlierKeptAs
                      : asWritten ? Code::kLeftAsWritten
                                  : Code::kLeftAs;
    ReportFileError(
        left.name, code, why,
        [&](Words say, char* out, std::size_t capacity) {
          if (left.old) {
            std::snprintf(out, capacity,
                          say("%s; the earlier %s is kept as %s"), say(why),
                          left.name, left.kept);
          } else if (asWritten) {
            std::snprintf(out, capacity,
                          say("%s; it is left as this run wrote it"), say(why));
          } else {
            std::snprintf(out, capacity, say("%s; this run's %s is left as %s"),
                          say(why), left.name, left.kept);
          }
        },
        asWritten ? nullptr : left.kept);
  }
}

// Folders this run made that undo could not take away again.
[[gnu::cold]] void PlanWriter::ReportLeftFolders() {
  for (std::size_t i = 0; i < output.LeftFolderCount(); ++i) {
    int error = 0;
    const char* folder = output.LeftFolderAt(i, &error);
    TellFolderLeft(messages, folder, error);
  }
}

void TellFolderLeft(Messages& messages, const char* folder, int error) {
  const char* reason = ReasonText(error);
  messages.Tell(folder, Code::kFolderLeft, MessageArgs{}.Text("reason", reason),
                [&](Words say, char* out, std::size_t capacity) {
                  std::snprintf(out, capacity, say("%s; the folder is left"),
                                say(reason));
                });
}

// A signal that came in ends the process here, unless a batch holds the
// signals: what the run said so far reaches its reader first, while a
// closed pipe is still an error to tell (EPIPE), not a signal that ends
// the run. (A batch writes its text out itself.)
void PlanWriter::End() {
  if (ended) {
    return;
  }
  ended = true;
  if (!signalsHeld || calls.Caught() != 0) {
    messages.Text().Flush();
  }
  output.End();
}

// Files that were written and then taken back: no progress line named
// them, and this says that nothing stands.
[[gnu::cold]] void PlanWriter::ReportUndone(std::size_t staged) {
  if (staged == 0) {
    return;
  }
  messages.Tell(imageShown, Code::kUndone,
                MessageArgs{}.Number("files", static_cast<long long>(staged)),
                [&](Words say, char* out, std::size_t capacity) {
                  if (staged == 1) {
                    std::snprintf(out, capacity, "%s",
                                  say("nothing written (1 file undone)"));
                  } else {
                    std::snprintf(out, capacity,
                                  say("nothing written (%zu files undone)"),
                                  staged);
                  }
                });
}

void PlanWriter::TakeBack() {
  const std::size_t staged = output.StagedCount();
  output.Abandon();
  ReportLeftFolders();
  ReportUndone(staged);
  End();
}

void PlanWriter::Abandon() {
  const std::size_t staged = output.StagedCount();
  output.Abandon();
  ReportLeftovers(nullptr, -1, 0, nullptr);
  ReportLeftFolders();
  ReportUndone(staged);
  End();
}

// Takes the image's writing back and tells of the failure of `name`
// (nullptr: of the folder itself) in folder `folder`, and of what it took
// back. Where a signal cut the run short, the process ends here once that
// is told, unless a batch holds the signals, to tell where it stopped
// first.
[[gnu::cold]] void PlanWriter::Fail(const char* name, int folder, int error) {
  // Asked while the folder is open: whose the file is that could not be
  // given its owner.
  char owner[160] = "?";
  FileStatus status{};
  if (error == kOwnerNotKept && name != nullptr &&
      calls.StatusOf(name, &status) == 0) {
    calls.OwnerName(status.owner, status.group, owner, sizeof owner);
  }
  const std::size_t staged = output.StagedCount();
  output.Abandon();
  if (error != kInterrupted) {
    const char* shownFolder =
        folder >= 0 ? space.shownFolders[folder] : folderShown;
    if (name == nullptr) {
      messages.ReportError(
          shownFolder != nullptr ? shownFolder : ".",
          failure == Code::kWriteFailed ? Code::kFolderFailed : failure, error);
      ReportLeftovers(nullptr, folder, 0, nullptr);
    } else {
      folderShown = shownFolder;
      ReportLeftovers(name, folder, error, owner);
    }
    ReportLeftFolders();
  }
  ReportUndone(staged);
  End();
}

namespace {

// The music files in the folder numbered past the cut's last record.
struct Stale {
  std::size_t from;  // the first number past the cut
  std::size_t low, high, count;
};

void NoteStale(const char* name, void* context) {
  auto& stale = *static_cast<Stale*>(context);
  const int value = DiskCut::MusicNumber(name);
  if (value < 0) {
    return;
  }
  const auto number = static_cast<std::size_t>(value);
  if (number < stale.from) {
    return;
  }
  stale.low = stale.count == 0 || number < stale.low ? number : stale.low;
  stale.high = stale.count == 0 || number > stale.high ? number : stale.high;
  ++stale.count;
}

}  // namespace

// One warning for music files that an earlier cut left beside this one:
// they would pass for part of it. Nothing is removed. Earlier cuts leave
// names from MUS00 on without a gap, so the folder is read only when the
// name after this cut's last is taken: a plain run pays one lookup.
void PlanWriter::WarnOfStaleFiles(std::size_t recordCount,
                                  const char* shownFolder) {
  if (!output.NameExists(DiskCut::MusicName(recordCount).name)) {
    return;
  }
  Stale stale{recordCount, 0, 0, 0};
  if (output.ListNames("MUS", NoteStale, &stale) != 0 || stale.count == 0) {
    return;
  }
  const PlannedFile low = DiskCut::MusicName(stale.low);
  const PlannedFile high = DiskCut::MusicName(stale.high);
  MessageArgs args;
  args.Text("first", low.name)
      .Text("last", high.name)
      .Number("count", static_cast<long long>(stale.count));
  messages.Tell(
      shownFolder, Code::kEarlierCutFiles, args,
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

WriteResult PlanWriter::OpenFolder(const Destination& destination,
                                   int* folder) {
  // Messages name the folder as the user finds it: -C's, then below it.
  const char* shownFolder = destination.directory;
  if (destination.below != nullptr) {
    char* path = space.shownPaths[folders];
    JoinPath(destination.directory, destination.below, path,
             sizeof space.shownPaths[0]);
    shownFolder = path;
  }
  folderShown = shownFolder;
  space.shownFolders[folders] = shownFolder;
  const int error =
      output.OpenFolder(destination.directory, destination.below, folder);
  if (error != 0) {
    Fail(nullptr, -1, error);
    return WriteResult::kFailed;
  }
  ++folders;
  return WriteResult::kWritten;
}

// With --no-clobber, whether `name` is there: then told, and all taken
// back.
bool PlanWriter::Existing(const char* name) {
  if (!options.noClobber || !output.NameExists(name)) {
    return false;
  }
  const char* reason = ReasonText(EEXIST);
  ReportFileError(name, Code::kFileExists, reason,
                  [&](Words say, char* out, std::size_t capacity) {
                    std::snprintf(
                        out, capacity,
                        skipExisting ? say("%s; the image is skipped") : "%s",
                        reason);
                  });
  TakeBack();
  return true;
}

WriteResult PlanWriter::Open(const DiskCut& plan,
                             const Destination& destination) {
  int folder = 0;
  const WriteResult opened = OpenFolder(destination, &folder);
  if (opened != WriteResult::kWritten) {
    return opened;
  }
  space.recordCounts[folder] = plan.recordCount;
  space.disks[folder] = plan.disk;
  for (std::size_t k = 0; k < plan.FileCount(); ++k) {
    if (Existing(plan.File(k).name)) {
      return WriteResult::kExisting;
    }
  }
  return WriteResult::kWritten;
}

WriteResult PlanWriter::Open(const Destination& destination, const char* name) {
  int folder = 0;
  if (planOnly) {
    // A plan makes nothing: a folder that is missing, the put would make.
    space.shownFolders[0] = destination.directory;
    folderShown = destination.directory;
    const int error =
        output.OpenFolder(destination.directory, destination.below, &folder);
    folderMissing = error == ENOENT;
    if (error != 0 && !folderMissing) {
      Fail(nullptr, -1, error);
      return WriteResult::kFailed;
    }
    ++folders;
    return !folderMissing && Existing(name) ? WriteResult::kExisting
                                            : WriteResult::kWritten;
  }
  const WriteResult opened = OpenFolder(destination, &folder);
  if (opened != WriteResult::kWritten) {
    return opened;
  }
  space.disks[folder] = -1;
  return Existing(name) ? WriteResult::kExisting : WriteResult::kWritten;
}

WriteResult PlanWriter::Check(const char* name) {
  const int error = folderMissing ? 0 : output.Check(name);
  if (error != 0) {
    Fail(name, 0, error);
    return WriteResult::kFailed;
  }
  return WriteResult::kWritten;
}

namespace {

// A probe's bytes: none, but a failure of its own, which takes it back.
constexpr int kProbed = ECANCELED;
int RefuseBytes(void* /*context*/, const unsigned char** /*data*/,
                std::size_t* /*length*/) {
  return kProbed;
}

}  // namespace

[[gnu::cold]] WriteResult PlanWriter::Probe(const char* name) {
  const int error =
      output.Stage(name, OutputTransaction::ByteSource{RefuseBytes, nullptr});
  if (error != kProbed) {
    Fail(name, 0, error);
    return WriteResult::kFailed;
  }
  // What the probe made goes; only what undo could not tidy is told.
  output.Abandon();
  const bool tidy =
      output.LeftoverCount() == 0 && output.LeftFolderCount() == 0;
  ReportLeftovers(nullptr, -1, 0, nullptr);
  ReportLeftFolders();
  End();
  return tidy ? WriteResult::kWritten : WriteResult::kFailed;
}

WriteResult PlanWriter::WriteFile(const char* name,
                                  const OutputTransaction::ByteSource& bytes,
                                  const FileStatus* expected) {
  const int error = output.Stage(name, bytes, expected);
  if (error != 0) {
    Fail(name, 0, error);
    return WriteResult::kFailed;
  }
  return WriteResult::kWritten;
}

WriteResult PlanWriter::Write(const DiskCut& plan, int folder) {
  output.SelectFolder(folder);
  folderShown = space.shownFolders[folder];
  for (std::size_t k = 0; k < plan.FileCount(); ++k) {
    const PlannedFile file = plan.File(k);
    const int error = output.Stage(file.name, file.data, file.length);
    if (error != 0) {
      Fail(file.name, folder, error);
      return WriteResult::kFailed;
    }
  }
  return WriteResult::kWritten;
}

WriteResult PlanWriter::Finish() {
  const char* failed = nullptr;
  int folder = 0;
  const int error = output.Commit(&failed, &folder);
  if (error != 0) {
    Fail(failed, folder, error);
    return WriteResult::kFailed;
  }
  // The cut is complete; an old file that could not be removed is only in
  // the way.
  for (std::size_t i = 0; i < output.LeftoverCount(); ++i) {
    const OutputTransaction::Leftover left = output.LeftoverAt(i);
    folderShown = space.shownFolders[left.folder];
    messages.About(space.disks[left.folder]);
    const char* reason = ReasonText(left.error);
    ReportFileError(
        left.name, Code::kEarlierLeftAs, reason,
        [&](Words say, char* out, std::size_t capacity) {
          std::snprintf(out, capacity, say("the earlier %s is left as %s: %s"),
                        left.name, left.kept, say(reason));
        },
        left.kept);
  }
  messages.About(-1);
  return WriteResult::kWritten;
}

void PlanWriter::TellWritten(int folder, const char* shownBelow) {
  // A folder's name comes from outside, and may hold control bytes.
  const char* shown = "";
  if (shownBelow != nullptr) {
    char* escaped = space.escapedBelow;
    const std::size_t length =
        Escape(shownBelow, false, escaped, sizeof space.escapedBelow - 1);
    escaped[length] = kPathSeparator;
    escaped[length + 1] = '\0';
    shown = escaped;
  }
  // Music names all have five characters, so this is also the music
  // cutter's right-aligned "%5s" line.
  messages.Text().Print("cutting ... %s%s\n", shown, kDriverName);
  for (std::size_t k = 0; k < space.recordCounts[folder]; ++k) {
    messages.Text().Print("cutting ... %s%s\n", shown,
                          DiskCut::MusicName(k).name);
  }
}

void PlanWriter::WarnOfEarlierCut(int folder) {
  output.SelectFolder(folder);
  WarnOfStaleFiles(space.recordCounts[folder], space.shownFolders[folder]);
}
