// The transaction's entries and their states, the order of its steps,
// commit and undo.
//
// An entry's state, how a step reaches it, what its names hold then (N the
// name, T the temporary, B the backup), and what undo does from it; Undo's
// switch follows the rows in this order:
//
//   state       reached by                     holds            undo
//   kUnused     -                              -                -
//   kFresh      Stage: Create(N)               N new            remove N, if
//                                                               still this
//                                                               run's
//   kMovedIn    Swap: N gone, Rename(T, N)     N new            as kFresh
//   kStaged     Stage: Create(N) EEXIST,       N old, T new     remove T
//               T made
//   kExchanged  Swap: Exchange(T, N)           N new, T old     put back
//                                                               from T
//   kLinked     Swap, no exchange:             N and B old,     remove B
//               Link(N, B)                     T new            and T
//   kAside      Swap, no link: Rename(N, B)    B old, T new,    B back to N
//                                              N none           (or, where it
//                                                               cannot, T),
//                                                               remove T
//   kBackedUp   from kLinked: Rename(T, N);    N new, B old     put back
//               from kAside:                                    from B
//               RenameNoReplace(T, N)
//
// The commit's end removes kExchanged's T and kBackedUp's B: what stays is
// new. PutBack takes N aside to a name of this run's own first (the grave)
// and puts it back where it is not this run's file.
//
// The calling sequence, as a state of the whole transaction: open (folders,
// stages), failed (a stage or commit failed: only Abandon or End),
// committed or abandoned (only End), ended (nothing more). A call out of
// its turn is a bug of the caller's, and stops the program in a build with
// asserts (debug, the tests), as git's lockfile dies with BUG.
#include "write/output_transaction.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error_codes.h"
#include "threads.h"
#include "write/paths.h"

