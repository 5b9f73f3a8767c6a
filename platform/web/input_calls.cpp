// The image in the browser: bytes the page copied into mapped memory, read
// at offsets as a file is elsewhere. "-" is the image too: a page has no
// other input to give.
#include <cerrno>
#include <cstring>

#include "input_calls.h"
#include "memory.h"
#include "memory_files.h"

namespace {

constexpr std::size_t kNameCapacity = 4096;

struct Image {
  char name[kNameCapacity];
  unsigned char* bytes;
  std::size_t length;
  std::size_t mapped;
};
Image image;

// The image is handle 0; a file of the folder, for a put, its slot after.
int Open(const char* path, bool /*regularOnly*/, InputCalls::Handle* file) {
  *file = 0;
  if (image.bytes != nullptr &&
      (path == nullptr || std::strcmp(path, image.name) == 0)) {
    return 0;
  }
  const std::intptr_t slot = path != nullptr ? MemoryFileSlot(path) : -1;
  *file = slot + 1;
  return slot >= 0 ? 0 : ENOENT;
}

bool IsStream(InputCalls::Handle /*file*/) { return false; }

int ReadAt(InputCalls::Handle file, unsigned char* dest, std::size_t count,
           std::int64_t offset, std::size_t* got) {
  const MemoryFile kept = file > 0 ? MemoryFileInSlot(file - 1) : MemoryFile{};
  const unsigned char* bytes = file > 0 ? kept.data : image.bytes;
  const std::size_t length = file > 0 ? kept.length : image.length;
  const auto begin = static_cast<std::uint64_t>(offset);
  const std::size_t left =
      begin < length ? length - static_cast<std::size_t>(begin) : 0;
  *got = count < left ? count : left;
  if (*got > 0) {
    std::memcpy(dest, bytes + begin, *got);
  }
  return 0;
}

int ReadNext(InputCalls::Handle /*file*/, unsigned char* /*dest*/,
             std::size_t /*count*/, std::size_t* got) {
  *got = 0;
  return 0;
}

// The image is no file of the folder's: nothing it writes can be it, and
// nothing changes it but the page. A file of the folder is as it is.
int StatusOf(InputCalls::Handle file, FileStatus* status) {
  if (file == 0) {
    return ENOSYS;
  }
  const MemoryFile kept = MemoryFileInSlot(file - 1);
  *status = FileStatus{};
  status->identity = {2, static_cast<std::uint64_t>(file)};
  status->size = static_cast<std::int64_t>(kept.length);
  status->links = 1;
  status->type = FileType::kRegular;
  return 0;
}

// The bytes stay the page's until it hands over the next image.
void Close(InputCalls::Handle /*file*/) {}

}  // namespace

const InputCalls kSystemInputCalls = MELSEP_INPUT_CALLS;

unsigned char* ReserveImage(const char* name, std::size_t length) {
  if (image.bytes != nullptr) {
    UnmapMemory(image.bytes, image.mapped);
    image = Image{};
  }
  const std::size_t size = std::strlen(name);
  if (size >= kNameCapacity) {
    return nullptr;
  }
  // A mapping of no bytes is refused; an empty image still needs an address.
  const std::size_t mapped = length > 0 ? length : 1;
  void* region = MapZeroedMemory(mapped);
  if (region == nullptr) {
    return nullptr;
  }
  std::memcpy(image.name, name, size + 1);
  image.bytes = static_cast<unsigned char*>(region);
  image.length = length;
  image.mapped = mapped;
  return image.bytes;
}
