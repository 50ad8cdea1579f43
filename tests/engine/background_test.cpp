// Background painting into an off-screen 32-bit bitmap, read back pixel by pixel.
#include <windows.h>

#include <gtest/gtest.h>

#include "canvas.h"

#include <set>
#include <vector>

#include "base/engine_state.h"
#include "format/bytes.h"
#include "package_image.h"
#include "startup/engine_main.h"
#include "wizard/background.h"
#include "wizard/background_math.h"

namespace {

// The tests pass flags 0x2 for a solid fill and 0x2|0x4 for a gradient. The top colour's r, g, b
// go to bytes 4 to 6 and the bottom's to bytes 8 to 10.
image::Bytes Record(uint32_t flags, Rgb top, Rgb bottom) {
  image::Bytes r = image::SetupRecord(flags);
  r[4] = top.r, r[5] = top.g, r[6] = top.b;
  r[8] = bottom.r, r[9] = bottom.g, r[10] = bottom.b;
  return r;
}

TEST(Background, SolidColourFillsThePaintRectangle) {
  Canvas c(64, 48);
  image::Bytes record = Record(0x2, {10, 20, 30}, {200, 200, 200});
  RECT client{0, 0, 64, 48};
  FillBackground(c.dc, record.data(), client, client);
  // A 9 by 7 step grid samples all of the 64 x 48 canvas without reading every pixel.
  for (int y = 0; y < 48; y += 7)
    for (int x = 0; x < 64; x += 9) EXPECT_EQ(c.At(x, y), RGB(10, 20, 30));
}

TEST(Background, GradientBandsUseTheirOwnSamples) {
  Canvas c(32, 64);
  Rgb top{0, 0, 0}, bottom{0, 0, 255};
  image::Bytes record = Record(0x2 | 0x4, top, bottom);
  RECT client{0, 0, 32, 64};
  FillBackground(c.dc, record.data(), client, client);
  for (int band = 0; band < 64; band += 8) {
    std::set<uint32_t> samples;
    // For the band at row 8, the samples are taken at positions 8, 16, … 64. std::min holds later
    // positions at 64, the bottom.
    for (int k = 0; k < 8; ++k) samples.insert(GradientColour(top, bottom, std::min(band + 8 * k, 64), 64));
    for (int y = band; y < band + 8; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_TRUE(samples.count(c.At(x, y))) << x << "," << y;
  }
  // Equal colours give one flat colour.
  image::Bytes flat = Record(0x2 | 0x4, {9, 99, 199}, {9, 99, 199});
  // The canvas is reused; the flat fill must repaint every pixel the gradient left.
  FillBackground(c.dc, flat.data(), client, client);
  // Samples along a diagonal: x = y % 32 keeps x inside the 32-pixel width.
  for (int y = 0; y < 64; y += 5) EXPECT_EQ(c.At(y % 32, y), RGB(9, 99, 199));
}

TEST(Background, PictureIsPlacedByTheFlags) {
  // A 2 x 2 red picture (24-bit, rows padded to 4 bytes).
  image::Bytes dib(40, 0);
  // A 40-byte BITMAPINFOHEADER: size 40, width 2, height 2 (positive, so bottom-up), one plane, 24
  // bits.
  image::Set32(dib, 0, 40);
  image::Set32(dib, 4, 2);
  image::Set32(dib, 8, 2);
  dib[12] = 1;
  dib[14] = 24;
  // Two blue-green-red triples 0,0,255 (red) fill 6 bytes of each row. Two zero bytes pad the row
  // to 8.
  for (int row = 0; row < 2; ++row) dib.insert(dib.end(), {0, 0, 255, 0, 0, 255, 0, 0});
  struct Case {
    uint32_t flags;
    int x, y;
  } cases[] = {{0, 0, 0}, {0x200 | 0x2000, 14, 8}, {0x100 | 0x1000, 7, 4}};
  for (const Case& k : cases) {
    Canvas c(16, 10);
    RECT client{0, 0, 16, 10};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(c.dc, &client, white);
    DeleteObject(white);
    DrawBackgroundPicture(c.dc, dib.data(), uint32_t(dib.size()), client, k.flags);
    EXPECT_EQ(c.At(k.x, k.y), RGB(255, 0, 0)) << k.flags;
    EXPECT_EQ(c.At(k.x + 1, k.y + 1), RGB(255, 0, 0)) << k.flags;
    // A pixel 5 away, wrapped into the canvas, must stay white. For the corner case that is (3,3).
    EXPECT_EQ(c.At((k.x + 5) % 16, (k.y + 5) % 10), RGB(255, 255, 255)) << k.flags;
  }
  // A picture whose bits are cut short is not drawn at all.
  Canvas c(16, 10);
  // Dropping 4 bytes leaves 12 of the 16 bytes of pixel rows the header calls for.
  image::Bytes cut(dib.begin(), dib.end() - 4);
  RECT client{0, 0, 16, 10};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(c.dc, &client, white);
  DeleteObject(white);
  DrawBackgroundPicture(c.dc, cut.data(), uint32_t(cut.size()), client, 0);
  EXPECT_EQ(c.At(0, 0), RGB(255, 255, 255));
}

TEST(Background, ProbeAndCloseAsCancel) {
  // State is reset first, so the hash and pageResult checked below come only from this test.
  ResetEngineState();
  gEngine.run.pathHash = 0xABCD1234;
  WNDCLASSA wc{};
  wc.lpfnWndProc = BackgroundWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "FerryBackgroundTest";
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND w = CreateWindowA("FerryBackgroundTest", "", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr);
  // wParam 1 answers with the run's pathHash, and wParam 2 answers 0.
  EXPECT_EQ(SendMessageA(w, kInstanceProbeMessage, 1, 2), LRESULT(0xABCD1234));
  EXPECT_EQ(SendMessageA(w, kInstanceProbeMessage, 2, 2), 0);
  SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(gEngine.run.pageResult, 2) << "closing acts as Cancel";
  EXPECT_TRUE(IsWindow(w));
  DestroyWindow(w);
  UnregisterClassA("FerryBackgroundTest", wc.hInstance);
  MSG msg;
  // Draining the queue keeps anything posted during this test off this thread for the tests after
  // it.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Bit-field and run-length screen pictures are drawn when whole; with their bits or
// stream short they are refused before GDI sees them, and nothing is drawn.
TEST(Background, BitFieldAndRunLengthPicturesAreDrawnOnlyWhenWhole) {
  const image::Bytes palette = image::Words({0x00FFFFFF, 0x00FF0000});  // white, red (RGBQUAD: blue first)
  // 2 x 2 red pictures. Bit fields: 8-8-8 at 32 bits, 5-6-5 at 16 bits (rows of 4 bytes).
  const image::Bytes red32 = image::Words({0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000});
  // 0xF800 stored low byte first is the red mask's full value. Two 2-byte pixels make a 4-byte row
  // that needs no padding.
  const image::Bytes red16 = {0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8};
  // Run-length streams: a run of two red pixels per row, a line end, the end.
  const image::Bytes rle8 = {2, 1, 0, 0, 2, 1, 0, 0, 0, 1};
  // 0x11 holds index 1 in both nibbles, so the run of two gives two red pixels.
  const image::Bytes rle4 = {2, 0x11, 0, 0, 2, 0x11, 0, 0, 0, 1};
  auto cut = [](image::Bytes b, size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  struct Case {
    const char* name;
    image::Bytes whole, shortBits;
  } cases[] = {
      {"32-bit bit fields",
       image::Dib(image::DibHeaderOf(2, 2, 32, 3, 0, 0), image::Words({0xFF0000, 0xFF00, 0xFF}), red32),
       image::Dib(image::DibHeaderOf(2, 2, 32, 3, 0, 0), image::Words({0xFF0000, 0xFF00, 0xFF}), cut(red32, 1))},
      {"16-bit bit fields",
       image::Dib(image::DibHeaderOf(2, 2, 16, 3, 0, 0), image::Words({0xF800, 0x07E0, 0x001F}), red16),
       image::Dib(image::DibHeaderOf(2, 2, 16, 3, 0, 0), image::Words({0xF800, 0x07E0, 0x001F}), cut(red16, 2))},
      // Short: the stream stops before its end code, though biSizeImage says it is all there.
      {"RLE8", image::Dib(image::DibHeaderOf(2, 2, 8, 1, 10, 2), palette, rle8),
       image::Dib(image::DibHeaderOf(2, 2, 8, 1, 10, 2), palette, cut(rle8, 2))},
      {"RLE8 whose stream size is short", image::Dib(image::DibHeaderOf(2, 2, 8, 1, 10, 2), palette, rle8),
       image::Dib(image::DibHeaderOf(2, 2, 8, 1, 8, 2), palette, rle8)},
      {"RLE4", image::Dib(image::DibHeaderOf(2, 2, 4, 2, 10, 2), palette, rle4),
       image::Dib(image::DibHeaderOf(2, 2, 4, 2, 10, 2), palette, cut(rle4, 3))},
  };
  // With flags 0, each whole picture must paint red at (0,0) and (1,1) and leave (2,2) white. Each
  // refused one must leave the white canvas as it was.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RECT client{0, 0, 8, 6};
    Canvas whole(8, 6, RGB(255, 255, 255));
    DrawBackgroundPicture(whole.dc, k.whole.data(), uint32_t(k.whole.size()), client, 0);
    EXPECT_EQ(whole.At(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(whole.At(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(whole.At(2, 2), RGB(255, 255, 255));
    Canvas refused(8, 6, RGB(255, 255, 255));
    DrawBackgroundPicture(refused.dc, k.shortBits.data(), uint32_t(k.shortBits.size()), client, 0);
    EXPECT_EQ(refused.At(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(refused.At(1, 1), RGB(255, 255, 255));
  }
}

}  // namespace
