#ifndef MELSEP_PLATFORM_FOLDER_CALLS_H
#define MELSEP_PLATFORM_FOLDER_CALLS_H

// The system calls that a run's output is built on, and no more. posix/
// and windows/ each give one table of them; a test can put a double in
// their place that fails any call. Every call returns 0 or an errno value
// (the Windows side translates its codes); none prints, and none retries
// but where a signal of no concern to the run interrupted it. Names are
// relative to the folder that UseFolder chose.

#include <cstddef>
#include <cstdint>

#include "file_identity.h"

enum class NameKind : std::uint8_t { kMissing, kFolder, kOther };

// What a batch's search finds at a name.
enum class EntryKind : std::uint8_t {
  kFolder,  // a folder itself, not a link to one
  kFile,    // a file, or a link that leads to one
  kOther,   // a link to a folder, a device, a dangling link
};

struct FolderCalls {
  using Handle = std::intptr_t;

  // How many fresh files a run may hold open until its commit: none where
  // a file that is open cannot be replaced by another process.
  std::size_t heldOpen;
  // How much of `path` names no folder that could be made: "/", "C:\",
  // "\\?\C:\", "\\server\share\"; 0 for a relative path.
  std::size_t (*RootLength)(const char* path);
  // 0, or one of the codes of error_codes.h for a folder name that the
  // system would change or that names a device.
  int (*CheckFolderName)(const char* path);
  // The folder `path` names, links followed; nullptr is the current
  // directory. A folder handle is given back by CloseFolder.
  int (*OpenFolder)(const char* path, Handle* folder);
  // The folder `name` in `parent`; unless `follow`, never through a link:
  // kIsLink where the name is one (a junction or other reparse point too).
  int (*OpenSubfolder)(Handle parent, const char* name, bool follow,
                       Handle* folder);
  // EEXIST where anything is: opening it tells what.
  int (*MakeFolder)(Handle parent, const char* name);
  int (*RemoveFolder)(Handle parent, const char* name);  // an empty one only
  void (*CloseFolder)(Handle folder);  // and its lock, if it holds one
  // Where names are from now on.
  void (*UseFolder)(Handle folder);
  // Waits for an exclusive advisory lock on the folder, which its
  // CloseFolder (or the process's end) gives up. EBADF, ENOLCK, EINVAL,
  // ENOSYS or ENOTSUP: none can be had here.
  int (*LockFolder)(Handle folder);
  // Its names on the disk. EBADF or EINVAL: it cannot be flushed here.
  int (*FlushFolder)(Handle folder);

  // Exclusive, for writing, with the permission bits `mode` less the
  // umask (POSIX; elsewhere no bits are kept).
  int (*Create)(const char* name, std::uint32_t mode, Handle* file);
  // Writes at most `length` bytes; `*written` says how many.
  int (*Write)(Handle file, const unsigned char* data, std::size_t length,
               std::size_t* written);
  int (*Flush)(Handle file);  // its bytes on the disk
  // Closed even where it fails: a failure says the bytes may not be kept.
  int (*Close)(Handle file);
  int (*IdentityOf)(Handle file, FileIdentity* identity);  // volume, number
  // Gives `file` the owner, group and permission bits of the file `name`,
  // which this process must be allowed to write (EACCES), and which must
  // be a regular file, not a link (kIsLink) nor anything else
  // (kNotRegular): what takes the place of a file the user keeps takes its
  // access, and a file they protected stays so. kOwnerNotKept where this
  // process may not give a file that owner. With `checkOnly`, `file` is
  // none, `name` may be missing, and the answer is what a put would find:
  // that too, and whether this process may make a file in the folder.
  int (*TakeAccess)(const char* name, Handle file, bool checkOnly);
  // What `name` is, a link itself or (`follow`) what it leads to. A name
  // that is not there is kMissing, and no error.
  int (*Look)(const char* name, bool follow, NameKind* kind,
              FileIdentity* identity);
  // How the file `name` (a link itself) stands; ENOENT where nothing is.
  int (*StatusOf)(const char* name, FileStatus* status);

  // Swaps two names in one step. EINVAL, ENOSYS or ENOTSUP: not here.
  int (*Exchange)(const char* first, const char* second);
  int (*Rename)(const char* from, const char* to);  // over `to`, if any
  // A second name for a file; EEXIST where `link` is taken.
  int (*Link)(const char* existing, const char* link);
  int (*Remove)(const char* name);  // a file, never a folder
  // As Rename, but EEXIST where `to` exists: nothing is replaced. EINVAL,
  // ENOSYS or ENOTSUP: not here.
  int (*RenameNoReplace)(const char* from, const char* to);

  // Random bytes for temporary names; zeros where the system has none.
  void (*Random)(unsigned char* out, std::size_t length);
  unsigned long (*ProcessId)();  // for temporary names too
  // "USER:GROUP" for a file's owner and group, by their names where the
  // system knows them, else by number.
  void (*OwnerName)(std::uint32_t owner, std::uint32_t group, char* out,
                    std::size_t capacity);

  // From CatchSignals on, the signals that end a run are only noted, and
  // Caught() tells which came (0: none). ReleaseSignals gives them back
  // and, when one came, ends the process as that signal.
  void (*CatchSignals)();
  int (*Caught)();
  void (*ReleaseSignals)();

  // Hands `visit` each name in the folder that begins with `prefix`, in no
  // order. 0, or the error of a folder that cannot be read.
  int (*ListNames)(const char* prefix,
                   void (*visit)(const char* name, void* context),
                   void* context);

  // A batch's search, by paths as given, not names in the chosen folder.
  // Hands `visit` each entry of the folder `path` but "." and "..", in no
  // order. 0, or the error of a folder that cannot be read.
  int (*ListFolder)(const char* path,
                    void (*visit)(const char* name, EntryKind kind,
                                  void* context),
                    void* context);
  // What `path` leads to, following links. 0, or the error.
  int (*KindOfPath)(const char* path, EntryKind* kind);
};

// This system's table, in posix/, windows/ or web/:
//   const FolderCalls kSystemFolderCalls = MELSEP_FOLDER_CALLS(heldOpen);
// over functions of the fields' names, so that the order of the fields is
// written here alone.
extern const FolderCalls kSystemFolderCalls;
#define MELSEP_FOLDER_CALLS(heldOpen)                                       \
  {                                                                         \
    heldOpen, RootLength, CheckFolderName, OpenFolder, OpenSubfolder,       \
        MakeFolder, RemoveFolder, CloseFolder, UseFolder, LockFolder,       \
        FlushFolder, Create, Write, Flush, Close, IdentityOf, TakeAccess,   \
        Look, StatusOf, Exchange, Rename, Link, Remove, RenameNoReplace,    \
        Random, ProcessId, OwnerName, CatchSignals, Caught, ReleaseSignals, \
        ListNames, ListFolder, KindOfPath                                   \
  }

#endif  // MELSEP_PLATFORM_FOLDER_CALLS_H
