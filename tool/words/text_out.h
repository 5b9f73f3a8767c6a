#ifndef MELSEP_TOOL_WORDS_TEXT_OUT_H
#define MELSEP_TOOL_WORDS_TEXT_OUT_H

// Where a run's text goes: standard output and standard error as it is
// written, or, for a batch's worker thread, a sink that the batch passes
// on in the images' order, so that both streams read byte for byte as one
// thread's would. Plain data: zero writes to the streams.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum class TextStream : std::uint8_t {
  kOutput,     // standard output
  kShown,      // a line for a person on standard error, after what standard
               // output holds, in the locale's encoding
  kError,      // bytes on standard error as they are
  kCatalogue,  // the datafile's text of an image that committed, for
               // the run's end (TextOut::CatalogueTo); else dropped
};

// What a worker's text goes to instead of the streams.
struct TextSink {
  void (*write)(void* context, TextStream stream, const char* bytes,
                std::size_t length);
  void* context;
};

// MinGW's printf is the C99 one, which its checker knows by this name.
#if defined(__MINGW32__)
#define MELSEP_PRINTF_FORMAT gnu_printf
#else
#define MELSEP_PRINTF_FORMAT printf
#endif

class TextOut {
 public:
  // On standard output. C's variadic form, so that the compiler checks
  // each format against its arguments as it does printf's.
  void Print(const char* format, ...)  // NOLINT(cert-dcl50-cpp)
      __attribute__((format(MELSEP_PRINTF_FORMAT, 2, 3)));
  void Put(const char* text);
  void Put(char c);
  // A message's whole line (kShown).
  void Tell(const char* line, std::size_t length);
  // Fixed bytes on standard error (kError).
  void PutError(const char* text);
  // Passes on text as `stream` takes it: for the batch, which writes its
  // workers' text through its own.
  void Write(TextStream stream, const char* bytes, std::size_t length);
  // Where standard output has got to, for a reader waiting on a signal.
  void Flush();
  // The errno of the first flush of standard output that failed here, or
  // 0: its stream then shows only that something did.
  int StandardOutputError() const { return stdoutError; }

  // From now on into `sink` (nullptr: the streams).
  void Divert(const TextSink* to) { sink = to; }
  // Where kCatalogue goes when there is no sink (nullptr: nowhere).
  void CatalogueTo(const TextSink* to) { catalogue = to; }

 private:
  void PrintToSink(const char* format, va_list arguments);
  void NoteOutputError();

  const TextSink* sink;
  const TextSink* catalogue;
  int stdoutError;
};

#endif  // MELSEP_TOOL_WORDS_TEXT_OUT_H
