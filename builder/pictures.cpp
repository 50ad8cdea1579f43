/*
 * Draws ferry's own wizard pictures and turns project .bmp files into the forms the engine loads.
 * The drawing goes through Dib24, which asks a colour function for every pixel; Coverage gives 4 ×
 * 4 supersampled edges, and Mix and Pack blend in floating-point RGB. The BMP readers first strip
 * the file header with PackedDib, closing any gap before the pixels, then run the engine's own
 * checks and keep exactly the bytes those checks describe; ScreenImageFromBmp puts a fresh file
 * header back on.
 */
#include "builder/pictures.h"

#include <algorithm>
#include <cmath>

#include "format/background.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/dib.h"

namespace ferry {

namespace {

constexpr uint32_t kSystem = 0xFFFFFFFF;  // a COLORREF that stands for the system's colour

// 24-bit bottom-up packed DIB from a colour function (0x00RRGGBB).
template <class F>
Bytes Dib24(int w, int h, F colour) {
  Bytes d(fmt::dib::kHeaderSize, 0);
  // Rows are padded to 4 bytes: width 5 takes 15 bytes, padded to 16.
  int stride = (w * 3 + 3) & ~3;
  fmt::dib::EncodeHeader(d.data(), {w, h, 24, uint32_t(stride * h), 2835});  // 2835 per metre: 72 dpi
  // Bottom row first, as a bottom-up DIB stores them; the colour function still takes top-down y.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      uint32_t c = colour(x, y);
      // 0x00RRGGBB is stored low byte first, giving blue, green, red.
      d.push_back(uint8_t(c));
      d.push_back(uint8_t(c >> 8));
      d.push_back(uint8_t(c >> 16));
    }
    d.resize(d.size() + size_t(stride - 3 * w), 0);
  }
  return d;
}

struct Rgb {
  double r, g, b;
};
// Linear blend: t = 0 gives a, t = 1 gives b.
Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
uint32_t Pack(Rgb c) {
  // Each channel is rounded and clamped, so 255.6 becomes 255 and -0.4 becomes 0.
  auto q = [](double v) { return uint32_t(std::clamp(std::lround(v), 0L, 255L)); };
  return (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
}
// A COLORREF holds red in its low byte, the reverse of Pack's order, so the channels are swapped
// here.
Rgb FromColourRef(uint32_t c) { return {double(c & 0xFF), double((c >> 8) & 0xFF), double((c >> 16) & 0xFF)}; }

// Fraction of the pixel (x, y) inside a shape, from 4 x 4 samples.
template <class Inside>
double Coverage(int x, int y, Inside inside) {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) n += inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4) ? 1 : 0;
  return n / 16.0;
}

}  // namespace

Bytes DrawHeaderPicture(int size, uint32_t background) {
  // The system colour stands in as light grey 240, 240, 240.
  Rgb back = background == kSystem ? Rgb{240, 240, 240} : FromColourRef(background);
  const Rgb top{59, 130, 246}, bottom{29, 78, 216}, white{255, 255, 255};
  // Shapes are laid out on a 48-unit grid scaled to size: a square from 4 to 44 with corner radius
  // 10 and a white glyph inside it.
  const double s = size / 48.0;
  auto inSquare = [s](double x, double y) {
    const double lo = 4 * s, hi = 44 * s, rad = 10 * s;
    if (x < lo || x > hi || y < lo || y > hi) return false;
    // The point is clamped into the square shrunk by the radius; along the straight edges that is
    // the point itself, and at the corners only points within the radius of the clamped point
    // count.
    double cx = std::clamp(x, lo + rad, hi - rad), cy = std::clamp(y, lo + rad, hi - rad);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
  };
  auto inGlyph = [s](double x, double y) {
    x /= s, y /= s;
    if (x >= 21 && x <= 27 && y >= 11 && y <= 24) return true;               // shaft
    // A triangle narrowing from half-width 11 at y = 22 to a point at y = 33.
    if (y >= 22 && y <= 33 && std::fabs(x - 24) <= (33 - y)) return true;     // arrow head
    if (y >= 35 && y <= 38 && x >= 13 && x <= 35) return true;                // tray
    return false;
  };
  return Dib24(size, size, [&](int x, int y) {
    double sq = Coverage(x, y, inSquare);
    Rgb fill = Mix(top, bottom, double(y) / size);
    Rgb c = Mix(back, fill, sq);
    // The glyph's coverage is multiplied by the square's, so it never shows outside the rounded
    // square.
    double g = Coverage(x, y, inGlyph) * sq;
    return Pack(Mix(c, white, g));
  });
}

