#ifndef MELSEP_TOOL_WRITE_OUTPUT_TRANSACTION_H
#define MELSEP_TOOL_WRITE_OUTPUT_TRANSACTION_H

// One image's output, all or nothing, written once over the system calls
// of folder_calls.h, so that each rule here holds on every system alike.
//
// A name that does not exist yet is created exclusively and written in
// place. One that exists (a file, a link, a FIFO: anything but a folder) is
// never opened: a temporary beside it is written and flushed to the disk,
// and once every file of the run is complete each temporary takes its
// name in one step (an exchange, or where there is none a rename, with the
// old file kept under a backup name), and then the folder is flushed. Until
// the last step a failure or a signal takes the run back: undo removes or
// puts back only what is still the run's own file, so that a run beside it
// loses nothing, and it never removes an old file that it cannot put back.
//
// The calling sequence: construct it (the signals are caught from then
// on); for each folder it writes, OpenFolder, then Stage for each of its
// files (SelectFolder goes back to one opened before); then Commit, or on
// any failure Abandon; End, or the destructor, in every case. What a
// failure or a signal takes back, it takes back in every folder.

#include <cstddef>
#include <cstdint>

#include "disk/layout.h"
#include "file_identity.h"
#include "folder_calls.h"

class OutputTransaction {
 public:
  // Room for the most files a plan can hold on each of the most disks a
  // file can hold.
  static constexpr std::size_t kMaxFolders = kMostDisks;
  static constexpr std::size_t kMaxEntries = kMostFiles * kMaxFolders;
  struct Space;  // what a transaction keeps: large, so the caller's static

  // The file being read, which no output may be: asked for its identity
  // only where a name exists already, so that a plain run asks nothing.
  // False where there is none, or it cannot be told.
  struct Input {
    bool (*identity)(const void* context, FileIdentity* out);
    const void* context;
  };

  struct Settings {
    // Refused as an output.
    Input image;
    // Whether any name that exists is refused too.
    bool refuseExisting;
    // Whether fresh files and the folders are flushed too, not only what
    // replaces a file.
    bool syncAll;
    // Whether a batch holds the signals across its images, so that this
    // transaction neither takes nor gives them back.
    bool signalsHeld;
    // Whether a file that replaces one takes its access (TakeAccess), so
    // that one the user may not write, or a link, is refused.
    bool keepAccess;
    // Whether OpenFolder makes what is missing of `base`: a put in place
    // writes into the image's own folder, and a plan makes nothing.
    bool makeBase = true;
  };

  // SIGINT, SIGTERM, SIGHUP and SIGPIPE (Ctrl-C and Ctrl-Break on Windows)
  // cut the transaction short from now on, and a file size limit fails a
  // write as a full disk does.
  OutputTransaction(const FolderCalls& system, Space& room,
                    const Settings& chosen);
  ~OutputTransaction() { End(); }
  OutputTransaction(const OutputTransaction&) = delete;
  OutputTransaction& operator=(const OutputTransaction&) = delete;

  // Opens the folder that the next files go to, and holds a lock on it
  // until End, so that two runs into one folder commit one after the
  // other: `base` as given (links followed; nullptr is the current
  // directory), then each part of `below` (nullptr: none) one at a time,
  // never through a link (kIsLink). What is missing is made, and removed
  // again by undo while empty. Write and search permission are enough.
  // Returns 0 or the error; `*folder` numbers the folder for the calls
  // below.
  int OpenFolder(const char* base, const char* below, int* folder);
  void SelectFolder(int folder);

  // For a batch that cuts its images side by side: makes what is missing
  // of the folders `below` names in `base`, as OpenFolder would, without
  // opening or locking the last, so that no image's undo takes away a
  // folder that another's cut walks through. Abandon removes them again,
  // while they are empty; FlushMadeFolders flushes their names, for
  // --sync. Each returns 0 or the error.
  int MakeFolders(const char* base, const char* below);
  int FlushMadeFolders();

  // Whether something of that name (a link included) is in the folder.
  bool NameExists(const char* name);

  // Hands `visit` each name in the folder that begins with `prefix`. 0, or
  // the error of a folder that cannot be read.
  int ListNames(const char* prefix,
                void (*visit)(const char* name, void* context), void* context);