namespace {

#ifndef NDEBUG
// A program that aborts writes no coverage counts.
// GCOVR_EXCL_START
[[gnu::cold, noreturn]] void Bug(const char* call) {
  std::fprintf(stderr, "BUG: OutputTransaction::%s out of its turn\n", call);
  std::abort();
}
// GCOVR_EXCL_STOP
#endif

// What a system or file system answers for a call it does not have.
bool NotHere(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

// How much of a name starts the temporaries beside it: at most 7 bytes,
// and never part of a character, so that a temporary's name converts
// wherever the name does (Windows' names are UTF-16).
int PrefixLength(const char* name) {
  std::size_t length = 0;
  while (length < 7 && name[length] != '\0') {
    ++length;
  }
  while (length > 0 &&
         (static_cast<unsigned char>(name[length]) & 0xC0U) == 0x80U) {
    --length;
  }
  return static_cast<int>(length);
}

// A staged file's bytes in one piece.
struct OnePiece {
  const unsigned char* data;
  std::size_t length;
};

int NextOfOnePiece(void* context, const unsigned char** data,
                   std::size_t* length) {
  auto& piece = *static_cast<OnePiece*>(context);
  *data = piece.data;
  *length = piece.length;
  piece.length = 0;
  return 0;
}

}  // namespace

// A name beside NAME that no user's file and no output name can be:
// NAME.melsep-PID-COUNTER-RANDOM (of NAME its first bytes), the backup
// with ".old" after it, and undo's NAME.melsep-PID-RANDOM.gone.
const char* OutputTransaction::Spell(const Entry& entry, Which which,
                                     char* out) const {
  if (which == kName) {
    return entry.Name();
  }
  if (which == kGrave) {
    std::snprintf(out, kSpelled, "%.*s.melsep-%lu-%08x.gone",
                  PrefixLength(entry.Name()), entry.Name(), space.pid,
                  static_cast<unsigned>(entry.grave));
    return out;
  }
  std::snprintf(
      out, kSpelled, "%.*s.melsep-%lu-%u-%08x%s", PrefixLength(entry.Name()),
      entry.Name(), space.pid, static_cast<unsigned>(entry.counter),
      static_cast<unsigned>(entry.random), which == kBackup ? ".old" : "");
  return out;
}

// `from` takes the name `to` unless something has it (EEXIST). Where the
// system cannot say so in one step, a second link fails where the name is
// taken, and the first then goes; without links, the name is looked at
// first.
[[gnu::cold]] int OutputTransaction::RenameNoReplace(const char* from,
                                                     const char* to) {
  int error = calls.RenameNoReplace(from, to);
  if (!NotHere(error)) {
    return error;
  }
  error = calls.Link(from, to);
  if (error == 0) {
    calls.Remove(from);
    return 0;
  }
  if (error == EEXIST) {
    return EEXIST;
  }
  NameKind kind = NameKind::kMissing;
  FileIdentity identity{};
  if (calls.Look(to, false, &kind, &identity) == 0 &&
      kind != NameKind::kMissing) {
    return EEXIST;
  }
  return calls.Rename(from, to);
}

// A folder's names on the disk; a folder that cannot be flushed (a path
// descriptor, some file systems) is no failure.
int OutputTransaction::FlushFolder(FolderCalls::Handle folder) {
  const int error = calls.FlushFolder(folder);
  return error == EBADF || error == EINVAL ? 0 : error;
}

// Names from now on are in the entry's folder.
void OutputTransaction::Enter(const Entry& entry) {
  calls.UseFolder(space.folders[entry.folder]);
}

[[gnu::cold]] void OutputTransaction::Keep(std::size_t entry, Which which,
                                           bool old, int error) {
  if (leftoverCount < 2 * kMaxEntries) {
    space.leftovers[leftoverCount++] = {static_cast<std::uint16_t>(entry),
                                        which, old, error};
  }
}

// Removes entry `index`'s file under `which`; what cannot go is noted.
[[gnu::cold]] void OutputTransaction::Remove(std::size_t index, Which which,
                                             bool old) {
  char spelled[kSpelled];
  const int error = calls.Remove(Spell(space.entries[index], which, spelled));
  if (error != 0 && error != ENOENT) {
    Keep(index, which, old, error);
  }
}

// Gives up a fresh file's descriptor, learning first which file it is.
[[gnu::cold]] int OutputTransaction::Release(Entry& entry) {
  const int asked = calls.IdentityOf(entry.file, &entry.identity);
  entry.known = asked == 0;
  entry.open = false;
  --heldCount;
  const int closed = calls.Close(entry.file);
  return asked != 0 ? asked : closed;
}

[[gnu::cold]] int OutputTransaction::ReleaseAll() {
  int first = 0;
  for (std::size_t i = 0; i < entryCount; ++i) {
    if (space.entries[i].open) {
      const int error = Release(space.entries[i]);
      first = first != 0 ? first : error;
    }
  }
  return first;
}

// Whether `name` still holds the file this run wrote: a run beside this one
// may have put its own there meanwhile.
[[gnu::cold]] OutputTransaction::Owner OutputTransaction::OwnerOf(
    const char* name, const FileIdentity& mine) const {
  NameKind kind = NameKind::kMissing;
  FileIdentity found{};
  if (calls.Look(name, false, &kind, &found) != 0) {
    return Owner::kUnknown;
  }
  if (kind == NameKind::kMissing) {
    return Owner::kMissing;
  }
  return kind == NameKind::kOther && found == mine ? Owner::kMine
                                                   : Owner::kOther;
}

std::uint32_t OutputTransaction::RandomWord() {
  unsigned char random[4] = {};
  calls.Random(random, sizeof random);
  return std::uint32_t{random[0]} | (std::uint32_t{random[1]} << 8U) |
         (std::uint32_t{random[2]} << 16U) | (std::uint32_t{random[3]} << 24U);
}

// Takes whatever the name holds aside, to a name of this run's own: a run
// beside this one may put its file under the name at any moment, but
// nobody else touches the grave, so what it holds can be judged safely.
// Where the name cannot be taken aside, `error` says why.
[[gnu::cold]] OutputTransaction::Aside OutputTransaction::TakeAside(
    std::size_t index) {
  Entry& entry = space.entries[index];
  if (space.pid == 0) {
    space.pid = calls.ProcessId();
  }
  entry.grave = RandomWord();
  char spelled[kSpelled];
  const char* grave = Spell(entry, kGrave, spelled);
  const int taken = calls.Rename(entry.Name(), grave);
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
    const int back = RenameNoReplace(grave, entry.Name());
    if (back == EEXIST) {
      Remove(index, kGrave, true);
    } else if (back != 0) {
      return {owner, back, true};
    }
  }
  return {owner, owner == Owner::kUnknown ? EIO : 0, false};
}

