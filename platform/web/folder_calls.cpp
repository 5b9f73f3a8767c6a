// The output folder in the browser: names and bytes in static memory. It
// keeps the meaning of every call, so that the output's rules (all or
// nothing, exchange, undo) run here as they do on a disk; there is only
// nothing to flush, and no signal to catch.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "folder_calls.h"
#include "memory.h"
#include "memory_files.h"

namespace {

// Enough for every file of a cut (at most 98, none over 12 KiB) and for
// the temporaries beside them; an image that a put writes grows into
// mapped memory.
constexpr std::size_t kFileBytes = std::size_t{16} << 10U;
constexpr std::size_t kFiles = 256;
constexpr std::size_t kNameBytes = 64;

struct File {
  unsigned char bytes[kFileBytes];
  std::size_t length;
  int names;  // how many names lead to it; free at 0
  bool open;
  std::uint64_t number;
  unsigned char* mapped;  // where its bytes are once past kFileBytes
  std::size_t capacity;   // of `mapped`

  unsigned char* Data() { return mapped != nullptr ? mapped : bytes; }
  std::size_t Room() const { return mapped != nullptr ? capacity : kFileBytes; }
  // Room for `length` bytes; false when memory cannot be had.
  bool Grow(std::size_t wanted) {
    if (wanted <= Room()) {
      return true;
    }
    std::size_t next = Room() * 2;
    next = next < wanted ? wanted : next;
    auto* grown = static_cast<unsigned char*>(MapZeroedMemory(next));
    if (grown == nullptr) {
      return false;
    }
    std::memcpy(grown, Data(), length);
    Release();
    mapped = grown;
    capacity = next;
    return true;
  }
  void Release() {
    if (mapped != nullptr) {
      UnmapMemory(mapped, capacity);
      mapped = nullptr;
      capacity = 0;
    }
  }
};

struct Name {
  char text[kNameBytes];
  File* file;  // nullptr: the slot is free
};

File files[kFiles];
Name names[kFiles];
std::uint64_t made;  // numbers the files, as a disk numbers inodes

Name* Find(const char* name) {
  for (Name& entry : names) {
    if (entry.file != nullptr && std::strcmp(entry.text, name) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

bool Fits(const char* name) { return std::strlen(name) < kNameBytes; }

void Drop(Name* entry) {
  --entry->file->names;
  entry->file = nullptr;
}

// A new name for `file`, after every name in use so that the folder lists
// files in the order they were made.
int AddName(const char* name, File* file) {
  if (!Fits(name)) {
    return ENAMETOOLONG;
  }
  std::size_t slot = kFiles;
  for (std::size_t k = kFiles; k > 0 && names[k - 1].file == nullptr; --k) {
    slot = k - 1;
  }
  if (slot == kFiles) {
    // Full at the end: close up the gaps, keeping the order.
    slot = 0;
    for (const Name& entry : names) {
      if (entry.file != nullptr) {
        names[slot++] = entry;
      }
    }
    for (std::size_t k = slot; k < kFiles; ++k) {
      names[k].file = nullptr;
    }
    if (slot == kFiles) {
      return ENOSPC;
    }
  }
  std::strcpy(names[slot].text, name);
  names[slot].file = file;
  ++file->names;
  return 0;
}

File* FileOf(FolderCalls::Handle handle) {
  const auto index = static_cast<std::size_t>(handle);
  return handle >= 0 && index < kFiles ? &files[index] : nullptr;
}

std::size_t RootLength(const char* path) { return path[0] == '/' ? 1 : 0; }
int CheckFolderName(const char* /*path*/) { return 0; }
// One folder, and no other to make.
int OpenFolder(const char* path, FolderCalls::Handle* folder) {
  *folder = 0;
  return path == nullptr ? 0 : ENOENT;
}
int OpenSubfolder(FolderCalls::Handle /*parent*/, const char* /*name*/,
                  bool /*follow*/, FolderCalls::Handle* folder) {
  *folder = 0;
  return ENOENT;
}
int MakeFolder(FolderCalls::Handle /*parent*/, const char* /*name*/) {
  return EROFS;
}
int RemoveFolder(FolderCalls::Handle /*parent*/, const char* /*name*/) {
  return EROFS;
}
void CloseFolder(FolderCalls::Handle /*folder*/) {}
void UseFolder(FolderCalls::Handle /*folder*/) {}
int LockFolder(FolderCalls::Handle /*folder*/) { return 0; }

int Create(const char* name, std::uint32_t /*mode*/,
           FolderCalls::Handle* handle) {
  if (Find(name) != nullptr) {
    return EEXIST;
  }
  for (std::size_t k = 0; k < kFiles; ++k) {
    File& file = files[k];
    if (file.names == 0 && !file.open) {
      const int error = AddName(name, &file);
      if (error != 0) {
        return error;
      }
      file.Release();
      file.length = 0;
      file.open = true;
      file.number = ++made;
      *handle = static_cast<FolderCalls::Handle>(k);
      return 0;
    }
  }
  return ENOSPC;
}

int Write(FolderCalls::Handle handle, const unsigned char* data,
          std::size_t length, std::size_t* written) {
  File* file = FileOf(handle);
  *written = 0;
  if (file == nullptr || !file->open) {
    return EBADF;
  }
  if (!file->Grow(file->length + length)) {
    return ENOSPC;
  }
  const std::size_t put = length;
  std::memcpy(file->Data() + file->length, data, put);
  file->length += put;
  *written = put;
  return 0;
}

int Flush(FolderCalls::Handle handle) {
  return FileOf(handle) != nullptr ? 0 : EBADF;
}

int Close(FolderCalls::Handle handle) {
  File* file = FileOf(handle);
  if (file == nullptr || !file->open) {
    return EBADF;
  }
  file->open = false;
  return 0;
}

FileIdentity IdentityOfFile(const File& file) { return {1, file.number}; }

int IdentityOf(FolderCalls::Handle handle, FileIdentity* identity) {
  File* file = FileOf(handle);
  if (file == nullptr) {
    return EBADF;
  }
  *identity = IdentityOfFile(*file);
  return 0;
}

// The page's files are its own: none is a link, and none is protected.
int TakeAccess(const char* /*name*/, FolderCalls::Handle /*file*/,
               bool /*checkOnly*/) {
  return 0;
}

int Look(const char* name, bool /*follow*/, NameKind* kind,
         FileIdentity* identity) {
  const Name* entry = Find(name);
  *kind = entry != nullptr ? NameKind::kOther : NameKind::kMissing;
  if (entry != nullptr) {
    *identity = IdentityOfFile(*entry->file);
  }
  return 0;
}

// Nothing but a run writes the page's files, and it keeps no times.
int StatusOf(const char* name, FileStatus* status) {
  const Name* entry = Find(name);
  if (entry == nullptr) {
    return ENOENT;
  }
  *status = FileStatus{};
  status->identity = IdentityOfFile(*entry->file);
  status->size = static_cast<std::int64_t>(entry->file->length);
  status->links = static_cast<std::uint64_t>(entry->file->names);
  status->type = FileType::kRegular;
  return 0;
}

int Exchange(const char* first, const char* second) {
  Name* a = Find(first);
  Name* b = Find(second);
  if (a == nullptr || b == nullptr) {
    return ENOENT;
  }
  File* held = a->file;
  a->file = b->file;
  b->file = held;
  return 0;
}

int Rename(const char* from, const char* to) {
  Name* source = Find(from);
  if (source == nullptr) {
    return ENOENT;
  }
  Name* target = Find(to);
  if (target == source) {
    return 0;
  }
  if (!Fits(to)) {
    return ENAMETOOLONG;
  }
  if (target != nullptr) {
    Drop(target);
  }
  std::strcpy(source->text, to);
  return 0;
}

int Link(const char* existing, const char* link) {
  Name* source = Find(existing);
  if (source == nullptr) {
    return ENOENT;
  }
  return Find(link) != nullptr ? EEXIST : AddName(link, source->file);
}

int Remove(const char* name) {
  Name* entry = Find(name);
  if (entry == nullptr) {
    return ENOENT;
  }
  Drop(entry);
  return 0;
}

int RenameNoReplace(const char* from, const char* to) {
  return Find(to) != nullptr ? EEXIST : Rename(from, to);
}

int FlushFolder(FolderCalls::Handle /*folder*/) { return 0; }

// Spells temporary names only, which the folder's own check keeps apart.
void Random(unsigned char* out, std::size_t length) {
  static std::uint32_t state = 0x9E3779B9U;
  for (std::size_t k = 0; k < length; ++k) {
    state ^= state << 13U;
    state ^= state >> 17U;
    state ^= state << 5U;
    out[k] = static_cast<unsigned char>(state);
  }
}

unsigned long ProcessId() { return 1; }
void OwnerName(std::uint32_t /*owner*/, std::uint32_t /*group*/, char* out,
               std::size_t capacity) {
  std::snprintf(out, capacity, "%s", "page:page");
}
void CatchSignals() {}
int Caught() { return 0; }
void ReleaseSignals() {}

int ListNames(const char* prefix, void (*visit)(const char*, void*),
              void* context) {
  const std::size_t length = std::strlen(prefix);
  for (const Name& entry : names) {
    if (entry.file != nullptr &&
        std::strncmp(entry.text, prefix, length) == 0) {
      visit(entry.text, context);
    }
  }
  return 0;
}

// The page hands over one image at a time; it has no folders to search
// but its one folder, whose files a put reads.
int ListFolder(const char* path,
               void (*visit)(const char* name, EntryKind kind, void* context),
               void* context) {
  if (std::strcmp(path, ".") != 0) {
    return ENOTDIR;
  }
  for (const Name& entry : names) {
    if (entry.file != nullptr) {
      visit(entry.text, EntryKind::kFile, context);
    }
  }
  return 0;
}

int KindOfPath(const char* /*path*/, EntryKind* kind) {
  *kind = EntryKind::kFile;
  return 0;
}

}  // namespace

const FolderCalls kSystemFolderCalls = MELSEP_FOLDER_CALLS(kFiles);

void ClearMemoryFolder() {
  for (Name& entry : names) {
    entry.file = nullptr;
  }
  for (File& file : files) {
    file.Release();
    file.names = 0;
    file.open = false;
    file.length = 0;
  }
}

unsigned char* AddMemoryFile(const char* name, std::size_t length) {
  FolderCalls::Handle handle = 0;
  if (Create(name, 0666, &handle) != 0) {
    return nullptr;
  }
  File& file = files[handle];
  file.open = false;
  if (!file.Grow(length)) {
    Remove(name);
    return nullptr;
  }
  file.length = length;
  return file.Data();
}

std::intptr_t MemoryFileSlot(const char* name) {
  const Name* entry = Find(name);
  return entry != nullptr ? entry - names : -1;
}

MemoryFile MemoryFileInSlot(std::intptr_t slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= kFiles ||
      names[slot].file == nullptr) {
    return {nullptr, nullptr, 0};
  }
  File& file = *names[slot].file;
  return {names[slot].text, file.Data(), file.length};
}

std::size_t MemoryFileCount() {
  std::size_t count = 0;
  for (const Name& entry : names) {
    count += entry.file != nullptr ? 1 : 0;
  }
  return count;
}

MemoryFile MemoryFileAt(std::size_t index) {
  for (const Name& entry : names) {
    if (entry.file != nullptr && index-- == 0) {
      return {entry.text, entry.file->Data(), entry.file->length};
    }
  }
  return {nullptr, nullptr, 0};
}
