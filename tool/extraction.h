#ifndef MELSEP_TOOL_EXTRACTION_H
#define MELSEP_TOOL_EXTRACTION_H

// One whole run of melsep: checks the command line, opens the image, cuts
// DRIVER and the music records into the current directory. Returns the
// exit status, 0 or 1.
int RunExtraction(int argc, char** argv);

// Reads a sector run of the image into the start of the work buffer, then
// writes `length` bytes from buffer offset `offset` to the file `name`.
// False (reported) when the file cannot be written.
bool CutFile(const char* name, int track, int c, int h, int r, int n,
             int offset, int length);

#endif  // MELSEP_TOOL_EXTRACTION_H