  // Writes `length` bytes of `data` under `name`, in place or as a
  // temporary. Returns 0 or the error; the transaction then has to be
  // abandoned. A name of more than 7 characters is kept as a pointer, and
  // must outlive the transaction.
  int Stage(const char* name, const unsigned char* data, std::size_t length);
  // What a staged file holds, handed over piece by piece: each call of
  // `next` gives the next piece (`*length` 0: the end), valid until the
  // next call, or returns an error, which fails the stage.
  struct ByteSource {
    int (*next)(void* context, const unsigned char** data, std::size_t* length);
    void* context;
  };
  // `expected`, where given, is how the file the name holds stood when it
  // was read, and must outlive the transaction: the commit refuses
  // (kChanged) where the name holds another, or the same file changed,
  // just before its swap or in what the swap takes away.
  int Stage(const char* name, const ByteSource& bytes,
            const FileStatus* expected = nullptr);

  // What Stage would find at `name` before it wrote a byte: 0, or the
  // error it would give. For a plan, which writes nothing.
  int Check(const char* name);

  // The permission bits the files staged from now on are made with, less
  // the umask (0666 until then): a put's image takes those of the image
  // it is made from, as cp's copy does, so that its temporary never lets
  // more read it than the file it replaces.
  void MakeFilesWith(std::uint32_t mode) { createMode = mode; }

  // The files staged so far, which a failure takes back.
  std::size_t StagedCount() const { return entryCount; }

  // Puts every temporary in the place of its name: the output is complete.
  // Returns 0, or the error, with the name it concerns in `*failed`
  // (nullptr: the folder itself) and its folder in `*folder`; the
  // transaction then has to be abandoned. A cleanup that fails after the
  // last swap is no error: it is a leftover.
  int Commit(const char** failed, int* folder);

  // Removes what the transaction wrote, gives every name back what it
  // held, and removes the folders that OpenFolder made, while they are
  // empty.
  void Abandon();
  // The folders made that Abandon could not remove, for a reason other
  // than what is in them, each by its path as OpenFolder was given it, and
  // why; valid until the next OpenFolder or MakeFolders.
  std::size_t LeftFolderCount() const { return leftFolderCount; }
  const char* LeftFolderAt(std::size_t index, int* error) const;

  // What it could not tidy: an earlier file kept under a temporary name,
  // as undo could not put it back (before the commit) or could not remove
  // it (after), or a file of this run's that undo could not remove. `kept`
  // is valid until the next call of LeftoverAt.
  struct Leftover {
    int folder;        // as OpenFolder numbered it
    const char* name;  // the output name
    const char* kept;  // what is left: the name itself, or one beside it
    bool old;          // the earlier file, or this run's
    int error;
  };
  std::size_t LeftoverCount() const { return leftoverCount; }
  Leftover LeftoverAt(std::size_t index);

  // Gives up the folders and their locks, and the signal handling it took
  // over: a signal that came in meanwhile now ends the process, as that
  // signal. Only the first call does anything.
  void End();

  // What the transaction has done to one name.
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
    char shortName[8];
    const char* longName;  // the caller's, where shortName cannot hold it
    std::uint32_t random;  // with the counter, what spells the temporary
    std::uint16_t counter;
    State state;
    bool open;              // `file` is still held
    FileIdentity identity;  // of the file this run wrote, once `known`
    std::uint32_t grave;    // spells where undo takes the name's file aside
    bool known;
    std::uint8_t folder;  // the output folder it is in
    FolderCalls::Handle file;

