// melsep: cuts the driver and the music records out of a D88 disk image.
#include "extraction.h"

int main(int argc, char** argv) { return RunExtraction(argc, argv); }
