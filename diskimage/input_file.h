#ifndef MELSEP_DISKIMAGE_INPUT_FILE_H
#define MELSEP_DISKIMAGE_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A read-only byte stream over one file, with 64-bit positions on every host.
// Seeking past the end succeeds and reads there deliver nothing; reaching the
// end never makes a later seek or read fail.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False when the path cannot be opened as a regular readable file
  // (a directory counts as unopenable).
  bool Open(const char* path);
  void Close();
  bool IsOpen() const { return stream != nullptr; }

  // Moves to an absolute position; false (position unchanged) when negative.
  bool Seek(std::int64_t position);
  // Moves forward from the current position.
  void Skip(std::int64_t count);
  // Returns how many bytes arrived; fewer than asked at the end of the file.
  std::size_t Read(unsigned char* dest, std::size_t count);

 private:
  std::FILE* stream = nullptr;
};

#endif  // MELSEP_DISKIMAGE_INPUT_FILE_H
