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
  if (y < 0) y = 0;
  if (y > height) y = height;
  // Heights beyond any screen are scaled down to 32767 rows, so that y^2 and height^2
  // fit in 30 bits and (to - from) * y^2 in 38: a double holds both exactly, and its
  // quotient is never closer than 2^-30 to an integer it is not, so truncating it
  // gives the integer division's result (a 64-bit integer division would pull the
  // compiler's runtime routines into the stub).
  while (height > 32767) {
    height >>= 1;
    y >>= 1;
  }
  const double squares = double(y * y), whole = double(height * height);
  return uint32_t(from + int32_t(double(to - from) * squares / whole)) & 0xFF;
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
