#ifndef MELSEP_DISKIMAGE_INPUT_FILE_H
#define MELSEP_DISKIMAGE_INPUT_FILE_H

// Reading the image through the calls of input_calls.h: the window that
// a track walk reads from, and a stream read whole.

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "input_calls.h"

// A read-only byte stream over one file, with 64-bit positions on every
// host. Seeks are arithmetic; bytes come through a window buffer (one
// static one shared by the process's streams, used by one at a time,
// unless a stream is given one of its own), so a track walk that stays
// inside it costs no system call. Seeking past the end succeeds and
// reads there deliver nothing; reaching the end never makes a later seek or
// read fail.
class InputFile {
 public:
  static constexpr std::size_t kWindowCapacity = std::size_t{2} << 20U;

  // What a stream's bytes come through, and which stream's they are.
  // Its owner first, on the page that the first read fills anyway.
  struct Window {
    const InputFile* owner;
    unsigned char bytes[kWindowCapacity];
  };

  InputFile() = default;
  ~InputFile();
  // From now on through `own` (nullptr: the process's window), for a
  // stream read on a thread beside others.
  void ReadsInto(Window* own);
  // The calls it reads through: the system's unless a test chose others.
  // A file open through other calls is closed first, through them.
  void ReadThrough(const InputCalls& calls);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The most a stream that cannot seek (a pipe, "-") may hold; it is read
  // whole into mapped memory that costs nothing unless used.
  static constexpr std::size_t kStreamLimit = std::size_t{64} << 20U;

  // How Open opens: kRegularOnly, a regular file only, without waiting
  // (see InputCalls::Open); kKeepStatus, how it stood before any byte was
  // read, for OpenedStatus.
  static constexpr unsigned kRegularOnly = 1U;
  static constexpr unsigned kKeepStatus = 2U;

  // False when the path cannot be opened for reading, names a directory, or
  // is a stream longer than kStreamLimit (or, with kRegularOnly, is no
  // regular file); Error() then tells why.
  bool Open(const char* path, unsigned how = 0);
  // The same for standard input.
  bool OpenStandardInput();
  // The same for a handle that the calls opened already.
  bool OpenHandle(std::intptr_t opened);
  void Close();
  bool IsOpen() const { return handle != kNoHandle || memory != nullptr; }
  // The errno of a failed Open, or of the first read that failed for a
  // reason other than the end of the file; 0 when there was none.
  int Error() const { return error; }
  // Whether the failed Open was a stream over kStreamLimit.
  bool TooLongStream() const { return tooLong; }
  // The open input's device (volume) and file number, for telling it from
  // the files a run writes; false when the system cannot say.
  bool Identity(std::uint64_t* device, std::uint64_t* file) const;
  // How the open input stands now, as the system tells: 0, or the error
  // (ENOSYS where it keeps no such thing). A stream read whole tells how
  // it stood when read.
  int Status(FileStatus* status) const;
  // The same as it stood when opened with kKeepStatus.
  int OpenedStatus(FileStatus* status) const {
    *status = openedStatus;
    return openedError;
  }

  // Moves to an absolute position; false (position unchanged) when negative.
  bool Seek(std::int64_t target);
  // Moves forward from the current position.
  void Skip(std::int64_t count) { position += count; }
  std::int64_t Position() const { return position; }
  // The next `count` bytes (at most kWindowCapacity), valid until the next
  // call on any stream, and moves past them; nullptr when the file ends
  // first, the position then being at or past the end.
  const unsigned char* Take(std::size_t count) {
    // Inline, as every record of a track walk comes through here.
    const std::int64_t offset = position - windowStart;
    if (window != nullptr && window->owner == this && offset >= 0 &&
        static_cast<std::uint64_t>(offset) + count <= windowLength) {
      position += static_cast<std::int64_t>(count);
      return window->bytes + offset;
    }
    return TakeSlow(count);
  }
  // The bytes buffered from the position on, at least `minimum` of them
  // (at most kWindowCapacity), without moving; nullptr when the file ends
  // first. For walks that step through records in registers and Skip()
  // what they used.
  const unsigned char* Buffered(std::size_t minimum, std::size_t* available);
  // Copies up to `count` bytes; returns how many arrived.
  std::size_t Read(unsigned char* dest, std::size_t count);

 private:
  // The window of every file not given one, mapped when the first opens.
  static Window* ProcessWindow();

  // A file descriptor, or a Windows HANDLE.
  static constexpr std::intptr_t kNoHandle = -1;

  const unsigned char* TakeSlow(std::size_t count);
  bool Fill(std::size_t count);
  void DropBefore(std::int64_t keep);
  // From memory for a stream read whole, else from the file.
  std::size_t ReadAt(unsigned char* dest, std::size_t count,
                     std::int64_t offset);
  // Starts the window over a newly opened input with its first bytes;
  // false, the input closed, when no window can be had.
  bool StartWindow();
  // After a stream was read whole into memory: true when it fits the
  // limit; else the failure is kept and the input closed.
  bool KeepStream(int readError);
  // Takes the file `opening` gave, or keeps its failure.
  bool Adopt(int opening, std::intptr_t file, unsigned how = 0);
  bool ReadWholeStream();
  std::size_t ReadFileAt(unsigned char* dest, std::size_t count,
                         std::int64_t offset);
  void Release();

  const InputCalls* system = &kSystemInputCalls;
  Window* window = nullptr;  // the process's, until a file opens
  std::intptr_t handle = kNoHandle;
  unsigned char* memory = nullptr;  // a stream's bytes, read whole
  std::size_t memoryLength = 0;
  std::size_t memoryCapacity = 0;  // as mapped
  int error = 0;
  bool tooLong = false;
  // A stream's status, from before its handle was closed: 0 in its
  // identity's number where the system gave none.
  FileStatus streamStatus = {};
  FileStatus openedStatus = {};
  int openedError = ENOSYS;
  std::int64_t position = 0;
  std::int64_t anchor = 0;  // the last Seek's target
  std::int64_t windowStart = 0;
  std::size_t windowLength = 0;
};

#endif  // MELSEP_DISKIMAGE_INPUT_FILE_H
