#include "words/text_out.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "language.h"

void TextOut::Print(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  if (sink == nullptr) {
    std::vprintf(format, arguments);
    NoteOutputError();
  } else {
    PrintToSink(format, arguments);
  }
  va_end(arguments);
}

// Apart, so that a plain run's frames stay small: a stack page first
// touched is a fault.
[[gnu::noinline]] void TextOut::PrintToSink(const char* format,
                                            va_list arguments) {
  // A line of a listing or a piece of --json: the longest, a listing's
  // "image PATH: folder FOLDER", holds two escaped names of at most 4096
  // bytes each.
  char line[16384];
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  if (length > 0) {
    Write(TextStream::kOutput, line,
          static_cast<std::size_t>(length) < sizeof line
              ? static_cast<std::size_t>(length)
              : sizeof line - 1);
  }
}

void TextOut::Put(const char* text) {
  Write(TextStream::kOutput, text, std::strlen(text));
}

void TextOut::Put(char c) {
  if (sink == nullptr) {
    std::putchar(c);
    NoteOutputError();
  } else {
    Write(TextStream::kOutput, &c, 1);
  }
}

void TextOut::Tell(const char* line, std::size_t length) {
  Write(TextStream::kShown, line, length);
}

void TextOut::PutError(const char* text) {
  Write(TextStream::kError, text, std::strlen(text));
}

void TextOut::Write(TextStream stream, const char* bytes, std::size_t length) {
  if (sink != nullptr) {
    sink->write(sink->context, stream, bytes, length);
    return;
  }
  switch (stream) {
    case TextStream::kOutput:
      std::fwrite(bytes, 1, length, stdout);
      NoteOutputError();
      break;
    case TextStream::kShown:
      // Both streams on one pipe keep their order.
      Flush();
      WriteShown(stderr, bytes, length);
      break;
    case TextStream::kError:
      std::fwrite(bytes, 1, length, stderr);
      break;
    case TextStream::kCatalogue:
      if (catalogue != nullptr) {
        catalogue->write(catalogue->context, stream, bytes, length);
      }
      break;
  }
}

void TextOut::NoteOutputError() {
  // The write that failed set errno; some C libraries (musl) drop what
  // was buffered then, and a later flush has no error to tell.
  if (stdoutError == 0 && std::ferror(stdout) != 0) {
    stdoutError = errno != 0 ? errno : EIO;
  }
}

void TextOut::Flush() {
  if (sink != nullptr) {
    return;
  }
  errno = 0;
  if (std::fflush(stdout) != 0 && stdoutError == 0) {
    stdoutError = errno != 0 ? errno : EIO;
  }
}
