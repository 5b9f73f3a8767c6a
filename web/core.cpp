// The core of the page: the command line's own run over an image that the
// page hands over, writing into a folder in memory that the page then
// reads. Its functions are what web/api.js calls.
#include <emscripten/emscripten.h>

#include <cstdio>

#include "extraction.h"
#include "web/memory_files.h"

extern "C" {

// Room for the next image's bytes, which the caller copies in.
EMSCRIPTEN_KEEPALIVE unsigned char* melsep_image(const char* name,
                                                 std::size_t length) {
  return ReserveImage(name, length);
}

// Cuts the image as "melsep --json -d DISK -- NAME" would into an empty
// folder (without -d for a negative `disk`): the listing on standard
// output, the messages on standard error. Returns the exit status.
EMSCRIPTEN_KEEPALIVE int melsep_cut(const char* name, int disk) {
  ClearMemoryFolder();
  char number[16];
  std::snprintf(number, sizeof number, "%d", disk);
  char program[] = "melsep";
  char json[] = "--json";
  char diskOption[] = "-d";
  char end[] = "--";
  char* argv[8] = {program, json};
  int argc = 2;
  if (disk >= 0) {
    argv[argc++] = diskOption;
    argv[argc++] = number;
  }
  argv[argc++] = end;
  argv[argc++] = const_cast<char*>(name);
  const int status = RunExtraction(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

EMSCRIPTEN_KEEPALIVE std::size_t melsep_file_count() {
  return MemoryFileCount();
}
EMSCRIPTEN_KEEPALIVE const char* melsep_file_name(std::size_t index) {
  return MemoryFileAt(index).name;
}
EMSCRIPTEN_KEEPALIVE const unsigned char* melsep_file_data(std::size_t index) {
  return MemoryFileAt(index).data;
}
EMSCRIPTEN_KEEPALIVE std::size_t melsep_file_length(std::size_t index) {
  return MemoryFileAt(index).length;
}

}  // extern "C"