    const char* Name() const {
      return longName != nullptr ? longName : shortName;
    }
  };
  // Which of an entry's names: its own, or one beside it.
  enum Which : std::uint8_t { kName, kTemporary, kBackup, kGrave };
  struct Left {
    std::uint16_t entry;
    Which which;
    bool old;  // the earlier file, or this run's
    int error;
  };
  // A folder made, for a failed transaction to remove: in its parent, by
  // name; and its whole path, for a message.
  struct Made {
    FolderCalls::Handle parent;
    std::uint32_t name;  // into Space::madeNames
    std::uint32_t path;  // there too
  };
  static constexpr std::size_t kMaxOpen = 4096;
  static constexpr std::size_t kMaxMade = 4096;

 private:
  // The folder being walked to: a handle, and whether the transaction holds
  // it until its end (it is the parent of one it made, or an output folder).
  struct Walk {
    FolderCalls::Handle at;
    bool held;
  };
  enum class Owner : std::uint8_t { kMine, kOther, kMissing, kUnknown };
  // What TakeAside found: whose file the name held, and, where that file
  // is stranded in the grave (it could not go back), why.
  struct Aside {
    Owner owner;
    int error;
    bool stranded;
  };

  static constexpr std::size_t kSpelled = 64;
  const char* Spell(const Entry& entry, Which which, char* out) const;
  void Enter(const Entry& entry);
  void Keep(std::size_t entry, Which which, bool old, int error);
  void Remove(std::size_t index, Which which, bool old);
  int Release(Entry& entry);
  int ReleaseAll();
  Owner OwnerOf(const char* name, const FileIdentity& mine) const;
  std::uint32_t RandomWord();
  Aside TakeAside(std::size_t index);
  void RemoveOwn(std::size_t index);
  void FillName(std::size_t index, Which from, int why);
  void PutBack(std::size_t index, Which from);
  void Undo();
  void RemoveMadeFolders();
  void LetGo(const Walk& walk);
  int Hold(Walk* walk);
  int Descend(Walk* walk, const char* name, std::size_t length, bool follow,
              bool last);
  std::uint32_t SpellMade(const char* end);
  int DescendAll(Walk* walk, const char* path, bool follow);
  int OpenBase(const char* path, Walk* walk);
  int WalkTo(const char* base, const char* below, Walk* walk);
  int WriteAll(FolderCalls::Handle file, const unsigned char* data,
               std::size_t length);
  int WriteSource(FolderCalls::Handle file, const ByteSource& bytes);
  bool IsInput(const char* name);
  int CreateTemporary(Entry& entry, FolderCalls::Handle* file);
  int StageBeside(Entry& entry, int created, FolderCalls::Handle* file);
  int CreateEntry(const char* name, Entry& entry, FolderCalls::Handle* file);
  int LearnIdentity(Entry& entry, FolderCalls::Handle file);
  int Replaceable(const char* name, NameKind kind);
  void RemoveOldFiles();
  int MoveIn(Entry& entry, const char* temporary);
  int StillHolds(const char* name, bool changeTimeToo) const;
  int Swap(std::size_t index);
  int RenameNoReplace(const char* from, const char* to);
  int FlushFolder(FolderCalls::Handle folder);

  // Where the calling sequence is: see the top of output_transaction.cpp.
  enum Phase : std::uint8_t { kOpen, kFailed, kCommitted, kAbandoned, kEnded };
  static void InTurn(bool ok, const char* call);
  int StageIn(const char* name, const ByteSource& bytes,
              const FileStatus* expected);
  int CommitAll(const char** failed, int* folder);

  const FolderCalls& calls;
  Space& space;
  const Settings settings;
  Phase phase = kOpen;
  std::uint8_t current = 0;  // the folder that Stage writes into
  std::size_t entryCount = 0;
  std::size_t heldCount = 0;
  std::size_t leftoverCount = 0;
  std::size_t folderCount = 0;
  std::size_t openCount = 0;
  std::size_t madeCount = 0;
  std::size_t madeNamesUsed = 0;
  std::size_t leftFolderCount = 0;
  // The walk under way, as given: what comes before the path walked (or
  // nullptr), and that path.
  const char* walkHead = nullptr;
  const char* walkPath = nullptr;
  // The one entry whose name must still hold the file read (a put's
  // image), and how that stood.
  const FileStatus* expected = nullptr;
  std::size_t expectedEntry = 0;
  std::uint32_t createMode = 0666;
  char spelledLeftover[kSpelled] = {};
};

// Plain data, zero in a static object: only the part a transaction uses is
// ever touched, and each page first touched costs a fault, so what a plain
// run uses comes first.
struct OutputTransaction::Space {
  // Kept from one transaction to the next, so that names stay distinct.
  std::uint16_t counter;
  unsigned long pid;  // asked once, and only by a run that replaces a file
  FolderCalls::Handle folders[kMaxFolders];
  // Every folder handle held, closed by End: the output folders, and the
  // parents of the folders it made.
  FolderCalls::Handle open[kMaxOpen];
  Entry entries[kMaxEntries];
  Left leftovers[2 * kMaxEntries];
  Made made[kMaxMade];
  char madeNames[32768];
  // The folders that Abandon left: into made, and why.
  struct LeftFolder {
    std::uint16_t made;
    int error;
  } leftFolders[kMaxMade];
};

#endif  // MELSEP_TOOL_WRITE_OUTPUT_TRANSACTION_H
