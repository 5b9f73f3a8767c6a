#include "words/progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "language.h"
#include "words/escape.h"
#include "words/names.h"
#include "words/say.h"

namespace {

// A line wider than the terminal would wrap, and \r would then redraw only
// its last row.
constexpr int kMaxColumns = 400;

// The character at `p` (valid UTF-8, as Escape leaves it): its length in
// bytes, and its columns in `*columns`, as the locale's encoding shows it.
std::size_t Character(const unsigned char* p, int* columns) {
  std::uint32_t point = 0;
  const std::size_t decoded = DecodeUtf8(p, &point);
  const std::size_t length = decoded > 0 ? decoded : 1;
  *columns =
      point < 0x80 || ShownAsItself(reinterpret_cast<const char*>(p), length)
          ? TerminalColumns(point)
          : 4 * static_cast<int>(length);
  return length;
}

int WidthOf(const char* text) {
  int width = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    int columns = 0;
    p += Character(p, &columns);
    width += columns;
  }
  return width;
}

// The end of `text` that fits in `room` columns, "..." before it where the
// rest had to go: a file's own name is at the end of its path. Returns the
// columns used.
int PutTail(const char* text, int room, char* out, std::size_t capacity) {
  int width = WidthOf(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const bool cut = width > room;
  if (cut) {
    if (room < 4) {
      out[0] = '\0';
      return 0;
    }
    while (*p != 0 && width > room - 3) {
      int columns = 0;
      p += Character(p, &columns);
      width -= columns;
    }
  }
  std::snprintf(out, capacity, "%s%s", cut ? "..." : "",
                reinterpret_cast<const char*>(p));
  return width + (cut ? 3 : 0);
}

}  // namespace

void ProgressBar::Draw() {
  const int resized = follow != nullptr ? follow() : 0;
  columns = resized > 0 ? resized : columns;
  const int room = std::min(columns, kMaxColumns) - 1;
  char line[4 * kMaxColumns + 16];
  char left[96] = "";
  const Words say{true};
  const long long elapsed = now() - start;
  if (done > 0 && done < total) {
    // The images left at the pace so far, to the nearest second.
    const long long behind = done;
    const auto seconds = static_cast<long>(
        (elapsed * (total - behind) + behind * 500) / (behind * 1000));
    if (seconds >= 3600) {
      std::snprintf(left, sizeof left, say(" %ld:%02ld:%02ld left"),
                    seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else {
      std::snprintf(left, sizeof left, say(" %ld:%02ld left"), seconds / 60,
                    seconds % 60);
    }
  }
  const int width = std::clamp(room / 4, 5, 30);
  const int filled =
      total > 0 ? static_cast<int>(static_cast<long long>(width) * done / total)
                : width;
  char blocks[32];
  for (int i = 0; i < width; ++i) {
    blocks[i] = i < filled ? '#' : '.';
  }
  blocks[width] = '\0';
  int used = std::snprintf(line + 1, sizeof line - 1, "%d/%d [%s]%s", done,
                           total, blocks, left);
  line[0] = '\r';
  // The time left may be in wide characters: what does not fit goes.
  int shownColumns = WidthOf(line + 1);
  if (shownColumns > room) {
    used = std::snprintf(line + 1, sizeof line - 1, "%d/%d [%s]", done, total,
                         blocks);
    used = std::min(used, room);
    line[used + 1] = '\0';
    shownColumns = used;
  }
  if (current != nullptr && room - shownColumns > 1) {
    char escaped[4096];
    Escape(current, false, escaped, sizeof escaped);
    const auto at = static_cast<std::size_t>(used) + 1;
    line[at] = ' ';
    shownColumns += 1 + PutTail(escaped, room - shownColumns - 1, line + at + 1,
                                sizeof line - at - 1);
  }
  std::size_t length = std::strlen(line);
  // Spaces over what a longer line before left.
  for (; shownColumns < room && length + 1 < sizeof line; ++shownColumns) {
    line[length++] = ' ';
  }
  WriteShown(stderr, line, length);
  std::fflush(stderr);
  drawn = true;
  last = now();
}

void ProgressBar::Start(int width, int images, Clock timer, Width resized) {
  *this = ProgressBar{};
  columns = width;
  total = images;
  now = timer;
  follow = resized;
  start = now();
}

void ProgressBar::Show(int behind, const char* next) {
  done = behind;
  current = next;
  if (columns <= 0) {
    return;
  }
  if (!drawn || done == total || now() - last >= 100) {
    Draw();
  }
}

void ProgressBar::Clear() {
  if (!drawn) {
    return;
  }
  char line[kMaxColumns + 2];
  const int room = std::min(columns, kMaxColumns) - 1;
  line[0] = '\r';
  std::memset(line + 1, ' ', static_cast<std::size_t>(room));
  line[room + 1] = '\r';
  std::fwrite(line, 1, static_cast<std::size_t>(room) + 2, stderr);
  drawn = false;
}

void ProgressBar::End() {
  Clear();
  columns = 0;
}
