#include "d88_words.h"

#include "d88_image.h"
#include "language.h"

const char* MediaName(int mediaType) {
  switch (mediaType) {
    case 0x00:
      return "2D";
    case 0x10:
      return "2DD";
    case 0x20:
      return "2HD";
    case 0x30:
      return "1D";
    case 0x40:
      return "1DD";
    default:
      return nullptr;
  }
}

bool IsSingleDensity(int density) {
  return (density & D88Image::kSingleDensity) != 0;
}

const char* DensityName(int density) {
  return IsSingleDensity(density) ? "single" : "double";
}

const char* StatusName(int status) {
  switch (status) {
    case 0x00:
      return "normal";
    case 0xA0:
      return N_("ID CRC error");
    case 0xB0:
      return N_("data CRC error");
    case 0xE0:
      return N_("no address mark");
    case 0xF0:
      return N_("no data mark");
    default:
      return nullptr;
  }
}
