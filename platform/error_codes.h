#ifndef MELSEP_PLATFORM_ERROR_CODES_H
#define MELSEP_PLATFORM_ERROR_CODES_H

// Codes that calls return beside errno values, for what has no errno of
// its own. The tool words them (ReasonText).
constexpr int kIsInput = -1;       // the name is the input image
constexpr int kInterrupted = -2;   // a signal cut the run short
constexpr int kNoFreeName = -3;    // every temporary name tried was taken
constexpr int kTrailingDot = -4;   // Windows would drop a final space or dot
constexpr int kDeviceName = -5;    // a Windows device (CON, AUX, NUL, ...)
constexpr int kIsLink = -6;        // a link where the output makes a folder
constexpr int kNotRegular = -7;    // a device or a FIFO, where a file goes
constexpr int kChanged = -8;       // another program changed the file read
constexpr int kOwnerNotKept = -9;  // a new file cannot have the old's owner

#endif  // MELSEP_PLATFORM_ERROR_CODES_H
