// One run's output as a transaction: its entries and their states, the
// order of its steps, commit and undo. The system's part is only the calls
// of folder_calls.h, so each rule here holds on every system alike.
#include "output_folder.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "folder_calls.h"
#include "language.h"

namespace {

const FolderCalls* calls = &kSystemFolderCalls;

// What the run has done to one name.
enum State : std::uint8_t {
  kUnused,
  kFresh,      // created under its own name
  kStaged,     // written as the temporary; the name holds the old file
  kExchanged,  // the name holds the new file, the temporary the old one
  kLinked,     // the old file has a second name, the backup
  kAside,      // the old file is under the backup name only
  kBackedUp,   // the name holds the new file, the backup the old one
  kMovedIn,    // the name, gone meanwhile, took the new file: nothing old
};

// Small, so that a plain run finds them on a page it touches anyway.
struct Entry {
  char name[8];
  std::uint32_t random;  // with the counter, what spells the temporary
  std::uint16_t counter;
  State state;
  bool open;              // `file` is still held
  FileIdentity identity;  // of the file this run wrote, once `known`
  std::uint32_t grave;    // spells where undo takes the name's file aside
  bool known;
  std::uint8_t folder;  // the output folder it is in
  FolderCalls::Handle file;
};

// Room for the most files a plan can hold, a driver and 160 records, on
// each of the most disks a file can hold.
constexpr std::size_t kMaxFolders = 64;
constexpr std::size_t kMaxEntries = 161 * kMaxFolders;

// What undo or the cleanup after a commit could not tidy.
enum Which : std::uint8_t { kName, kTemporary, kBackup, kGrave };
struct Left {
  std::uint16_t entry;
  Which which;
  bool old;  // the earlier file, or this run's
  int error;
};

// The run's state in one block, the little that a plain run touches first
// and the rest after it, so that it shares a page with the statics around
// it: each page first touched costs a fault.
struct Output {
  const InputFile* input;
  bool exclusive;
  bool syncAll;
  bool signalsHeld;  // by a batch, across its runs
  std::uint16_t counter;
  unsigned long pid;  // asked once, and only by a run that replaces a file
  std::size_t entryCount;
  std::size_t heldCount;
  std::size_t leftoverCount;
  std::uint8_t current;  // the folder that StageFile writes into
  std::size_t folderCount;
  std::size_t openCount;
  std::size_t madeCount;
  std::size_t madeNamesUsed;
  FolderCalls::Handle folders[kMaxFolders];
  // Every folder handle the run holds, closed by EndOutput: the output
  // folders, and the parents of the folders it made.
  FolderCalls::Handle open[4096];
  Entry entries[kMaxEntries];
  Left leftovers[2 * kMaxEntries];
  // The folders the run made, for a failed run to remove: each in its
  // parent, by name.
  struct Made {
    FolderCalls::Handle parent;
    std::uint32_t name;  // into madeNames
  } made[4096];
  char madeNames[32768];
};
Output output;
const InputFile*& input = output.input;
bool& exclusive = output.exclusive;
bool& syncAll = output.syncAll;
bool& signalsHeld = output.signalsHeld;
std::uint16_t& counter = output.counter;
unsigned long& pid = output.pid;
std::size_t& entryCount = output.entryCount;
std::size_t& heldCount = output.heldCount;
std::size_t& leftoverCount = output.leftoverCount;
std::size_t& madeCount = output.madeCount;
Entry (&entries)[kMaxEntries] = output.entries;
Left (&leftovers)[2 * kMaxEntries] = output.leftovers;

// A name beside NAME that no user's file and no output name can be:
// NAME.melsep-PID-COUNTER-RANDOM, the backup with ".old" after it, and
// undo's NAME.melsep-PID-RANDOM.gone.
constexpr std::size_t kSpelled = 64;
const char* Spell(const Entry& entry, Which which, char* out) {
  if (which == kName) {
    return entry.name;
  }
  if (which == kGrave) {
    std::snprintf(out, kSpelled, "%.7s.melsep-%lu-%08x.gone", entry.name, pid,
                  static_cast<unsigned>(entry.grave));
    return out;
  }
  std::snprintf(out, kSpelled, "%.7s.melsep-%lu-%u-%08x%s", entry.name, pid,
                static_cast<unsigned>(entry.counter),
                static_cast<unsigned>(entry.random),
                which == kBackup ? ".old" : "");
  return out;
}

// Names from now on are in the entry's folder.
void Enter(const Entry& entry) {
  calls->UseFolder(output.folders[entry.folder]);
}

[[gnu::cold]] void Keep(std::size_t entry, Which which, bool old, int error) {
  if (leftoverCount < sizeof leftovers / sizeof leftovers[0]) {
    leftovers[leftoverCount++] = {static_cast<std::uint16_t>(entry), which, old,
                                  error};
  }
}

// Removes entry `index`'s file under `which`; what cannot go is noted.
[[gnu::cold]] void Remove(std::size_t index, Which which, bool old) {
  char spelled[kSpelled];
  const int error = calls->Remove(Spell(entries[index], which, spelled));
  if (error != 0 && error != ENOENT) {
    Keep(index, which, old, error);
  }
}

// Gives up a fresh file's descriptor, learning first which file it is.
[[gnu::cold]] int Release(Entry& entry) {
  const int asked = calls->IdentityOf(entry.file, &entry.identity);
  entry.known = asked == 0;
  entry.open = false;
  --heldCount;
  const int closed = calls->Close(entry.file);
  return asked != 0 ? asked : closed;
}

[[gnu::cold]] int ReleaseAll() {
  int first = 0;
  for (std::size_t i = 0; i < entryCount; ++i) {
    if (entries[i].open) {
      const int error = Release(entries[i]);
      first = first != 0 ? first : error;
    }
  }
  return first;
}

enum class Owner : std::uint8_t { kMine, kOther, kMissing, kUnknown };

// Whether `name` still holds the file this run wrote: a run beside this one
// may have put its own there meanwhile.
[[gnu::cold]] Owner OwnerOf(const char* name, const FileIdentity& mine) {
  NameKind kind = NameKind::kMissing;
  FileIdentity found{};
  if (calls->Look(name, false, &kind, &found) != 0) {
    return Owner::kUnknown;
  }
  if (kind == NameKind::kMissing) {
    return Owner::kMissing;
  }
  return kind == NameKind::kOther && found == mine ? Owner::kMine
                                                   : Owner::kOther;
}

std::uint32_t RandomWord() {
  unsigned char random[4] = {};
  calls->Random(random, sizeof random);
  return std::uint32_t{random[0]} | (std::uint32_t{random[1]} << 8U) |
         (std::uint32_t{random[2]} << 16U) | (std::uint32_t{random[3]} << 24U);
}

// What TakeAside found: whose file the name held, and, where that file is
// stranded in the grave (it could not go back), why.
struct Aside {
  Owner owner;
  int error;
  bool stranded;
};

// Takes whatever the name holds aside, to a name of this run's own: a run
// beside this one may put its file under the name at any moment, but
// nobody else touches the grave, so what it holds can be judged safely.
// Where the name cannot be taken aside, `error` says why.
[[gnu::cold]] Aside TakeAside(std::size_t index) {
  Entry& entry = entries[index];
  if (pid == 0) {
    pid = calls->ProcessId();
  }
  entry.grave = RandomWord();
  char spelled[kSpelled];
  const char* grave = Spell(entry, kGrave, spelled);
  const int taken = calls->Rename(entry.name, grave);
  if (taken != 0) {
    return taken == ENOENT ? Aside{Owner::kMissing, 0, false}
                           : Aside{Owner::kUnknown, taken, false};
  }
  // A file whose identity was never learnt is never taken for this run's.
  const Owner owner =
      entry.known ? OwnerOf(grave, entry.identity) : Owner::kUnknown;
  if (owner == Owner::kOther || owner == Owner::kUnknown) {
    // Another's file, or one that cannot be told: it goes back, unless a
    // newer one has come meanwhile.
    const int back = calls->RenameNoReplace(grave, entry.name);
    if (back == EEXIST) {
      Remove(index, kGrave, true);
    } else if (back != 0) {
      return {owner, back, true};
    }
  }
  return {owner, owner == Owner::kUnknown ? EIO : 0, false};
}

// Removes the run's own file under its name, if it still is there.
[[gnu::cold]] void RemoveOwn(std::size_t index) {
  const Aside aside = TakeAside(index);
  if (aside.owner == Owner::kMine) {
    Remove(index, kGrave, false);
  } else if (aside.stranded) {
    Keep(index, kGrave, false, aside.error);  // most likely this run's file
  } else if (aside.error != 0) {
    Keep(index, kName, false, aside.error);  // most likely this run's file
  }
}

// Where the old file cannot go back, the name is not left empty: it takes
// back this run's file from `from`, or, failing that, the file is named
// where it is.
[[gnu::cold]] void FillName(std::size_t index, Which from, int why) {
  char spelled[kSpelled];
  const int error = calls->RenameNoReplace(Spell(entries[index], from, spelled),
                                           entries[index].name);
  if (error == 0) {
    Keep(index, kName, false, why);
  } else if (error != EEXIST) {
    Keep(index, from, false, error);
  } else {
    Remove(index, from, false);  // a newer file came meanwhile
  }
}

// Gives the name back the old file, from the temporary or the backup,
// unless a later run has replaced this one's file (and the old one).
[[gnu::cold]] void PutBack(std::size_t index, Which from) {
  const Aside aside = TakeAside(index);
  if (!aside.stranded && aside.owner == Owner::kOther) {
    Remove(index, from, true);
    return;
  }
  if (!aside.stranded && aside.owner == Owner::kUnknown) {
    Keep(index, from, true, aside.error);  // the old file stays where it is
    return;
  }
  // The name is empty now: the old file goes back, or failing that, the
  // file just taken aside.
  const bool mine = aside.owner == Owner::kMine || aside.stranded;
  char spelled[kSpelled];
  const int error = calls->RenameNoReplace(Spell(entries[index], from, spelled),
                                           entries[index].name);
  if (error == EEXIST) {
    Remove(index, from, true);  // a newer file came meanwhile
  } else if (error != 0) {
    Keep(index, from, true, error);  // the old file stays where it is
    if (mine) {
      FillName(index, kGrave, error);  // and the name keeps what it held
    }
    return;
  }
  if (aside.stranded) {
    Keep(index, kGrave, false, aside.error);
  } else if (mine) {
    Remove(index, kGrave, false);
  }
}

// Takes the run back, newest first.
[[gnu::cold]] void Undo() {
  ReleaseAll();
  for (std::size_t i = entryCount; i-- > 0;) {
    Entry& entry = entries[i];
    Enter(entry);
    switch (entry.state) {
      case kFresh:
      case kMovedIn:
        RemoveOwn(i);
        break;
      case kStaged:
        Remove(i, kTemporary, false);
        break;
      case kExchanged:
        PutBack(i, kTemporary);
        break;
      case kLinked:
        Remove(i, kBackup, true);  // the name still holds the old file
        Remove(i, kTemporary, false);
        break;
      case kAside: {
        char spelled[kSpelled];
        const int error =
            calls->Rename(Spell(entry, kBackup, spelled), entry.name);
        if (error == 0) {
          Remove(i, kTemporary, false);
        } else {
          // The name is empty: rather than leave it so, it takes this
          // run's file, and the old one stays beside it.
          Keep(i, kBackup, true, error);
          FillName(i, kTemporary, error);
        }
        break;
      }
      case kBackedUp:
        PutBack(i, kBackup);
        break;
      case kUnused:
        break;
    }
    entry.state = kUnused;
  }
  entryCount = 0;
}

[[gnu::cold]] void RemoveMadeFolders() {
  // Newest first; one that is not empty (or not removable) stays, and so
  // do its parents, which then are not empty either.
  for (std::size_t i = madeCount; i-- > 0;) {
    calls->RemoveFolder(output.made[i].parent,
                        output.madeNames + output.made[i].name);
  }
  madeCount = 0;
  output.madeNamesUsed = 0;
}

[[gnu::cold]] void CloseFolders() {
  for (std::size_t i = 0; i < output.openCount; ++i) {
    calls->CloseFolder(output.open[i]);
  }
  output.openCount = 0;
  output.folderCount = 0;
}

// The folder being walked to: a handle, and whether the run holds it until
// its end (it is the parent of one it made, or an output folder).
struct Walk {
  FolderCalls::Handle at;
  bool held;
};

[[gnu::cold]] void LetGo(const Walk& walk) {
  if (!walk.held) {
    calls->CloseFolder(walk.at);
  }
}

int Hold(Walk* walk) {
  if (walk->held) {
    return 0;
  }
  if (output.openCount == sizeof output.open / sizeof output.open[0]) {
    return ENAMETOOLONG;
  }
  output.open[output.openCount++] = walk->at;
  walk->held = true;
  return 0;
}

// Steps from the walk's folder into its part `name` (`length` bytes),
// made where missing. One it made is never followed through a link: a
// link put there meanwhile is refused, as one on the way is unless
// `follow`. A folder on the way most often exists (a batch's images share
// their parents), the last part most often not: each is first tried so.
[[gnu::cold]] int Descend(Walk* walk, const char* name, std::size_t length,
                          bool follow, bool last) {
  // Spelled where a folder it makes keeps its name, and kept only then.
  if (output.madeNamesUsed + length + 1 > sizeof output.madeNames) {
    return ENAMETOOLONG;
  }
  char* part = output.madeNames + output.madeNamesUsed;
  std::memcpy(part, name, length);
  part[length] = '\0';
  FolderCalls::Handle child = 0;
  int error = 0;
  if (!last) {
    error = calls->OpenSubfolder(walk->at, part, follow, &child);
    if (error == 0) {
      LetGo(*walk);
      *walk = {child, false};
      return 0;
    }
    if (error != ENOENT) {
      return error;
    }
  }
  error = calls->MakeFolder(walk->at, part);
  const bool made = error == 0;
  if (error != 0 && error != EEXIST) {
    return error;
  }
  if (made) {
    error = madeCount < sizeof output.made / sizeof output.made[0]
                ? Hold(walk)
                : ENAMETOOLONG;
    if (error != 0) {
      calls->RemoveFolder(walk->at, part);
      return error;
    }
    output.made[madeCount++] = {
        walk->at, static_cast<std::uint32_t>(output.madeNamesUsed)};
    output.madeNamesUsed += length + 1;
  }
  error = calls->OpenSubfolder(walk->at, part, follow && !made, &child);
  if (error != 0) {
    return error;
  }
  LetGo(*walk);
  *walk = {child, false};
  return 0;
}

// Walks each part of `path` from the walk's folder on.
[[gnu::cold]] int DescendAll(Walk* walk, const char* path, bool follow) {
  for (const char* part = path; *part != '\0';) {
    std::size_t length = 0;
    while (part[length] != '\0' && !calls->IsSeparator(part[length])) {
      ++length;
    }
    if (length > 0) {
      const char* rest = part + length;
      while (calls->IsSeparator(*rest)) {
        ++rest;
      }
      const int error = Descend(walk, part, length, follow, *rest == '\0');
      if (error != 0) {
        return error;
      }
    }
    part += length;
    while (calls->IsSeparator(*part)) {
      ++part;
    }
  }
  return 0;
}

// The folder the user named, as it is named: links followed. A missing one
// is made part by part, like mkdir -p, from the longest part of the path
// that exists (or its root, or the current directory) on.
[[gnu::cold]] int OpenBase(const char* path, Walk* walk) {
  *walk = {0, false};
  if (path == nullptr) {
    return calls->OpenFolder(nullptr, &walk->at);
  }
  int error = calls->CheckFolderName(path);
  if (error == 0) {
    error = calls->OpenFolder(path, &walk->at);
  }
  // An empty name names no folder to make, as for mkdir -p.
  if (error != ENOENT || *path == '\0') {
    return error;
  }
  char prefix[8192];
  const std::size_t root = calls->RootLength(path);
  std::size_t end = std::strlen(path);
  if (end >= sizeof prefix) {
    return ENAMETOOLONG;
  }
  std::memcpy(prefix, path, end + 1);
  // Each time one part shorter, down to the root ("" is the current one).
  do {
    while (end > root && !calls->IsSeparator(prefix[end - 1])) {
      --end;
    }
    while (end > root && calls->IsSeparator(prefix[end - 1])) {
      --end;
    }
    prefix[end] = '\0';
    error = calls->OpenFolder(end > 0 ? prefix : nullptr, &walk->at);
  } while (error == ENOENT && end > root);
  if (error != 0) {
    return error;
  }
  error = DescendAll(walk, path + end, true);
  if (error != 0) {
    LetGo(*walk);
  }
  return error;
}

// A made folder's entry in its parent, for --sync.
[[gnu::cold]] int FlushMadeFolders() {
  for (std::size_t i = 0; i < madeCount; ++i) {
    const int error = calls->FlushFolder(output.made[i].parent);
    if (error != 0) {
      return error;
    }
  }
  return 0;
}

int WriteAll(FolderCalls::Handle file, const unsigned char* data,
             std::size_t length) {
  std::size_t done = 0;
  // A signal that is not one of the run's may interrupt a write, but not
  // forever.
  for (int interrupted = 0; done < length;) {
    std::size_t put = 0;
    const int error = calls->Write(file, data + done, length - done, &put);
    if (calls->Caught() != 0) {
      return kInterrupted;
    }
    if (error == EINTR && ++interrupted < 100) {
      continue;
    }
    if (error != 0) {
      return error;
    }
    if (put == 0) {
      return EIO;
    }
    done += put;
  }
  return 0;
}

// Whether `name`, links followed, is the image being read.
[[gnu::cold]] bool IsInput(const char* name) {
  FileIdentity image{};
  NameKind kind = NameKind::kMissing;
  FileIdentity named{};
  return input != nullptr && input->Identity(&image.device, &image.file) &&
         calls->Look(name, true, &kind, &named) == 0 &&
         kind == NameKind::kOther && named == image;
}

// A temporary of a name never seen, whose backup name is free as well.
[[gnu::cold]] int CreateTemporary(Entry& entry, FolderCalls::Handle* file) {
  if (pid == 0) {
    pid = calls->ProcessId();
  }
  char temporary[kSpelled];
  char backup[kSpelled];
  for (int attempt = 0; attempt < 16; ++attempt) {
    entry.counter = counter++;
    entry.random = RandomWord();
    const char* path = Spell(entry, kTemporary, temporary);
    int error = calls->Create(path, file);
    if (error == EEXIST) {
      continue;
    }
    if (error != 0) {
      return error;
    }
    NameKind kind = NameKind::kMissing;
    FileIdentity identity{};
    error = calls->Look(Spell(entry, kBackup, backup), false, &kind, &identity);
    if (error == 0 && kind == NameKind::kMissing) {
      return 0;
    }
    calls->Close(*file);
    const int removed = calls->Remove(path);
    if (removed != 0) {
      Keep(entryCount, kTemporary, false, removed);
    }
    if (error != 0 || removed != 0) {
      return error != 0 ? error : removed;
    }
  }
  return kNoFreeName;
}

bool NoExchange(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

// The name was removed meanwhile: there is nothing old to keep.
[[gnu::cold]] int MoveIn(Entry& entry, const char* temporary) {
  const int error = calls->Rename(temporary, entry.name);
  if (error == 0) {
    entry.state = kMovedIn;
  }
  return error;
}

// Puts the temporary in the name's place, keeping the old file.
[[gnu::cold]] int Swap(Entry& entry) {
  char temporary[kSpelled];
  char backup[kSpelled];
  Spell(entry, kTemporary, temporary);
  int error = calls->Exchange(temporary, entry.name);
  if (error == 0) {
    entry.state = kExchanged;
    return 0;
  }
  if (error == ENOENT) {
    return MoveIn(entry, temporary);
  }
  if (!NoExchange(error)) {
    return error;
  }
  // Without an exchange, the old file keeps a backup name until the run is
  // complete: a second link, so that the name never goes missing, or where
  // the file system has none, the old file moved aside.
  Spell(entry, kBackup, backup);
  error = calls->Link(entry.name, backup);
  if (error == 0) {
    entry.state = kLinked;
  } else if (error == EEXIST) {
    return kNoFreeName;
  } else {
    error = calls->Rename(entry.name, backup);
    if (error == ENOENT) {
      return MoveIn(entry, temporary);
    }
    if (error != 0) {
      return error;
    }
    entry.state = kAside;
  }
  error = calls->Rename(temporary, entry.name);
  if (error == 0) {
    entry.state = kBackedUp;
  }
  return error;
}

}  // namespace

void UseFolderCalls(const FolderCalls* table) {
  calls = table != nullptr ? table : &kSystemFolderCalls;
}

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

int OpenOutputFolder(const char* base, const char* below, int* folder) {
  if (output.folderCount == kMaxFolders) {
    return EMFILE;
  }
  Walk walk{};
  int error = OpenBase(base, &walk);
  if (error != 0) {
    return error;
  }
  if (below != nullptr) {
    error = calls->CheckFolderName(below);
    if (error == 0) {
      error = DescendAll(&walk, below, false);
    }
  }
  if (error == 0) {
    error = calls->LockFolder(walk.at);
    error = calls->Caught() != 0 ? kInterrupted : error;
  }
  if (error == 0) {
    error = Hold(&walk);
  }
  if (error != 0) {
    LetGo(walk);
    return error;
  }
  output.folders[output.folderCount] = walk.at;
  *folder = static_cast<int>(output.folderCount++);
  SelectOutputFolder(*folder);
  return 0;
}

void SelectOutputFolder(int folder) {
  output.current = static_cast<std::uint8_t>(folder);
  calls->UseFolder(output.folders[folder]);
}

bool OutputNameExists(const char* name) {
  NameKind kind = NameKind::kMissing;
  FileIdentity identity{};
  return calls->Look(name, false, &kind, &identity) != 0 ||
         kind != NameKind::kMissing;
}

int ListOutputNames(const char* prefix,
                    void (*visit)(const char* name, void* context),
                    void* context) {
  return calls->ListNames(prefix, visit, context);
}

void BeginOutput(const InputFile* image, bool refuseExisting, bool sync) {
  input = image;
  exclusive = refuseExisting;
  syncAll = sync;
  entryCount = 0;
  heldCount = 0;
  leftoverCount = 0;
  madeCount = 0;
  output.madeNamesUsed = 0;
  output.folderCount = 0;
  output.openCount = 0;
  if (!signalsHeld) {
    calls->CatchSignals();
  }
}

int StageFile(const char* name, const unsigned char* data, std::size_t length) {
  if (entryCount >= kMaxEntries ||
      std::strlen(name) >= sizeof entries[0].name) {
    return ENAMETOOLONG;
  }
  Entry& entry = entries[entryCount];
  entry = Entry{};
  std::memcpy(entry.name, name, std::strlen(name) + 1);
  entry.folder = output.current;
  FolderCalls::Handle file = 0;
  int error = calls->Create(name, &file);
  if ((error == EMFILE || error == ENFILE) && heldCount > 0) {
    error = ReleaseAll();
    if (error == 0) {
      error = calls->Create(name, &file);
    }
  }
  if (error == 0) {
    entry.state = kFresh;
  } else {
    NameKind kind = NameKind::kMissing;
    FileIdentity identity{};
    const int looked = calls->Look(name, false, &kind, &identity);
    if (looked == 0 && kind == NameKind::kFolder) {
      return EISDIR;
    }
    if (error != EEXIST || looked != 0) {
      return error != EEXIST ? error : looked;
    }
    if (exclusive) {
      return EEXIST;
    }
    if (IsInput(name)) {
      return kIsInput;
    }
    error = CreateTemporary(entry, &file);
    if (error != 0) {
      return error;
    }
    entry.state = kStaged;
  }
  // A fresh file may stay open until the commit: only undo needs to know
  // which file it is, and asking costs a plain run more than the rest of
  // its writing does.
  const bool hold = entry.state == kFresh && heldCount < calls->heldOpen;
  if (!hold) {
    error = calls->IdentityOf(file, &entry.identity);
    if (error != 0) {
      // Not yet known as this run's: it goes now, while it surely is.
      char spelled[kSpelled];
      const Which which = entry.state == kFresh ? kName : kTemporary;
      calls->Close(file);
      const int removed = calls->Remove(Spell(entry, which, spelled));
      if (removed != 0) {
        Keep(entryCount, which, false, removed);
      }
      return error;
    }
    entry.known = true;
  }
  ++entryCount;
  error = WriteAll(file, data, length);
  // What takes an old file's place must be on the disk before it does.
  if (error == 0 && (entry.state == kStaged || syncAll)) {
    error = calls->Flush(file);
  }
  if (hold) {
    entry.file = file;
    entry.open = true;
    ++heldCount;
  } else {
    const int closed = calls->Close(file);
    error = error != 0 ? error : closed;
  }
  return calls->Caught() != 0 ? kInterrupted : error;
}

int CommitOutput(const char** failed, int* folder) {
  // Which folders had a name replaced, and so need flushing.
  bool changed[kMaxFolders] = {};
  for (std::size_t i = 0; i < entryCount; ++i) {
    Entry& entry = entries[i];
    *failed = entry.name;
    *folder = entry.folder;
    if (calls->Caught() != 0) {
      return kInterrupted;
    }
    if (entry.state == kStaged) {
      Enter(entry);
      const int error = Swap(entry);
      if (error != 0) {
        return error;
      }
      changed[entry.folder] = true;
    }
  }
  *failed = nullptr;
  if (calls->Caught() != 0) {
    return kInterrupted;
  }
  for (std::size_t k = 0; k < output.folderCount; ++k) {
    *folder = static_cast<int>(k);
    if (changed[k] || (syncAll && entryCount > 0)) {
      const int error = calls->FlushFolder(output.folders[k]);
      if (error != 0) {
        return error;
      }
    }
  }
  if (syncAll) {
    const int error = FlushMadeFolders();
    if (error != 0) {
      return error;
    }
  }
  // The fresh files are written; a close may still report that they are
  // not (a network file system does). One that fails leaves undo without
  // knowing which files were this run's, and so it removes none of those
  // it has closed, but names them.
  for (std::size_t i = 0; i < entryCount; ++i) {
    Entry& entry = entries[i];
    if (entry.open) {
      entry.open = false;
      --heldCount;
      const int error = calls->Close(entry.file);
      if (error != 0) {
        *failed = entry.name;
        *folder = entry.folder;
        return error;
      }
    }
  }
  // Complete: only the old files are left to remove, and then flushed
  // away, so that a power cut brings none of them back.
  bool removed[kMaxFolders] = {};
  for (std::size_t i = 0; i < entryCount; ++i) {
    const State state = entries[i].state;
    if (state == kExchanged || state == kBackedUp) {
      const std::size_t kept = leftoverCount;
      Enter(entries[i]);
      Remove(i, state == kExchanged ? kTemporary : kBackup, true);
      removed[entries[i].folder] |= leftoverCount == kept;
    }
  }
  for (std::size_t k = 0; k < output.folderCount; ++k) {
    if (removed[k]) {
      calls->FlushFolder(
          output.folders[k]);  // the cut is whole, flushed or not
    }
  }
  madeCount = 0;
  return 0;
}

[[gnu::cold]] void AbandonOutput() {
  Undo();
  RemoveMadeFolders();
}

std::size_t LeftoverCount() { return leftoverCount; }

[[gnu::cold]] Leftover LeftoverAt(std::size_t index) {
  static char spelled[kSpelled];
  const Left& left = leftovers[index];
  const Entry& entry = entries[left.entry];
  return {entry.folder, entry.name, Spell(entry, left.which, spelled), left.old,
          left.error};
}

void EndOutput() {
  entryCount = 0;
  CloseFolders();
  if (!signalsHeld) {
    calls->ReleaseSignals();
  }
}

void HoldSignals() {
  calls->CatchSignals();
  signalsHeld = true;
}

int SignalCaught() { return calls->Caught(); }

void ReleaseHeldSignals() {
  signalsHeld = false;
  calls->ReleaseSignals();
}
