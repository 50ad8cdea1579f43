#include <gtest/gtest.h>

#include "wizard/background_math.h"

namespace {

uint8_t R(uint32_t c) { return uint8_t(c); }
uint8_t G(uint32_t c) { return uint8_t(c >> 8); }
uint8_t B(uint32_t c) { return uint8_t(c >> 16); }

TEST(Gradient, QuadraticFromTopToBottom) {
  Rgb top{0, 100, 200}, bottom{255, 0, 100};
  struct Case {
    int32_t y, h;
    uint8_t r, g, b;
  } cases[] = {
      {0, 600, 0, 100, 200},
      {600, 600, 255, 0, 100},
      // y^2/h^2 = 1/4 at half height: slow at the top.
      {300, 600, 63, 75, 175},
      // 255 * 100/360000 * ... : 255*10000/360000 = 7.08 -> 7; -100 * 10000/360000 = -2.7 -> -2
      {100, 600, 7, 98, 198},
      // No height: the top colour.
      {5, 0, 0, 100, 200},
  };
  for (const Case& c : cases) {
    uint32_t colour = GradientColour(top, bottom, c.y, c.h);
    EXPECT_EQ(R(colour), c.r) << c.y;
    EXPECT_EQ(G(colour), c.g) << c.y;
    EXPECT_EQ(B(colour), c.b) << c.y;
  }
  // Rows outside the client take the nearer edge's colour.
  EXPECT_EQ(GradientColour(top, bottom, -5, 600), GradientColour(top, bottom, 0, 600));
  EXPECT_EQ(GradientColour(top, bottom, 900, 600), GradientColour(top, bottom, 600, 600));
  // Every row of a tall client is the exact integer formula.
  for (int32_t y = 0; y <= 32767; y += 13) {
    const int64_t h = 32767;
    const uint32_t r = uint32_t(0 + 255 * int64_t(y) * y / (h * h)) & 0xFF;
    const uint32_t g = uint32_t(100 - 100 * int64_t(y) * y / (h * h)) & 0xFF;
    ASSERT_EQ(GradientColour(top, bottom, y, 32767) & 0xFFFF, r | g << 8) << y;
  }
  // Equal colours: one flat colour on every row.
  for (int32_t y = 0; y <= 768; y += 37) EXPECT_EQ(GradientColour(top, top, y, 768), 0xC86400u) << y;
}

TEST(Gradient, DitheredBandSpreadsItsEightSamples) {
  Rgb top{0, 0, 0}, bottom{0, 0, 255};
  uint8_t band[192];
  DitherBand(top, bottom, 0, 64, band);
  // Pixel i takes sample kDitherMatrix[i]: sample k is row 8k, blue = 255 * (8k)^2/64^2.
  for (int i = 0; i < 64; ++i) {
    int k = kDitherMatrix[i];
    EXPECT_EQ(band[3 * i], uint8_t(255 * (8 * k) * (8 * k) / (64 * 64))) << i;
    EXPECT_EQ(band[3 * i + 1], 0) << i;
    EXPECT_EQ(band[3 * i + 2], 0) << i;
  }
  // Near the bottom the samples stop at the last row.
  DitherBand(top, bottom, 60, 64, band);
  for (int i = 0; i < 64; ++i)
    if (kDitherMatrix[i] >= 1) EXPECT_EQ(band[3 * i], 255) << i;
}

TEST(Picture, PlacementByFlags) {
  struct Case {
    uint32_t flags;
    int32_t x, y;
  } cases[] = {
      {0, 0, 0},
      {0x100, 412, 0},    // centred horizontally: (1024 - 200) / 2
      {0x200, 824, 0},    // right
      {0x300, 824, 0},    // right wins over centred
      {0x1000, 0, 334},   // centred vertically: (768 - 100) / 2
      {0x2000, 0, 668},   // bottom
      {0x3300, 824, 668},
  };
  for (const Case& c : cases) {
    int32_t x, y;
    PicturePosition(c.flags, 0, 0, 1024, 768, 200, 100, &x, &y);
    EXPECT_EQ(x, c.x) << std::hex << c.flags;
    EXPECT_EQ(y, c.y) << std::hex << c.flags;
  }
  // A picture larger than the screen keeps its placement (and is clipped).
  int32_t x, y;
  PicturePosition(0x2200, 0, 0, 800, 600, 1000, 700, &x, &y);
  EXPECT_EQ(x, -200);
  EXPECT_EQ(y, -100);
}

}  // namespace
