#ifndef MELSEP_TOOL_PROGRESS_H
#define MELSEP_TOOL_PROGRESS_H

// A batch's progress bar: one line on the terminal of standard error,
// redrawn in place at most ten times a second: done/total, a bar, the time
// left once it can be told, and the image being cut.

// From now on, with `columns` the terminal's width (0: no terminal, and
// no bar), for `total` images.
void StartProgress(int columns, int total);
// `done` images are behind, and `current` is next.
void ShowProgress(int done, const char* current);
// Takes the bar off its line, for a message to take it; the next
// ShowProgress draws it again.
void ClearProgress();
// Takes the bar away for good.
void EndProgress();

#endif  // MELSEP_TOOL_PROGRESS_H
