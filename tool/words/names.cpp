#include "words/names.h"

#include <algorithm>
#include <iterator>

namespace {

struct CaseFold {
  std::uint32_t from;
  std::uint32_t to;
};

// Code points from `first` to `last` a terminal gives `columns` columns;
// every other, one.
struct ColumnRun {
  std::uint32_t first;
  std::uint32_t last;
  int columns;
};

#include "unicode_tables.inc"

std::size_t EncodeUtf8(std::uint32_t point, char* out) {
  const auto byte = [](std::uint32_t value) {
    return static_cast<char>(value);
  };
  if (point < 0x80) {
    out[0] = byte(point);
    return 1;
  }
  if (point < 0x800) {
    out[0] = byte(0xC0U | (point >> 6U));
    out[1] = byte(0x80U | (point & 0x3FU));
    return 2;
  }
  if (point < 0x10000) {
    out[0] = byte(0xE0U | (point >> 12U));
    out[1] = byte(0x80U | ((point >> 6U) & 0x3FU));
    out[2] = byte(0x80U | (point & 0x3FU));
    return 3;
  }
  out[0] = byte(0xF0U | (point >> 18U));
  out[1] = byte(0x80U | ((point >> 12U) & 0x3FU));
  out[2] = byte(0x80U | ((point >> 6U) & 0x3FU));
  out[3] = byte(0x80U | (point & 0x3FU));
  return 4;
}

}  // namespace

std::size_t DecodeUtf8(const unsigned char* p, std::uint32_t* point) {
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t least = 0;
  if (p[0] < 0x80) {
    *point = p[0];
    return p[0] != 0 ? 1 : 0;
  }
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    length = 2;
    value = p[0] & 0x1FU;
    least = 0x80;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    length = 3;
    value = p[0] & 0x0FU;
    least = 0x800;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    length = 4;
    value = p[0] & 0x07U;
    least = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0U) != 0x80U) {
      return 0;
    }
    value = value << 6U | (p[i] & 0x3FU);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (value < least || value > 0x10FFFF || surrogate) {
    return 0;
  }
  *point = value;
  return length;
}

std::uint32_t FoldCase(std::uint32_t point) {
  if (point >= 'A' && point <= 'Z') {
    return point + 32;
  }
  if (point < 0x80) {
    return point;
  }
  const auto* const end = std::end(kCaseFolds);
  const auto* const found =
      std::lower_bound(std::begin(kCaseFolds), end, point,
                       [](const CaseFold& fold, std::uint32_t value) {
                         return fold.from < value;
                       });
  return found != end && found->from == point ? found->to : point;
}

int TerminalColumns(std::uint32_t point) {
  if (point < 0x80) {
    return 1;
  }
  const auto* const end = std::end(kColumnRuns);
  const auto* const found =
      std::lower_bound(std::begin(kColumnRuns), end, point,
                       [](const ColumnRun& run, std::uint32_t value) {
                         return run.last < value;
                       });
  return found != end && found->first <= point ? found->columns : 1;
}

std::size_t FoldName(const char* text, std::size_t length, char* out) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t used = 0;
  for (std::size_t at = 0; at < length;) {
    std::uint32_t point = 0;
    const std::size_t step = DecodeUtf8(bytes + at, &point);
    // Past `length` is no part of the name.
    if (step == 0 || at + step > length) {
      out[used++] = text[at++];
      continue;
    }
    used += EncodeUtf8(FoldCase(point), out + used);
    at += step;
  }
  out[used] = '\0';
  return used;
}

bool SameWordAnyCase(const char* name, const char* word, std::size_t count) {
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (upper(name[i]) != upper(word[i])) {
      return false;
    }
  }
  return true;
}
