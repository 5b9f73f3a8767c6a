#ifndef MELSEP_TOOL_WORDS_PROGRESS_H
#define MELSEP_TOOL_WORDS_PROGRESS_H

// A batch's progress bar: one line on the terminal of standard error,
// redrawn in place at most ten times a second: done/total, a bar, the time
// left once it can be told, and the image being cut. Plain data: a zero
// one draws nothing.
class ProgressBar {
 public:
  // Milliseconds from some fixed start, never going back.
  using Clock = long long (*)();
  // The terminal's columns as they are now; 0 where it cannot tell.
  using Width = int (*)();

  // From now on, with `width` the terminal's columns (0: no terminal, and
  // no bar), for `images` images, timed by `timer`; with `resized`, each
  // drawing asks the width again, so that the bar follows a terminal that
  // is resized.
  void Start(int width, int images, Clock timer, Width resized = nullptr);
  // `behind` images are done, and `next` is next.
  void Show(int behind, const char* next);
  // Takes the bar off its line, for a message to take it; the next Show
  // draws it again.
  void Clear();
  // Takes the bar away for good.
  void End();

 private:
  void Draw();

  int columns;  // 0: no bar
  int total;
  int done;
  const char* current;
  bool drawn;
  Clock now;
  Width follow;
  long long start;  // milliseconds
  long long last;
};

#endif  // MELSEP_TOOL_WORDS_PROGRESS_H
