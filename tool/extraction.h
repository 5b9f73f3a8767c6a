#ifndef MELSEP_TOOL_EXTRACTION_H
#define MELSEP_TOOL_EXTRACTION_H

#include "plan.h"

// One whole run of melsep: reads the command line and the image, plans the
// files, then writes or lists them. Returns the exit status, 0 or 1.
int RunExtraction(int argc, char** argv);

// Reads `run` into the work buffer and plans the file `name` of its bytes,
// set aside where later runs cannot overwrite them.
bool CutFile(const char* name, const SectorRun& run);

#endif  // MELSEP_TOOL_EXTRACTION_H
