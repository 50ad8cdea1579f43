// The arithmetic of the background window: the quadratic gradient, its dithered
// 8 x 8 bands, and where an unscaled picture goes. Portable, so it is tested natively.
#pragma once

#include <cstdint>

struct Rgb {
  uint8_t r, g, b;
};

// The colour of row y of a gradient from top to bottom over a client height of
// height rows: each channel top + (bottom - top) * y^2 / height^2, truncated toward
// zero. A client of no height shows the top colour; a row outside 0..height takes the
// colour of the nearer edge. Returned as a COLORREF
// (red | green << 8 | blue << 16).
uint32_t GradientColour(Rgb top, Rgb bottom, int32_t y, int32_t height);

// The 8 x 8 pattern of the band that starts at row y0: eight samples of the gradient,
// 8 rows apart (the last ones held at the bottom row), spread by the dither matrix.
// out receives 64 pixels in DIB order (bottom row first) as blue, green, red bytes.
void DitherBand(Rgb top, Rgb bottom, int32_t y0, int32_t height, uint8_t out[192]);

// The 8 x 8 dither matrix, row by row; each value picks one of the band's samples.
extern const uint8_t kDitherMatrix[64];

// Where a picture of w x h goes in the client rectangle (left, top, right, bottom)
// when it is neither stretched nor tiled: left or top by default, centred or at the
// right/bottom edge as the setup flags say (right and bottom win over centring).
void PicturePosition(uint32_t setupFlags, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t w,
                     int32_t h, int32_t* x, int32_t* y);
