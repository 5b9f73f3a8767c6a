// melsep: cuts the driver and the music records out of a D88 disk image.
#include "arguments.h"
#include "extraction.h"

int main(int argc, char** argv) {
  UseUtf8Arguments(&argc, &argv);
  return RunExtraction(argc, argv);
}
