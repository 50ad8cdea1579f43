#include "wizard/background_math.h"

#include "format/setup_record.h"

const uint8_t kDitherMatrix[64] = {
    0, 3, 1, 4, 2, 5, 3, 6,  //
    7, 4, 6, 3, 5, 2, 4, 1,  //
    2, 5, 3, 6, 4, 7, 5, 0,  //
    1, 6, 0, 5, 7, 4, 6, 3,  //
    4, 7, 5, 0, 6, 1, 7, 2,  //
    3, 0, 2, 7, 1, 6, 0, 5,  //
    6, 1, 7, 2, 0, 3, 1, 4,  //
    5, 2, 4, 1, 3, 0, 2, 7,
};

namespace {

uint32_t Channel(int32_t from, int32_t to, int32_t y, int32_t height) {
  if (height <= 0) return uint32_t(from) & 0xFF;
  int64_t v = from + int64_t(to - from) * y * y / (int64_t(height) * height);
  return uint32_t(v) & 0xFF;
}

}  // namespace

uint32_t GradientColour(Rgb top, Rgb bottom, int32_t y, int32_t height) {
  return Channel(top.r, bottom.r, y, height) | (Channel(top.g, bottom.g, y, height) << 8) |
         (Channel(top.b, bottom.b, y, height) << 16);
}

void DitherBand(Rgb top, Rgb bottom, int32_t y0, int32_t height, uint8_t out[192]) {
  uint32_t samples[8];
  for (int k = 0; k < 8; ++k) {
    int32_t y = y0 + 8 * k;
    samples[k] = GradientColour(top, bottom, y < height ? y : height, height);
  }
  for (int i = 0; i < 64; ++i) {
    uint32_t c = samples[kDitherMatrix[i]];
    out[3 * i] = uint8_t(c >> 16);     // blue
    out[3 * i + 1] = uint8_t(c >> 8);  // green
    out[3 * i + 2] = uint8_t(c);       // red
  }
}

void PicturePosition(uint32_t flags, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t w, int32_t h,
                     int32_t* x, int32_t* y) {
  namespace S = fmt::setup;
  *x = left;
  if (flags & S::kImageRightAligned)
    *x = right - w;
  else if (flags & S::kImageCentredHorizontally)
    *x = (right - w - left) / 2;
  *y = top;
  if (flags & S::kImageBottomAligned)
    *y = bottom - h;
  else if (flags & S::kImageCentredVertically)
    *y = (bottom - top - h) / 2;
}
