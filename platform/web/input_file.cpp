// The image in the browser: bytes the page copied into mapped memory. The
// only file there is, it is read as a stream read whole is elsewhere, but
// without the limit of a pipe: the page already holds all of it.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "files.h"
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

}  // namespace

unsigned char* ReserveImage(const char* name, std::size_t length) {
  if (image.bytes != nullptr) {
    munmap(image.bytes, image.mapped);
    image = Image{};
  }
  const std::size_t size = std::strlen(name);
  if (size >= kNameCapacity) {
    return nullptr;
  }
  // A mapping of no bytes is refused; an empty image still needs an address.
  const std::size_t mapped = length > 0 ? length : 1;
  void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    return nullptr;
  }
  std::memcpy(image.name, name, size + 1);
  image.bytes = static_cast<unsigned char*>(region);
  image.length = length;
  image.mapped = mapped;
  return image.bytes;
}

bool InputFile::Open(const char* path) {
  Close();
  if (image.bytes == nullptr || std::strcmp(path, image.name) != 0) {
    error = ENOENT;
    return false;
  }
  return Adopt(0);
}

// "-" is the image too: a page has no other input to give.
bool InputFile::OpenStandardInput() {
  Close();
  if (image.bytes == nullptr) {
    error = ENOENT;
    return false;
  }
  return Adopt(0);
}

bool InputFile::Adopt(std::intptr_t /*opened*/) {
  memory = image.bytes;
  memoryLength = image.length;
  StartWindow();
  return true;
}

// The image is no file of the folder's: nothing it writes can be it.
bool InputFile::Identity(std::uint64_t* /*device*/,
                         std::uint64_t* /*file*/) const {
  return false;
}

// The bytes stay the page's until it hands over the next image.
void InputFile::Release() {
  memory = nullptr;
  memoryLength = 0;
}

std::size_t InputFile::ReadFileAt(unsigned char* /*dest*/,
                                  std::size_t /*count*/,
                                  std::int64_t /*offset*/) {
  return 0;
}