Bytes DrawSidePicture(int width, int height) {
  const Rgb top{30, 58, 138}, bottom{14, 116, 144}, white{255, 255, 255};
  struct Circle {
    double x, y, r, alpha;
  };
  // Placed and sized relative to the picture, so each circle can run partly outside it; the alpha
  // values keep them faint.
  const Circle circles[] = {
      {width * 0.95, height * 0.18, width * 0.55, 0.10},
      {width * 0.10, height * 0.78, width * 0.70, 0.08},
      {width * 0.75, height * 0.97, width * 0.35, 0.12},
  };
  return Dib24(width, height, [&](int x, int y) {
    double t = double(y) / std::max(1, height - 1);
    // t * t * (3 - 2t) eases the gradient so it changes slowly near the top and bottom; max(1,
    // ...) keeps a one-row picture from dividing by zero.
    Rgb c = Mix(top, bottom, t * t * (3 - 2 * t));
    for (const Circle& k : circles) {
      double cov = Coverage(x, y, [&k](double px, double py) {
        return (px - k.x) * (px - k.x) + (py - k.y) * (py - k.y) <= k.r * k.r;
      });
      c = Mix(c, white, cov * k.alpha);
    }
    return Pack(c);
  });
}

namespace {

constexpr size_t kBmpFileHeaderSize = fmt::dib::kFileHeaderSize;

// The packed DIB of a .bmp file, its pixels moved up to the end of its colour table
// when the file header places them later. A header the engine cannot take is left
// as it is, for the picture check to name.
Bytes PackedDib(const Bytes& file) {
  Bytes dib(file.begin() + kBmpFileHeaderSize, file.end());
  // A header whose size field is not kHeaderSize is returned untouched, for the picture check to
  // report.
  if (dib.size() < fmt::dib::kHeaderSize || fmt::LoadU32(dib.data()) != fmt::dib::kHeaderSize) return dib;
  const uint16_t bits = fmt::LoadU16(dib.data() + fmt::dib::kBitCount);
  const uint32_t used = fmt::LoadU32(dib.data() + fmt::dib::kClrUsed);
  // ClrUsed gives the colour count; when it is 0, 8 bits or fewer imply 2^bits colours (256 for 8
  // bits, 1024 table bytes) and deeper pictures have no table.
  const uint64_t colours = used != 0 ? used : (bits <= 8 ? 1u << bits : 0);
  const bool masks = fmt::LoadU32(dib.data() + fmt::dib::kCompression) == fmt::background::kBitFields;
  const uint64_t tableEnd = fmt::dib::kHeaderSize + (masks ? 4 * fmt::background::kMaskCount : 0) + 4 * colours;
  const uint64_t pixels = fmt::LoadU32(file.data() + fmt::dib::kFilePixelOffset);
  // A gap is removed only when the pixel offset lies past the table's end and inside the file: 30
  // bytes between the two are erased, and pixels right at the end need nothing.
  if (pixels <= kBmpFileHeaderSize + tableEnd || pixels >= file.size()) return dib;
  dib.erase(dib.begin() + long(tableEnd), dib.begin() + long(pixels - kBmpFileHeaderSize));
  return dib;
}

bool IsBmp(const Bytes& file) { return fmt::dib::IsBmpFile({file.data(), file.size()}); }

}  // namespace

Bytes PictureFromBmp(const Bytes& file, std::string* error) {
  error->clear();
  // Both headers must be present before PackedDib reads their fields.
  if (!IsBmp(file) || file.size() < kBmpFileHeaderSize + fmt::dib::kHeaderSize) {
    *error = "is not a BMP file (it does not start with \"BM\")";
    return {};
  }
  Bytes dib = PackedDib(file);
  fmt::PictureView v;
  if (const char* fault = fmt::CheckPicture({dib.data(), dib.size()}, &v)) {
    *error = std::string("cannot be shown: ") + fault +
             " (save it as an uncompressed Windows BMP with a 40-byte header, 1 to 32 bits per pixel)";
    return {};
  }
  // Keep just the header, the colour table and the rows.
  size_t stride = ((size_t(v.width) * v.bitCount + 31) / 32) * 4;
  dib.resize(size_t(v.bits - v.dib) + stride * size_t(v.height));
  return dib;
}

Bytes ScreenImageFromBmp(const Bytes& file, std::string* error) {
  error->clear();
  if (!IsBmp(file)) {
    *error = "is not a BMP file (it does not start with \"BM\")";
    return {};
  }
  const Bytes dib = PackedDib(file);
  fmt::ScreenDibView v;
  if (const char* fault = fmt::CheckScreenDib({dib.data(), dib.size()}, &v)) {
    *error = std::string("cannot be shown as a screen background: ") + fault +
             " (save it as an uncompressed 24-bit Windows BMP with the usual 40-byte header, or as a PNG)";
    return {};
  }
  // A fresh file header in front of the header, masks, colour table and pixels.
  const size_t pixelsAt = size_t(v.bits - v.dib);
  Bytes out(kBmpFileHeaderSize, 0);
  out.insert(out.end(), dib.begin(), dib.begin() + long(pixelsAt + v.bitsSize));
  // The file header gets the total size and the pixel offset counted from the start of the file,
  // including the new header itself.
  fmt::dib::EncodeFileHeader(out.data(), uint32_t(out.size()), uint32_t(kBmpFileHeaderSize + pixelsAt));
  return out;
}

}  // namespace ferry