// Removes the run's own file under its name, if it still is there.
[[gnu::cold]] void OutputTransaction::RemoveOwn(std::size_t index) {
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
[[gnu::cold]] void OutputTransaction::FillName(std::size_t index, Which from,
                                               int why) {
  char spelled[kSpelled];
  const int error = RenameNoReplace(Spell(space.entries[index], from, spelled),
                                    space.entries[index].Name());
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
[[gnu::cold]] void OutputTransaction::PutBack(std::size_t index, Which from) {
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
  const int error = RenameNoReplace(Spell(space.entries[index], from, spelled),
                                    space.entries[index].Name());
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
[[gnu::cold]] void OutputTransaction::Undo() {
  ReleaseAll();
  for (std::size_t i = entryCount; i-- > 0;) {
    Entry& entry = space.entries[i];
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
            RenameNoReplace(Spell(entry, kBackup, spelled), entry.Name());
        if (error == EEXIST) {
          Remove(i, kBackup, true);  // a newer file came meanwhile
        } else if (error != 0) {
          // The name is empty: rather than leave it so, it takes this
          // run's file, and the old one stays beside it.
          Keep(i, kBackup, true, error);
          FillName(i, kTemporary, error);
          break;
        }
        Remove(i, kTemporary, false);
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

[[gnu::cold]] void OutputTransaction::RemoveMadeFolders() {
  // Newest first; one that is not empty (or not removable) stays, and so
  // do its parents, which then are not empty either. One that failed for
  // another reason is noted: the names stay readable until the next walk.
  leftFolderCount = 0;
  for (std::size_t i = madeCount; i-- > 0;) {
    const int error = calls.RemoveFolder(space.made[i].parent,
                                         space.madeNames + space.made[i].name);
    if (error != 0 && error != ENOTEMPTY && error != EEXIST) {
      space.leftFolders[leftFolderCount++] = {static_cast<std::uint16_t>(i),
                                              error};
    }
  }
  madeCount = 0;
  madeNamesUsed = 0;
}

const char* OutputTransaction::LeftFolderAt(std::size_t index,
                                            int* error) const {
  const Space::LeftFolder& left = space.leftFolders[index];
  *error = left.error;
  return space.madeNames + space.made[left.made].path;
}

// Spells the walk's path up to `end`, after its part's own name: the whole
// path of a folder made. Its part's name alone where that does not fit.
[[gnu::cold]] std::uint32_t OutputTransaction::SpellMade(const char* end) {
  const auto name = static_cast<std::uint32_t>(madeNamesUsed);
  char path[8192];
  const auto length = static_cast<std::size_t>(end - walkPath);
  if (length >= sizeof path) {
    return name;
  }
  std::memcpy(path, walkPath, length);
  path[length] = '\0';
  char joined[sizeof path];
  const char* whole = walkHead != nullptr
                          ? JoinPath(walkHead, path, joined, sizeof joined)
                          : path;
  const std::size_t nameLength = std::strlen(space.madeNames + name) + 1;
  if (whole == nullptr || madeNamesUsed + nameLength + std::strlen(whole) + 1 >
                              sizeof space.madeNames) {
    return name;
  }
  char* spelled = space.madeNames + madeNamesUsed + nameLength;
  std::memcpy(spelled, whole, std::strlen(whole) + 1);
  return static_cast<std::uint32_t>(spelled - space.madeNames);
}

[[gnu::cold]] void OutputTransaction::LetGo(const Walk& walk) {
  if (!walk.held) {
    calls.CloseFolder(walk.at);
  }
}

int OutputTransaction::Hold(Walk* walk) {
  if (walk->held) {
    return 0;
  }
  if (openCount == kMaxOpen) {
    return ENAMETOOLONG;
  }
  space.open[openCount++] = walk->at;
  walk->held = true;
  return 0;
}

// Steps from the walk's folder into its part `name` (`length` bytes),
// made where missing. One it made is never followed through a link: a
// link put there meanwhile is refused, as one on the way is unless
// `follow`. A folder on the way most often exists (a batch's images share
// their parents), the last part most often not: each is first tried so.
[[gnu::cold]] int OutputTransaction::Descend(Walk* walk, const char* name,
                                             std::size_t length, bool follow,
                                             bool last) {
  // Spelled where a folder it makes keeps its name, and kept only then.
  if (madeNamesUsed + length + 1 > sizeof space.madeNames) {
    return ENAMETOOLONG;
  }
  char* part = space.madeNames + madeNamesUsed;
  std::memcpy(part, name, length);
  part[length] = '\0';
  FolderCalls::Handle child = 0;
  int error = 0;
  if (!last) {
    error = calls.OpenSubfolder(walk->at, part, follow, &child);
    if (error == 0) {
      LetGo(*walk);
      *walk = {child, false};
      return 0;
    }
    if (error != ENOENT) {
      return error;
    }
  }
  error = calls.MakeFolder(walk->at, part);
  const bool made = error == 0;
  if (error != 0 && error != EEXIST) {
    return error;
  }
  if (made) {
    error = madeCount < kMaxMade ? Hold(walk) : ENAMETOOLONG;
    if (error != 0) {
      calls.RemoveFolder(walk->at, part);
      return error;
    }
    const std::uint32_t path = SpellMade(name + length);
    space.made[madeCount++] = {walk->at,
                               static_cast<std::uint32_t>(madeNamesUsed), path};
    madeNamesUsed = path != madeNamesUsed
                        ? path + std::strlen(space.madeNames + path) + 1
                        : madeNamesUsed + length + 1;
  }
  error = calls.OpenSubfolder(walk->at, part, follow && !made, &child);
  if (error != 0) {
    return error;
  }
  LetGo(*walk);
  *walk = {child, false};
  return 0;
}

// Walks each part of `path` from the walk's folder on.
[[gnu::cold]] int OutputTransaction::DescendAll(Walk* walk, const char* path,
                                                bool follow) {
  for (const char* part = path; *part != '\0';) {
    std::size_t length = 0;
    while (part[length] != '\0' && !IsSeparator(part[length])) {
      ++length;
    }
    if (length > 0) {
      const char* rest = part + length;
      while (IsSeparator(*rest)) {
        ++rest;
      }
      const int error = Descend(walk, part, length, follow, *rest == '\0');
      if (error != 0) {
        return error;
      }
    }
    part += length;
    while (IsSeparator(*part)) {
      ++part;
    }
  }
  return 0;
}

// The folder the user named, as it is named: links followed. A missing one
// is made part by part, like mkdir -p, from the longest part of the path
// that exists (or its root, or the current directory) on.
[[gnu::cold]] int OutputTransaction::OpenBase(const char* path, Walk* walk) {
  *walk = {0, false};
  if (path == nullptr) {
    return calls.OpenFolder(nullptr, &walk->at);
  }
  int error = calls.CheckFolderName(path);
  if (error == 0) {
    error = calls.OpenFolder(path, &walk->at);
  }
  // An empty name names no folder to make, as for mkdir -p.
  if (error != ENOENT || *path == '\0' || !settings.makeBase) {
    return error;
  }
  char prefix[8192];
  const std::size_t root = calls.RootLength(path);
  std::size_t end = std::strlen(path);
  if (end >= sizeof prefix) {
    return ENAMETOOLONG;
  }
  std::memcpy(prefix, path, end + 1);
  // Each time one part shorter, down to the root ("" is the current one).
  do {
    while (end > root && !IsSeparator(prefix[end - 1])) {
      --end;
    }
    while (end > root && IsSeparator(prefix[end - 1])) {
      --end;
    }
    prefix[end] = '\0';
    error = calls.OpenFolder(end > 0 ? prefix : nullptr, &walk->at);
  } while (error == ENOENT && end > root);
  if (error != 0) {
    return error;
  }
  walkHead = nullptr;
  walkPath = path;
  error = DescendAll(walk, path + end, true);
  if (error != 0) {
    LetGo(*walk);
  }
  return error;
}

// A made folder's entry in its parent, for --sync.
[[gnu::cold]] int OutputTransaction::FlushMadeFolders() {
  for (std::size_t i = 0; i < madeCount; ++i) {
    const int error = FlushFolder(space.made[i].parent);
    if (error != 0) {
      return error;
    }
  }
  return 0;
}

int OutputTransaction::WriteAll(FolderCalls::Handle file,
                                const unsigned char* data, std::size_t length) {
  std::size_t done = 0;
  // A signal that is not one of the run's may interrupt a write, but not
  // forever.
  for (int interrupted = 0; done < length;) {
    std::size_t put = 0;
    const int error = calls.Write(file, data + done, length - done, &put);
    if (calls.Caught() != 0) {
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
[[gnu::cold]] bool OutputTransaction::IsInput(const char* name) {
  FileIdentity image{};
  NameKind kind = NameKind::kMissing;
  FileIdentity named{};
  return settings.image.identity != nullptr &&
         settings.image.identity(settings.image.context, &image) &&
         calls.Look(name, true, &kind, &named) == 0 &&
         kind == NameKind::kOther && named == image;
}

// A temporary of a name never seen, whose backup name is free as well.
[[gnu::cold]] int OutputTransaction::CreateTemporary(
    Entry& entry, FolderCalls::Handle* file) {
  if (space.pid == 0) {
    space.pid = calls.ProcessId();
  }
  char temporary[kSpelled];
  char backup[kSpelled];
  for (int attempt = 0; attempt < 16; ++attempt) {
    entry.counter = space.counter++;
    entry.random = RandomWord();
    const char* path = Spell(entry, kTemporary, temporary);
    int error = calls.Create(path, createMode, file);
    if (error == EEXIST) {
      continue;
    }
    if (error != 0) {
      return error;
    }
    NameKind kind = NameKind::kMissing;
    FileIdentity identity{};
    error = calls.Look(Spell(entry, kBackup, backup), false, &kind, &identity);
    if (error == 0 && kind == NameKind::kMissing) {
      return 0;
    }
    calls.Close(*file);
    const int removed = calls.Remove(path);
    if (removed != 0) {
      Keep(entryCount, kTemporary, false, removed);
    }
    if (error != 0 || removed != 0) {
      return error != 0 ? error : removed;
    }
  }
  return kNoFreeName;
}

// The name was removed meanwhile: there is nothing old to keep.
[[gnu::cold]] int OutputTransaction::MoveIn(Entry& entry,
                                            const char* temporary) {
  const int error = calls.Rename(temporary, entry.Name());
  if (error == 0) {
    entry.state = kMovedIn;
  }
  return error;
}

// 0 where `name` holds the file expected, as it stood; kChanged where it
// holds another, or none; or the error of asking.
[[gnu::cold]] int OutputTransaction::StillHolds(const char* name,
                                                bool changeTimeToo) const {
  FileStatus now{};
  const int error = calls.StatusOf(name, &now);
  if (error == ENOENT) {
    return kChanged;
  }
  if (error != 0) {
    return error;
  }
  return SameFile(*expected, now, changeTimeToo) ? 0 : kChanged;
}

// Puts the temporary in the place of its name, keeping the old file. Where
// the name must still hold the file read, it is looked at just before, and
// what the swap took away just after: a program that replaced the file
// between the two is seen there, and undo gives its file back.
[[gnu::cold]] int OutputTransaction::Swap(std::size_t index) {
  Entry& entry = space.entries[index];
  const bool watched = expected != nullptr && index == expectedEntry;
  char temporary[kSpelled];
  char backup[kSpelled];
  Spell(entry, kTemporary, temporary);
  int error = watched ? StillHolds(entry.Name(), true) : 0;
  if (error != 0) {
    return error;
  }
  error = calls.Exchange(temporary, entry.Name());
  if (error == 0) {
    entry.state = kExchanged;
    return watched ? StillHolds(temporary, false) : 0;
  }
  if (error == ENOENT) {
    return watched ? kChanged : OutputTransaction::MoveIn(entry, temporary);
  }
  if (!NotHere(error)) {
    return error;
  }
  // Without an exchange, the old file keeps a backup name until the run is
  // complete: a second link, so that the name never goes missing, or where
  // the file system has none, the old file moved aside.
  Spell(entry, kBackup, backup);
  error = calls.Link(entry.Name(), backup);
  if (error == 0) {
    entry.state = kLinked;
  } else if (error == EEXIST) {
    return kNoFreeName;
  } else {
    error = calls.Rename(entry.Name(), backup);
    if (error == ENOENT) {
      return watched ? kChanged : OutputTransaction::MoveIn(entry, temporary);
    }
    if (error != 0) {
      return error;
    }
    entry.state = kAside;
  }
  // The backup is what the name held. (With a link, a program may still
  // replace the name before the rename below: only an exchange closes
  // that.)
  error = watched ? StillHolds(backup, false) : 0;
  if (error != 0) {
    return error;
  }
  // The name is empty now, unless a newer file took it meanwhile, which
  // stays: this run then fails, and undo takes the old file's part.
  error = entry.state == kAside ? RenameNoReplace(temporary, entry.Name())
                                : calls.Rename(temporary, entry.Name());
  if (error == 0) {
    entry.state = kBackedUp;
  }
  return error;
}

// Walks to the folder `below` names in `base`, making what is missing: 0
// with `*walk` there, or the error, with nothing of the walk held.
int OutputTransaction::WalkTo(const char* base, const char* below, Walk* walk) {
  int error = OpenBase(base, walk);
  if (error != 0 || below == nullptr) {
    return error;
  }
  error = calls.CheckFolderName(below);
  if (error == 0) {
    walkHead = base;
    walkPath = below;
    error = DescendAll(walk, below, false);
  }
  if (error != 0) {
    LetGo(*walk);
  }
  return error;
}

// Stops the program where `call` comes out of its turn (see the top).
void OutputTransaction::InTurn(bool ok, const char* call) {
#ifndef NDEBUG
  if (!ok) {
    Bug(call);  // GCOVR_EXCL_LINE
  }
#else
  static_cast<void>(ok);
  static_cast<void>(call);
#endif
}

int OutputTransaction::OpenFolder(const char* base, const char* below,
                                  int* folder) {
  InTurn(phase == kOpen, "OpenFolder");
  if (folderCount == kMaxFolders) {
    return EMFILE;
  }
  Walk walk{};
  int error = WalkTo(base, below, &walk);
  if (error != 0) {
    return error;
  }
  error = calls.LockFolder(walk.at);
  // A folder that cannot be locked (a path descriptor, a file system
  // without locks) goes unlocked.
  error = error == EBADF || error == ENOLCK || NotHere(error) ? 0 : error;
  error = calls.Caught() != 0 ? kInterrupted : error;
  if (error == 0) {
    error = Hold(&walk);
  }
  if (error != 0) {
    LetGo(walk);
    return error;
  }
  space.folders[folderCount] = walk.at;
  *folder = static_cast<int>(folderCount++);
  SelectFolder(*folder);
  return 0;
}

[[gnu::cold]] int OutputTransaction::MakeFolders(const char* base,
                                                 const char* below) {
  InTurn(phase == kOpen, "MakeFolders");
  Walk walk{};
  const int error = WalkTo(base, below, &walk);
  if (error == 0) {
    LetGo(walk);
  }
  return error;
}

void OutputTransaction::SelectFolder(int folder) {
  current = static_cast<std::uint8_t>(folder);
  calls.UseFolder(space.folders[folder]);
}

bool OutputTransaction::NameExists(const char* name) {
  NameKind kind = NameKind::kMissing;
  FileIdentity identity{};
  return calls.Look(name, false, &kind, &identity) != 0 ||
         kind != NameKind::kMissing;
}

int OutputTransaction::ListNames(const char* prefix,
                                 void (*visit)(const char* name, void* context),
                                 void* context) {
  return calls.ListNames(prefix, visit, context);
}

OutputTransaction::OutputTransaction(const FolderCalls& system, Space& room,
                                     const Settings& chosen)
    : calls(system), space(room), settings(chosen) {
  if (!settings.signalsHeld) {
    calls.CatchSignals();
  }
}

// The name could not be created (`created` says why): where it holds a
// file that may be replaced, a temporary beside it is made instead.
[[gnu::cold]] int OutputTransaction::StageBeside(Entry& entry, int created,
                                                 FolderCalls::Handle* file) {
  NameKind kind = NameKind::kMissing;
  FileIdentity identity{};
  const int looked = calls.Look(entry.Name(), false, &kind, &identity);
  if (looked == 0 && kind == NameKind::kFolder) {
    return EISDIR;
  }
  if (created != EEXIST || looked != 0) {
    return created != EEXIST ? created : looked;
  }
  int error = Replaceable(entry.Name(), kind);
  if (error != 0) {
    return error;
  }
  error = CreateTemporary(entry, file);
  if (error == 0) {
    entry.state = kStaged;
  }
  return error;
}

// Whether what `name` holds, of `kind`, may be replaced at all.
[[gnu::cold]] int OutputTransaction::Replaceable(const char* name,
                                                 NameKind kind) {
  if (kind == NameKind::kFolder) {
    return EISDIR;
  }
  if (settings.refuseExisting) {
    return EEXIST;
  }
  return IsInput(name) ? kIsInput : 0;
}

[[gnu::cold]] int OutputTransaction::Check(const char* name) {
  InTurn(phase == kOpen && folderCount > 0, "Check");
  NameKind kind = NameKind::kMissing;
  FileIdentity identity{};
  int error = calls.Look(name, false, &kind, &identity);
  if (error != 0) {
    return error;
  }
  error = kind == NameKind::kMissing ? 0 : Replaceable(name, kind);
  if (error == 0 && settings.keepAccess) {
    error = calls.TakeAccess(name, 0, true);
  }
  return error;
}

int OutputTransaction::Stage(const char* name, const unsigned char* data,
                             std::size_t length) {
  OnePiece piece{data, length};
  return Stage(name, ByteSource{NextOfOnePiece, &piece});
}

int OutputTransaction::WriteSource(FolderCalls::Handle file,
                                   const ByteSource& bytes) {
  for (;;) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    int error = bytes.next(bytes.context, &data, &length);
    if (error != 0 || length == 0) {
      return error;
    }
    error = WriteAll(file, data, length);
    if (error != 0) {
      return error;
    }
  }
}

int OutputTransaction::Stage(const char* name, const ByteSource& bytes,
                             const FileStatus* expectedStatus) {
  InTurn(phase == kOpen && folderCount > 0, "Stage");
  const int error = StageIn(name, bytes, expectedStatus);
  phase = error != 0 ? kFailed : phase;
  return error;
}

// Makes the file of `entry`, fresh under its name or beside the one there.
int OutputTransaction::CreateEntry(const char* name, Entry& entry,
                                   FolderCalls::Handle* file) {
  int error = calls.Create(name, createMode, file);
  if ((error == EMFILE || error == ENFILE) && heldCount > 0) {
    error = ReleaseAll();
    if (error == 0) {
      error = calls.Create(name, createMode, file);
    }
  }
  // Then, beside a batch's other workers, for one that they free.
  while (WaitForDescriptor(error)) {
    error = calls.Create(name, createMode, file);
  }
  if (error == 0) {
    entry.state = kFresh;
    return 0;
  }
  return StageBeside(entry, error, file);
}

// Asks which file `entry` is, so that undo knows it for this run's; where
// the system cannot tell, it goes now, closed, while it surely is.
int OutputTransaction::LearnIdentity(Entry& entry, FolderCalls::Handle file) {
  const int error = calls.IdentityOf(file, &entry.identity);
  if (error != 0) {
    char spelled[kSpelled];
    const Which which = entry.state == kFresh ? kName : kTemporary;
    calls.Close(file);
    const int removed = calls.Remove(Spell(entry, which, spelled));
    if (removed != 0) {
      Keep(entryCount, which, false, removed);
    }
    return error;
  }
  entry.known = true;
  return 0;
}

int OutputTransaction::StageIn(const char* name, const ByteSource& bytes,
                               const FileStatus* expectedStatus) {
  if (entryCount >= kMaxEntries) {
    return ENAMETOOLONG;
  }
  if (expectedStatus != nullptr) {
    expected = expectedStatus;
    expectedEntry = entryCount;
  }
  Entry& entry = space.entries[entryCount];
  entry = Entry{};
  const std::size_t length = std::strlen(name);
  if (length < sizeof entry.shortName) {
    std::memcpy(entry.shortName, name, length + 1);
  } else {
    entry.longName = name;
  }
  entry.folder = current;
  FolderCalls::Handle file = 0;
  int error = CreateEntry(name, entry, &file);
  if (error != 0) {
    return error;
  }
  // A fresh file may stay open until the commit: only undo needs to know
  // which file it is, and asking costs a plain run more than the rest of
  // its writing does.
  const bool hold = entry.state == kFresh && heldCount < calls.heldOpen;
  if (!hold) {
    error = LearnIdentity(entry, file);
    if (error != 0) {
      return error;
    }
  }
  ++entryCount;
  error = settings.keepAccess && entry.state == kStaged
              ? calls.TakeAccess(entry.Name(), file, false)
              : 0;
  error = error != 0 ? error : WriteSource(file, bytes);
  // What takes an old file's place must be on the disk before it does.
  if (error == 0 && (entry.state == kStaged || settings.syncAll)) {
    error = calls.Flush(file);
  }
  if (hold) {
    entry.file = file;
    entry.open = true;
    ++heldCount;
  } else {
    const int closed = calls.Close(file);
    error = error != 0 ? error : closed;
  }
  return calls.Caught() != 0 ? kInterrupted : error;
}

// Complete: only the old files are left to remove, and then flushed away,
// so that a power cut brings none of them back. What cannot go is a
// leftover; the cut is whole, flushed or not.
void OutputTransaction::RemoveOldFiles() {
  bool removed[kMaxFolders] = {};
  for (std::size_t i = 0; i < entryCount; ++i) {
    const State state = space.entries[i].state;
    if (state == kExchanged || state == kBackedUp) {
      const std::size_t kept = leftoverCount;
      Enter(space.entries[i]);
      Remove(i, state == kExchanged ? kTemporary : kBackup, true);
      removed[space.entries[i].folder] |= leftoverCount == kept;
    }
  }
  for (std::size_t k = 0; k < folderCount; ++k) {
    if (removed[k]) {
      FlushFolder(space.folders[k]);
    }
  }
}

int OutputTransaction::Commit(const char** failed, int* folder) {
  InTurn(phase == kOpen, "Commit");
  const int error = CommitAll(failed, folder);
  phase = error != 0 ? kFailed : kCommitted;
  return error;
}

int OutputTransaction::CommitAll(const char** failed, int* folder) {
  // Which folders had a name replaced, and so need flushing.
  bool changed[kMaxFolders] = {};
  for (std::size_t i = 0; i < entryCount; ++i) {
    Entry& entry = space.entries[i];
    *failed = entry.Name();
    *folder = entry.folder;
    if (calls.Caught() != 0) {
      return kInterrupted;
    }
    if (entry.state == kStaged) {
      Enter(entry);
      const int error = Swap(i);
      if (error != 0) {
        return error;
      }
      changed[entry.folder] = true;
    }
  }
  *failed = nullptr;
  if (calls.Caught() != 0) {
    return kInterrupted;
  }
  for (std::size_t k = 0; k < folderCount; ++k) {
    *folder = static_cast<int>(k);
    if (changed[k] || (settings.syncAll && entryCount > 0)) {
      const int error = FlushFolder(space.folders[k]);
      if (error != 0) {
        return error;
      }
    }
  }
  if (settings.syncAll) {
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
    Entry& entry = space.entries[i];
    if (entry.open) {
      entry.open = false;
      --heldCount;
      const int error = calls.Close(entry.file);
      if (error != 0) {
        *failed = entry.Name();
        *folder = entry.folder;
        return error;
      }
    }
  }
  RemoveOldFiles();
  madeCount = 0;
  return 0;
}

[[gnu::cold]] void OutputTransaction::Abandon() {
  InTurn(phase == kOpen || phase == kFailed, "Abandon");
  phase = kAbandoned;
  Undo();
  RemoveMadeFolders();
}

[[gnu::cold]] OutputTransaction::Leftover OutputTransaction::LeftoverAt(
    std::size_t index) {
  const Left& left = space.leftovers[index];
  const Entry& entry = space.entries[left.entry];
  return {entry.folder, entry.Name(), Spell(entry, left.which, spelledLeftover),
          left.old, left.error};
}

void OutputTransaction::End() {
  if (phase == kEnded) {
    return;
  }
  phase = kEnded;
  entryCount = 0;
  for (std::size_t i = 0; i < openCount; ++i) {
    calls.CloseFolder(space.open[i]);
  }
  openCount = 0;
  folderCount = 0;
  if (!settings.signalsHeld) {
    calls.ReleaseSignals();
  }
}
