#include "input_file.h"

#include <sys/types.h>

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const char* path) {
  Close();
  stream = std::fopen(path, "rb");
  if (stream == nullptr) {
    return false;
  }
  // A directory opens on some systems and only fails on the first read.
  const int first = std::getc(stream);
  if (first == EOF && std::ferror(stream) != 0) {
    Close();
    return false;
  }
  std::rewind(stream);
  return true;
}

void InputFile::Close() {
  if (stream != nullptr) {
    std::fclose(stream);
    stream = nullptr;
  }
}

bool InputFile::Seek(std::int64_t position) {
  if (stream == nullptr || position < 0) {
    return false;
  }
  return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

void InputFile::Skip(std::int64_t count) {
  if (stream != nullptr) {
    fseeko(stream, static_cast<off_t>(count), SEEK_CUR);
  }
}

std::size_t InputFile::Read(unsigned char* dest, std::size_t count) {
  if (stream == nullptr || count == 0) {
    return 0;
  }
  return std::fread(dest, 1, count, stream);
}
