#include "language.h"

#include <cstring>

// The page speaks for itself, in either language; what the core says is
// the command line's English.
const char* Translated(const char* english) { return english; }

void WriteShown(std::FILE* stream, const char* text, std::size_t length) {
  std::fwrite(text, 1, length, stream);
}

const char* SystemErrorText(int error) { return std::strerror(error); }
