// melsep: cuts the driver and the music records out of a D88 disk image.
#include "arguments.h"
#include "cli/entry.h"
#include "console.h"

int main(int argc, char** argv) {
  BufferStandardOutput();
  UseUtf8Arguments(&argc, &argv);
  return RunExtraction(argc, argv);
}
