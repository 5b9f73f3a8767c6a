#include "fault_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "error_codes.h"
#include "test_support.h"

namespace faults {
namespace {

// Windows' C library has no quotas.
#ifdef EDQUOT
constexpr int kQuota = EDQUOT;
#else
// With this fallback the rows that use kQuota hold ENOSPC twice, which does the search in Fails no
// harm.
constexpr int kQuota = ENOSPC;
#endif

}  // namespace

const char* const kCallNames[kCallKinds] = {
    "MakeFolder",   "RemoveFolder",    "OpenFolder",  "Create",
    "Write",        "Flush",           "Close",       "IdentityOf",
    "Look",         "Exchange",        "Rename",      "Link",
    "Remove",       "RenameNoReplace", "FlushFolder", "OpenSubfolder",
    "LockFolder",   "ListFolder",      "KindOfPath",  "TakeAccess",
    "StatusOf",     "OpenInput",       "ReadAt",      "ReadNext",
    "InputStatusOf"};

const std::vector<int> kErrors[kCallKinds] = {
    {EACCES, ENOSPC, EROFS, EIO},
    {ENOTEMPTY, EBUSY, EIO},
    {EACCES, ENOTDIR, EIO, ENOENT},  // ENOENT: taken away by another
    {EACCES, ENOSPC, kQuota, EROFS, EMFILE, EEXIST, EIO},
    {ENOSPC, kQuota, EFBIG, EIO, EINTR, kWroteNothing},
    {EIO, ENOSPC, kQuota},
    {EIO, ENOSPC},
    {EIO, EOVERFLOW},
    {EACCES, EIO, ENOMEM},
    {EIO, EACCES, EBUSY, EXDEV, ENOENT, EINVAL, ENOSYS},
    {EIO, EACCES, EBUSY, EXDEV, ENOSPC},
    {EPERM, EEXIST, EIO, EMLINK, ENOENT, ENOSPC},
    {EIO, EACCES, EBUSY},
    {EIO, EACCES, EBUSY},
    {EIO, EBADF, EINVAL},
    {EACCES, ENOTDIR, EIO, kIsLink},
    {EIO, ENOLCK, EBADF, EINVAL, ENOSYS},
    {EACCES, ENOENT, ENOTDIR, EIO},
    {EACCES, ENOENT, ELOOP, EIO},
    {EACCES, EPERM, EIO, kIsLink, kNotRegular, kOwnerNotKept},
    {EACCES, EIO, ENOMEM},
    {ENOENT, EACCES, EISDIR, EMFILE, kDeviceName, kNotRegular},
    {EIO, ESPIPE},
    {EIO},
    {EIO, EOVERFLOW},
};

namespace {

// A batch's workers call from threads of their own.
std::recursive_mutex state;
using Held = std::lock_guard<std::recursive_mutex>;

Faults armed;
std::vector<Call> calls;  // the kinds of the calls so far
int caught = 0;
const FolderCalls& real = kSystemFolderCalls;
const InputCalls& realInput = kSystemInputCalls;
std::map<InputCalls::Handle, std::int64_t> streamAt;  // a stream's place
std::set<FolderCalls::Handle> filesOpen;  // made by Create, not yet closed
std::size_t mostFilesOpen = 0;

// Counts the call; true (with the error) when it is the one to fail.
bool Fails(Call call, int* error) {
  const Held held(state);
  calls.push_back(call);
  const int number = static_cast<int>(calls.size());
  // Far past what any case's run calls: a run that calls for ever is
  // told at once, not left to a test's time limit.
  if (number > 2'000'000) {
    std::fprintf(stderr, "a run made %d calls and goes on: a loop\n", number);
    std::abort();
  }
  if (number == armed.meddleAt && armed.meddle) {
    armed.meddle();
  }
  // The call fails as it can fail: with the error chosen where it is one
  // of the call's, else EIO. (A batch's threads may bring another kind of
  // call to the turn chosen: a removal must not say ENOENT of a name that
  // is there.) A disk that fails for good fails every later call so.
  if (number == armed.failAt ||
      (armed.sticky && armed.failAt != 0 && number > armed.failAt)) {
    const std::vector<int>& possible = kErrors[call];
    *error = std::find(possible.begin(), possible.end(), armed.error) !=
                     possible.end()
                 ? armed.error
                 : EIO;
    return true;
  }
  if (number == armed.alsoFailAt ||
      (armed.alsoSticky && armed.alsoFailAt != 0 &&
       number > armed.alsoFailAt)) {
    *error = EIO;
    return true;
  }
  return false;
}

std::size_t Piece(std::size_t count) {
  return armed.piece == 0 ? count : std::min(count, armed.piece);
}

// Each call counted, failed when its turn comes, else the system's.
#define MELSEP_FAULT(call) \
  if (int error = 0; Fails(call, &error)) return error

int MakeFolder(FolderCalls::Handle parent, const char* name) {
  MELSEP_FAULT(kMakeFolder);
  return real.MakeFolder(parent, name);
}
int RemoveFolder(FolderCalls::Handle parent, const char* name) {
  MELSEP_FAULT(kRemoveFolder);
  return real.RemoveFolder(parent, name);
}
int OpenFolder(const char* path, FolderCalls::Handle* folder) {
  MELSEP_FAULT(kOpenFolder);
  return real.OpenFolder(path, folder);
}
int OpenSubfolder(FolderCalls::Handle parent, const char* name, bool follow,
                  FolderCalls::Handle* folder) {
  MELSEP_FAULT(kOpenSubfolder);
  return real.OpenSubfolder(parent, name, follow, folder);
}
int LockFolder(FolderCalls::Handle folder) {
  MELSEP_FAULT(kLockFolder);
  return armed.noLock ? ENOLCK : real.LockFolder(folder);
}
int Create(const char* name, std::uint32_t mode, FolderCalls::Handle* file) {
  MELSEP_FAULT(kCreate);
  if (armed.takenNames && std::strstr(name, ".melsep-") != nullptr) {
    return EEXIST;
  }
  const int error = real.Create(name, mode, file);
  if (error == 0) {
    const Held held(state);
    filesOpen.insert(*file);
    mostFilesOpen = std::max(mostFilesOpen, filesOpen.size());
  }
  return error;
}
int Write(FolderCalls::Handle file, const unsigned char* data,
          std::size_t length, std::size_t* written) {
  *written = 0;
  if (int error = 0; Fails(kWrite, &error)) {
    return error == kWroteNothing ? 0 : error;
  }
  return real.Write(file, data, Piece(length), written);
}
// Flushes only count: what they guard against is a power cut, not this.
int Flush(FolderCalls::Handle) {
  MELSEP_FAULT(kFlush);
  return 0;
}
int Close(FolderCalls::Handle file) {
  // A close that fails has closed all the same. A second close of one
  // file might close another's descriptor of the same number.
  {
    const Held held(state);
    if (filesOpen.erase(file) == 0) {
      ADD_FAILURE() << "a file is closed that the run does not hold open";
    }
  }
  const int closed = real.Close(file);
  MELSEP_FAULT(kClose);
  return closed;
}
int IdentityOf(FolderCalls::Handle file, FileIdentity* identity) {
  MELSEP_FAULT(kIdentityOf);
  return real.IdentityOf(file, identity);
}
int TakeAccess(const char* name, FolderCalls::Handle file, bool checkOnly) {
  MELSEP_FAULT(kTakeAccess);
  return real.TakeAccess(name, file, checkOnly);
}
int StatusOf(const char* name, FileStatus* status) {
  MELSEP_FAULT(kStatusOf);
  return real.StatusOf(name, status);
}
int Look(const char* name, bool follow, NameKind* kind,
         FileIdentity* identity) {
  MELSEP_FAULT(kLook);
  return real.Look(name, follow, kind, identity);
}
// The name the run replaces goes, as a run beside it may remove it.
void Vanish(const char* name, int error) {
  if (error == ENOENT) {
    real.Remove(name);
  }
}

int Exchange(const char* first, const char* second) {
  if (int error = 0; Fails(kExchange, &error)) {
    Vanish(second, error);
    return error;
  }
  return armed.noExchange ? EINVAL : real.Exchange(first, second);
}
int Rename(const char* from, const char* to) {
  MELSEP_FAULT(kRename);
  // The count includes this rename: with failAt 7, a rename that is call 8 fails here, while one
  // that is call 7 has already returned the armed error. With failAt 0 every rename fails.
  if (const Held held(state);
      armed.renamesFailAfter && static_cast<int>(calls.size()) > armed.failAt) {
    return EIO;
  }
  return real.Rename(from, to);
}
int Link(const char* existing, const char* link) {
  if (int error = 0; Fails(kLink, &error)) {
    Vanish(existing, error);
    return error;
  }
  return armed.noLink ? EPERM : real.Link(existing, link);
}
int Remove(const char* name) {
  MELSEP_FAULT(kRemove);
  return real.Remove(name);
}
int RenameNoReplace(const char* from, const char* to) {
  MELSEP_FAULT(kRenameNoReplace);
  return armed.noRenameNoReplace ? ENOSYS : real.RenameNoReplace(from, to);
}
int FlushFolder(FolderCalls::Handle) {
  MELSEP_FAULT(kFlushFolder);
  return 0;
}
void CatchSignals() {
  const Held held(state);
  caught = 0;
}
int Caught() {
  const Held held(state);
  // No real signal is raised; it lands when the program asks and the count has reached signalAt.
  // With signalAt 3, the first question after the third call gets it.
  if (armed.signalAt != 0 && static_cast<int>(calls.size()) >= armed.signalAt) {
    caught = armed.signal;
  }
  return caught;
}
// CatchSignals installs no handler, so there is nothing to put back.
void ReleaseSignals() {}

int OpenInput(const char* path, bool regularOnly, InputCalls::Handle* file) {
  MELSEP_FAULT(kOpenInput);
  return realInput.Open(path, regularOnly, file);
}
bool IsStream(InputCalls::Handle file) {
  return armed.streamInput || realInput.IsStream(file);
}
int ReadAt(InputCalls::Handle file, unsigned char* dest, std::size_t count,
           std::int64_t offset, std::size_t* got) {
  *got = 0;
  MELSEP_FAULT(kReadAt);
  return realInput.ReadAt(file, dest, Piece(count), offset, got);
}
int ReadNext(InputCalls::Handle file, unsigned char* dest, std::size_t count,
             std::size_t* got) {
  *got = 0;
  MELSEP_FAULT(kReadNext);
  // A regular file read from its start on, as a stream would be.
  const Held held(state);
  std::int64_t& at = streamAt[file];
  const int error = realInput.ReadAt(file, dest, Piece(count), at, got);
  at += static_cast<std::int64_t>(*got);
  return error;
}
int InputStatusOf(InputCalls::Handle file, FileStatus* status) {
  MELSEP_FAULT(kInputStatusOf);
  return realInput.StatusOf(file, status);
}
void CloseInput(InputCalls::Handle file) {
  {
    const Held held(state);
    streamAt.erase(file);
  }
  realInput.Close(file);
}

int ListFolder(const char* path,
               void (*visit)(const char* name, EntryKind kind, void* context),
               void* context) {
  MELSEP_FAULT(kListFolder);
  return real.ListFolder(path, visit, context);
}
int KindOfPath(const char* path, EntryKind* kind) {
  MELSEP_FAULT(kKindOfPath);
  return real.KindOfPath(path, kind);
}

#undef MELSEP_FAULT

}  // namespace

const InputCalls kInputDouble = {OpenInput, IsStream,      ReadAt,
                                 ReadNext,  InputStatusOf, CloseInput};

const FolderCalls kFolderDouble = {
    real.heldOpen,
    real.RootLength,
    real.CheckFolderName,
    OpenFolder,
    OpenSubfolder,
    MakeFolder,
    RemoveFolder,
    real.CloseFolder,
    real.UseFolder,
    LockFolder,
    FlushFolder,
    Create,
    Write,
    Flush,
    Close,
    IdentityOf,
    TakeAccess,
    Look,
    StatusOf,
    Exchange,
    Rename,
    Link,
    Remove,
    RenameNoReplace,
    real.Random,
    real.ProcessId,
    real.OwnerName,
    CatchSignals,
    Caught,
    ReleaseSignals,
    real.ListNames,
    ListFolder,
    KindOfPath,
};

// Takes no lock, so no worker of an earlier run may still be making calls.
void Arm(const Faults& settings) {
  armed = settings;
  calls.clear();
  caught = 0;
  streamAt.clear();
  filesOpen.clear();
  mostFilesOpen = 0;
}

// Refers to the live list, which the next Arm empties; copy it to keep it.
const std::vector<Call>& Calls() { return calls; }

// True only if the program asked through Caught once the signal was due.
bool SignalCame() { return caught != 0; }

std::size_t MostFilesOpen() { return mostFilesOpen; }

RunOutcome Run(const std::vector<std::string>& args, const Faults& settings) {
  Arm(settings);
  const std::map<int, std::string> before = testsupport::OpenDescriptors();
  const testsupport::RunResult result =
      testsupport::RunInProcess(args, kFolderDouble, kInputDouble);
  // Whatever failed, a run gives back every descriptor it took, but its
  // image's, which the next run closes: a batch of many images would run
  // out of them.
  for (const auto& [number, target] : testsupport::OpenDescriptors()) {
    // Number and target must both match, so a number reused for another file counts as left open.
    const auto was = before.find(number);
    const bool image =
        target.size() > 4 && target.compare(target.size() - 4, 4, ".d88") == 0;
    EXPECT_TRUE(image || (was != before.end() && was->second == target))
        << "descriptor " << number << " to " << target << " left open";
  }
  return {result.status, result.out, result.err, caught != 0};
}

std::vector<Failure> EachFailure(const std::vector<Call>& run) {
  std::vector<Failure> failures;
  bool readBefore = false;
  for (std::size_t n = 1; n <= run.size(); ++n) {
    const Call call = run[n - 1];
    const bool input = call >= kOpenInput;
    const bool firstRead = call == kReadAt && !readBefore;
    readBefore = readBefore || call == kReadAt;
    for (const int error : kErrors[call]) {
      if (error == ESPIPE && !firstRead) {
        continue;  // only the first read tells a pipe from a file
      }
      for (const bool sticky : {false, true}) {
        if (sticky && (error == ENOENT || error == EINTR ||
                       error == kWroteNothing || input)) {
          continue;
        }
        failures.push_back({static_cast<int>(n), error, sticky,
                            "call " + std::to_string(n) + " (" +
                                kCallNames[call] + ") fails with " +
                                std::strerror(error) +
                                (sticky ? ", and every call after it" : "")});
      }
    }
  }
  return failures;
}

}  // namespace faults
