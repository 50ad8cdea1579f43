// PNG pictures for the wizard: every colour type, bit depth and row filter, plain and
// interlaced, decoded to known pixels; transparency blended into 24-bit DIBs; and
// damaged files reported, never crashed on. The files are written here by a small
// encoder so each fixture shows its pixels.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "builder/errors.h"
#include "builder/png.h"
#include "test_support.h"

namespace ferry {
namespace {

using test::Hex;

// ---- A small PNG writer ----------------------------------------------------------

void AppendBig32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Length, name, data and the checksum of name and data.
Bytes Chunk(std::string_view type, const Bytes& data = {}) {
  Bytes out;
  AppendBig32(out, uint32_t(data.size()));
  Bytes named(type.begin(), type.end());
  Append(named, data);
  Append(out, named);
  AppendBig32(out, uint32_t(crc32(0, named.data(), uInt(named.size()))));
  return out;
}

Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace = 0) {
  Bytes data;
  AppendBig32(data, width);
  AppendBig32(data, height);
  Append(data, {depth, colourType, 0, 0, interlace});
  return Chunk("IHDR", data);
}

Bytes Zlib(const Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// The signature and the chunks in order.
Bytes Png(const std::vector<Bytes>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Bytes& c : chunks) Append(out, c);
  return out;
}

int Channels(uint8_t colourType) {
  switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
  }
  return 1;
}

// A picture as a PNG file holds it: samples at the file's depth, pixel by pixel, row
// by row, with an optional palette (RGB triples) and tRNS data.
struct Picture {
  uint32_t width, height;
  uint8_t depth, colourType;
  std::vector<uint32_t> samples;
  Bytes palette;
  Bytes transparency;
};

// The samples of row y from pixel x0 on, every dx-th pixel, packed to bytes: the first
// pixel in the high bits, the last byte filled out with zeros.
Bytes PackRow(const Picture& p, uint32_t y, uint32_t x0, uint32_t dx) {
  const int channels = Channels(p.colourType);
  Bytes row;
  uint32_t bits = 0, count = 0;
  for (uint32_t x = x0; x < p.width; x += dx) {
    for (int c = 0; c < channels; ++c) {
      const uint32_t v = p.samples[(size_t(y) * p.width + x) * channels + c];
      if (p.depth == 16) {
        row.push_back(uint8_t(v >> 8));
        row.push_back(uint8_t(v));
      } else if (p.depth == 8) {
        row.push_back(uint8_t(v));
      } else {
        bits = bits << p.depth | v;
        count += p.depth;
        if (count == 8) row.push_back(uint8_t(bits)), bits = 0, count = 0;
      }
    }
  }
  if (count) row.push_back(uint8_t(bits << (8 - count)));
  return row;
}

// The filter byte and each byte less its prediction from the bytes left, above and
// above-left (zero outside the row or above the first row).
Bytes FilterRow(int filter, const Bytes& row, const Bytes& prior, size_t bpp) {
  Bytes out = {uint8_t(filter)};
  for (size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = prior.empty() ? 0 : prior[i];
    const int c = i >= bpp && !prior.empty() ? prior[i - bpp] : 0;
    int predicted = 0;
    if (filter == 1) predicted = a;
    if (filter == 2) predicted = b;
    if (filter == 3) predicted = (a + b) / 2;
    if (filter == 4) {
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    out.push_back(uint8_t(row[i] - predicted));
  }
  return out;
}

constexpr int kMixedFilters = -1;  // row n uses filter n % 5

// The rows to compress: one pass, or the seven interlaced passes (x0, y0, dx, dy),
// leaving out passes without pixels.
Bytes ImageData(const Picture& p, bool interlaced, int filter) {
  static const uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static const uint32_t kOnePass[1][4] = {{0, 0, 1, 1}};
  const size_t bpp = std::max(1, Channels(p.colourType) * p.depth / 8);
  Bytes out;
  int rowNumber = 0;
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const uint32_t* q = interlaced ? kPasses[pass] : kOnePass[0];
    if (q[0] >= p.width) continue;
    Bytes prior;
    for (uint32_t y = q[1]; y < p.height; y += q[3]) {
      const Bytes row = PackRow(p, y, q[0], q[2]);
      Append(out, FilterRow(filter == kMixedFilters ? rowNumber++ % 5 : filter, row, prior, bpp));
      prior = row;
    }
  }
  return out;
}

// A whole file, with a text chunk the decoder skips and the image data spread over
// several IDAT chunks, the last one empty.
Bytes Encode(const Picture& p, bool interlaced, int filter) {
  std::vector<Bytes> chunks = {Ihdr(p.width, p.height, p.depth, p.colourType, interlaced ? 1 : 0)};
  const std::string text("Comment\0written by the test", 27);
  chunks.push_back(Chunk("tEXt", Bytes(text.begin(), text.end())));
  if (!p.palette.empty()) chunks.push_back(Chunk("PLTE", p.palette));
  if (!p.transparency.empty()) chunks.push_back(Chunk("tRNS", p.transparency));
  const Bytes data = Zlib(ImageData(p, interlaced, filter));
  for (size_t i = 0; i < data.size(); i += 5)
    chunks.push_back(Chunk("IDAT", Bytes(data.begin() + i, data.begin() + std::min(i + 5, data.size()))));
  chunks.push_back(Chunk("IDAT"));
  chunks.push_back(Chunk("IEND"));
  return Png(chunks);
}

// 0xRRGGBBAA per pixel -> RGBA bytes.
Bytes Rgba(const std::vector<uint32_t>& pixels) {
  Bytes out;
  for (uint32_t v : pixels) AppendBig32(out, v);
  return out;
}

// ---- Decoding ----------------------------------------------------------------------

struct Case {
  const char* name;
  Picture picture;
  std::vector<uint32_t> expected;  // 0xRRGGBBAA, row by row
};

std::vector<Case> Cases() {
  // A 12-colour palette, colour i = (16 i, 255 - 16 i, i).
  Bytes twelve;
  for (int i = 0; i < 12; ++i) Append(twelve, {uint8_t(16 * i), uint8_t(255 - 16 * i), uint8_t(i)});
  // 200 colours, colour i = (i, 0, 255 - i); 101 alphas, all opaque but colour 100's.
  Bytes twoHundred, alphas(101, 0xFF);
  for (int i = 0; i < 200; ++i) Append(twoHundred, {uint8_t(i), 0, uint8_t(255 - i)});
  alphas[100] = 0x33;

  return {
      {"grey 1 bit",
       {3, 3, 1, 0, {1, 0, 1, /**/ 0, 1, 1, /**/ 0, 0, 0}, {}, {}},
       {0xFFFFFFFF, 0x000000FF, 0xFFFFFFFF, 0x000000FF, 0xFFFFFFFF, 0xFFFFFFFF, 0x000000FF, 0x000000FF,
        0x000000FF}},
      {"grey 2 bits",
       {4, 2, 2, 0, {0, 1, 2, 3, /**/ 3, 2, 1, 0}, {}, {}},
       {0x000000FF, 0x555555FF, 0xAAAAAAFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xAAAAAAFF, 0x555555FF, 0x000000FF}},
      {"grey 4 bits, grey 5 transparent",
       {3, 2, 4, 0, {0, 5, 15, /**/ 15, 5, 0}, {}, Hex("00 05")},
       {0x000000FF, 0x55555500, 0xFFFFFFFF, 0xFFFFFFFF, 0x55555500, 0x000000FF}},
      {"grey 8 bits, grey 0x40 transparent",
       {2, 3, 8, 0, {0x40, 0x41, /**/ 0x80, 0x40, /**/ 0xFF, 0x00}, {}, Hex("00 40")},
       {0x40404000, 0x414141FF, 0x808080FF, 0x40404000, 0xFFFFFFFF, 0x000000FF}},
      {"grey 16 bits: high byte; transparency compares all 16 bits",
       {2, 2, 16, 0, {0x1234, 0x12FF, /**/ 0xFFFF, 0x0001}, {}, Hex("12 34")},
       {0x12121200, 0x121212FF, 0xFFFFFFFF, 0x000000FF}},
      {"RGB 8 bits, one colour transparent",
       {3, 3, 8, 2,
        {0x10, 0x20, 0x30, 0xFF, 0x00, 0x80, 0x01, 0x02, 0x03,  //
         0x80, 0x80, 0x80, 0x10, 0x20, 0x31, 0xFE, 0xFD, 0xFC,  //
         0x00, 0x00, 0x00, 0x7F, 0x40, 0xC0, 0x10, 0x20, 0x30},
        {}, Hex("00 10 00 20 00 30")},
       {0x10203000, 0xFF0080FF, 0x010203FF, 0x808080FF, 0x102031FF, 0xFEFDFCFF, 0x000000FF, 0x7F40C0FF,
        0x10203000}},
      {"RGB 16 bits, one colour transparent",
       {2, 2, 16, 2,
        {0x1111, 0x2222, 0x3333, 0x1111, 0x2222, 0x3334,  //
         0xABCD, 0x0000, 0xFFFF, 0x0102, 0x0304, 0x0506},
        {}, Hex("11 11 22 22 33 33")},
       {0x11223300, 0x112233FF, 0xAB00FFFF, 0x010305FF}},
      {"palette 1 bit",
       {3, 2, 1, 3, {0, 1, 1, /**/ 1, 0, 0}, Hex("FF 00 00  00 00 FF"), {}},
       {0xFF0000FF, 0x0000FFFF, 0x0000FFFF, 0x0000FFFF, 0xFF0000FF, 0xFF0000FF}},
      {"palette 2 bits, first two colours see-through",
       {4, 2, 2, 3, {0, 1, 2, 3, /**/ 3, 2, 1, 0}, Hex("010203 040506 070809 0A0B0C"), Hex("00 80")},
       {0x01020300, 0x04050680, 0x070809FF, 0x0A0B0CFF, 0x0A0B0CFF, 0x070809FF, 0x04050680, 0x01020300}},
      {"palette 4 bits",
       {3, 2, 4, 3, {0, 11, 5, /**/ 7, 1, 10}, twelve, {}},
       {0x00FF00FF, 0xB04F0BFF, 0x50AF05FF, 0x708F07FF, 0x10EF01FF, 0xA05F0AFF}},
      {"palette 8 bits, shorter tRNS",
       {2, 2, 8, 3, {0, 199, /**/ 100, 42}, twoHundred, alphas},
       {0x0000FFFF, 0xC70038FF, 0x64009B33, 0x2A00D5FF}},
      {"grey and alpha 8 bits",
       {2, 2, 8, 4, {0x10, 0x20, 0xFF, 0x00, /**/ 0x00, 0xFF, 0x80, 0x80}, {}, {}},
       {0x10101020, 0xFFFFFF00, 0x000000FF, 0x80808080}},
      {"grey and alpha 16 bits",
       {2, 1, 16, 4, {0xABCD, 0x1234, 0x0100, 0xFFFF}, {}, {}},
       {0xABABAB12, 0x010101FF}},
      {"RGBA 8 bits",
       {3, 3, 8, 6,
        {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78,  //
         0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x80, 0xFE, 0x7F, 0x20, 0x20, 0x20, 0x20,  //
         0xF0, 0x0F, 0xAA, 0x55, 0x33, 0x66, 0x99, 0xCC, 0x00, 0xFF, 0x00, 0xFF},
        {}, {}},
       {0x00000000, 0xFFFFFFFF, 0x12345678, 0x9ABCDEF0, 0x0180FE7F, 0x20202020, 0xF00FAA55, 0x336699CC,
        0x00FF00FF}},
      {"RGBA 16 bits",
       {2, 2, 16, 6,
        {0xFFFF, 0x0000, 0x8000, 0x7FFF, 0x0102, 0x0304, 0x0506, 0x0708,  //
         0xA0A0, 0xB0B0, 0xC0C0, 0xD0D0, 0x00FF, 0xFF00, 0x1234, 0xFFFF},
        {}, {}},
       {0xFF00807F, 0x01030507, 0xA0B0C0D0, 0x00FF12FF}},
  };
}

TEST(PngDecode, EveryColourTypeDepthAndFilter_plainAndInterlaced) {
  for (const Case& c : Cases()) {
    for (bool interlaced : {false, true}) {
      for (int filter : {0, 1, 2, 3, 4, kMixedFilters}) {
        SCOPED_TRACE(std::string(c.name) + (interlaced ? ", interlaced" : "") + ", filter " + std::to_string(filter));
        std::string error;
        const auto image = DecodePng(Encode(c.picture, interlaced, filter), &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->width, c.picture.width);
        EXPECT_EQ(image->height, c.picture.height);
        EXPECT_EQ(image->rgba, Rgba(c.expected));
      }
    }
  }
}

// Sizes that leave some of the seven passes empty or ragged, each pixel different.
TEST(PngDecode, InterlacedEqualsPlain) {
  for (auto [width, height] : {std::pair(1u, 1u), std::pair(2u, 9u), std::pair(11u, 9u), std::pair(17u, 5u)}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Picture p{width, height, 16, 6, {}, {}, {}};
    uint32_t seed = 12345;
    for (size_t i = 0; i < size_t(width) * height * 4; ++i) p.samples.push_back((seed = seed * 1103515245 + 12345) >> 16);
    const auto plain = DecodePng(Encode(p, false, kMixedFilters), nullptr);
    const auto interlaced = DecodePng(Encode(p, true, kMixedFilters), nullptr);
    ASSERT_TRUE(plain && interlaced);
    EXPECT_EQ(interlaced->rgba, plain->rgba);
    Bytes expected;
    for (uint32_t s : p.samples) expected.push_back(uint8_t(s >> 8));
    EXPECT_EQ(plain->rgba, expected);
  }
}

TEST(PngDecode, IgnoresWhatFollowsTheEnd) {
  const Picture p{1, 1, 8, 0, {0x7F}, {}, {}};
  Bytes file = Encode(p, false, 0);
  Append(file, Hex("DE AD BE EF"));
  const auto image = DecodePng(file, nullptr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, Hex("7F 7F 7F FF"));
  EXPECT_TRUE(IsPng(file));
  EXPECT_FALSE(IsPng(Hex("89 50 4E 47 0D 0A 1A")));
  EXPECT_FALSE(IsPng(Hex("42 4D 00 00 00 00 00 00 00 00")));
}

// ---- Errors -----------------------------------------------------------------------

TEST(PngErrors, DamagedFilesAreReported) {
  // A sound 2 x 2 grey picture and its parts.
  const Bytes rows = Hex("00 10 20  00 30 40");
  const Bytes ihdr = Ihdr(2, 2, 8, 0), idat = Chunk("IDAT", Zlib(rows)), iend = Chunk("IEND");
  const Bytes good = Png({ihdr, idat, iend});
  ASSERT_TRUE(DecodePng(good, nullptr));

  auto changed = [&](size_t at, uint8_t value) {
    Bytes file = good;
    file.at(at) = value;
    return file;
  };
  Bytes cutStream = Zlib(Hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18"));
  cutStream.resize(cutStream.size() / 2);
  const Bytes lengthBeyondEnd = {0, 0, 0x03, 0xE8, 'I', 'D', 'A', 'T', 1, 2, 3};  // 1000 bytes promised
  const Bytes palette = Chunk("PLTE", Hex("000000 FFFFFF"));
  Bytes huge;  // claims 16384 x 16384 pixels of 8 bytes from a few bytes of data
  AppendBig32(huge, 0);

  const struct {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"empty", {}, "is not a PNG file"},
      {"wrong signature", changed(1, 'Q'), "is not a PNG file"},
      {"a BMP", Hex("42 4D 3A 00 00 00 00 00 00 00 36 00 00 00"), "is not a PNG file"},
      {"IHDR checksum", changed(8 + 8 + 3, 3), "is damaged: the IHDR chunk's checksum does not match"},
      {"IEND checksum", changed(good.size() - 1, 0), "is damaged: the IEND chunk's checksum does not match"},
      {"no IHDR", Png({idat, iend}), "is damaged: it does not start with an IHDR chunk"},
      {"two IHDR", Png({ihdr, ihdr, idat, iend}), "is damaged: it has two IHDR chunks"},
      {"no IDAT", Png({ihdr, iend}), "is damaged: it has no image data (IDAT chunk)"},
      {"no IEND", Png({ihdr, idat}), "is damaged: it ends before the IEND chunk"},
      {"chunk longer than the file", Png({ihdr, lengthBeyondEnd}), "is damaged: it ends in the middle of the IDAT chunk"},
      {"IDAT data one byte short", Png({ihdr, Chunk("IDAT", Zlib(Hex("00 10 20  00 30"))), iend}),
       "is damaged: its image data is too short"},
      {"compressed data cut off", Png({Ihdr(4, 5, 8, 0), Chunk("IDAT", cutStream), iend}),
       "is damaged: its image data is too short"},
      {"compressed data corrupt", Png({ihdr, Chunk("IDAT", Hex("78 DA FF FF FF FF FF FF")), iend}),
       "is damaged: its compressed image data is corrupt"},
      {"huge picture, little data", Png({Ihdr(16384, 16384, 16, 6), Chunk("IDAT", Zlib(huge)), iend}),
       "is damaged: its image data is too short"},
      {"IDAT chunks apart", Png({ihdr, Chunk("IDAT", Zlib(rows)), Chunk("tEXt", Hex("41 00 42")), Chunk("IDAT"), iend}),
       "is damaged: other chunks come between parts of the image data"},
      {"unknown filter", Png({ihdr, Chunk("IDAT", Zlib(Hex("05 10 20  00 30 40"))), iend}),
       "is damaged: a row has an unknown filter (5)"},
      {"palette index beyond the palette",
       Png({Ihdr(2, 2, 8, 3), palette, Chunk("IDAT", Zlib(Hex("00 00 01  00 01 02"))), iend}),
       "is damaged: a pixel uses colour 2 of a palette with 2 colours"},
      {"palette picture without palette", Png({Ihdr(2, 2, 8, 3), idat, iend}),
       "is damaged: it has no palette (PLTE chunk)"},
      {"palette of 4 bytes", Png({Ihdr(2, 2, 8, 3), Chunk("PLTE", Hex("00 00 00 00")), idat, iend}),
       "is damaged: the palette's length is not a whole number of colours from 1 to 256"},
      {"tRNS longer than the palette", Png({Ihdr(2, 2, 8, 3), palette, Chunk("tRNS", Hex("00 00 00")), idat, iend}),
       "is damaged: the tRNS chunk has more entries than the palette"},
      {"grey tRNS of 6 bytes", Png({ihdr, Chunk("tRNS", Hex("00 00 00 00 00 00")), idat, iend}),
       "is damaged: the tRNS chunk has the wrong length"},
      {"zero width", Png({Ihdr(0, 2, 8, 0), idat, iend}), "is damaged: the picture is 0 pixels wide"},
      {"zero height", Png({Ihdr(2, 0, 8, 0), idat, iend}), "is damaged: the picture is 0 pixels high"},
      {"too wide", Png({Ihdr(16385, 1, 8, 0), idat, iend}), "is too large (more than 16384 pixels wide)"},
      {"too high", Png({Ihdr(1, 0x80000000, 8, 0), idat, iend}), "is too large (more than 16384 pixels high)"},
      {"16-bit palette", Png({Ihdr(2, 2, 16, 3), idat, iend}), "is damaged: colour type 3 cannot have 16 bits per sample"},
      {"colour type 5", Png({Ihdr(2, 2, 8, 5), idat, iend}), "is damaged: colour type 5 does not exist"},
      {"interlace method 2", Png({Ihdr(2, 2, 8, 0, 2), idat, iend}), "uses an interlace method ferry does not know"},
      {"unknown critical chunk", Png({ihdr, Chunk("ABCD", Hex("01")), idat, iend}),
       "needs something ferry cannot read (the ABCD chunk)"},
      {"chunk name not letters", Png({ihdr, Chunk("ID4T", Hex("01")), idat, iend}),
       "is damaged: a chunk has a name that is not four letters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(DecodePng(c.file, &error));
    EXPECT_EQ(error, c.error);
  }
}

// Every cut of a file with a palette, transparency and several IDAT chunks fails with
// a reason: none is read past its end.
TEST(PngErrors, EveryTruncationIsReported) {
  const Picture p{5, 3, 4, 3, {0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 1, 1, 1, 1, 1}, Hex("000000 111111 222222 333333 444444"),
                  Hex("00 80")};
  for (bool interlaced : {false, true}) {
    const Bytes file = Encode(p, interlaced, kMixedFilters);
    ASSERT_TRUE(DecodePng(file, nullptr));
    for (size_t n = 0; n < file.size(); ++n) {
      std::string error;
      EXPECT_FALSE(DecodePng(Bytes(file.begin(), file.begin() + n), &error)) << n;
      EXPECT_EQ(error.rfind("is ", 0), 0u) << n << ": " << error;
    }
  }
}

// ---- DIBs and BMP files ---------------------------------------------------------------

TEST(PngDib, BlendsOverTheBackgroundBottomUpWithPaddedRows) {
  RgbaImage image;
  image.width = 3, image.height = 2;
  image.rgba = Rgba({0xFF0000FF, 0x12345600, 0xFFFFFF80,    // top row: red, clear, half white
                     0x102030FF, 0x00000040, 0x00FF00FF});  // bottom row: opaque, quarter black, green
  const uint32_t background = 0x00FF8000;                   // red 00, green 80, blue FF
  const Bytes dib = DibFromRgba(image, background);
  EXPECT_EQ(dib, Hex("28 00 00 00  03 00 00 00  02 00 00 00  01 00  18 00"  // size, 3 x 2 bottom-up, 24 bits
                     "00 00 00 00  18 00 00 00"                            // BI_RGB, 2 rows of 12 bytes
                     "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"  // resolution, colour counts
                     // bottom row first, blue green red, padded from 9 to 12 bytes
                     "30 20 10  BF 60 00  00 FF 00  00 00 00"
                     // top row: red; the background; white half over it
                     "00 00 FF  FF 80 00  FF C0 80  00 00 00"));

  const Bytes bmp = BmpFileFromRgba(image, background);
  EXPECT_EQ(Bytes(bmp.begin(), bmp.begin() + 14), Hex("42 4D  4E 00 00 00  00 00  00 00  36 00 00 00"));
  EXPECT_EQ(Bytes(bmp.begin() + 14, bmp.end()), dib);
}

TEST(PngDib, PaletteTransparencyFromAFile) {
  const Picture p{4, 2, 2, 3, {0, 1, 2, 3, /**/ 3, 2, 1, 0}, Hex("010203 040506 070809 0A0B0C"), Hex("00 80")};
  const auto image = DecodePng(Encode(p, false, 0), nullptr);
  ASSERT_TRUE(image);
  const Bytes dib = DibFromRgba(*image, 0x00FFFFFF);
  ASSERT_EQ(dib.size(), 40u + 2 * 12);
  // Bottom row (file row 1): colour 3 opaque, colour 2 opaque, colour 1 half, colour 0 clear.
  EXPECT_EQ(Bytes(dib.begin() + 40, dib.begin() + 52), Hex("0C 0B 0A  09 08 07  82 82 81  FF FF FF"));
  EXPECT_EQ(Bytes(dib.begin() + 52, dib.end()), Hex("FF FF FF  82 82 81  09 08 07  0C 0B 0A"));
}

// A project's pictures may be PNG files: the header picture is blended over the
// header's colour, a screen background over the background colour, and stored as the
// BMP forms the engine draws.
TEST(PngProject, PicturesAndBackgroundsMayBePng) {
  test::TempDir dir;
  // 2 x 1 RGBA: opaque red, then fully clear.
  const Picture p{2, 1, 8, 6, {0xFF, 0, 0, 0xFF, 0, 0, 0, 0}, {}, {}};
  const Bytes png = Encode(p, false, 0);
  dir.Write("h.png", std::string(png.begin(), png.end()));
  dir.Write("bg.png", std::string(png.begin(), png.end()));
  Project project = test::ReadFromText(dir, R"(product = "Acme"
background-colour = "#102030"
[skin]
header-picture = "h.png"
header-colour = "#00FF00"
[[background]]
width = 1024
height = 768
image = "bg.png"
)");
  const Bytes& dib = project.skin.headerPictureData;
  ASSERT_EQ(dib.size(), 40u + 8);
  EXPECT_EQ(Bytes(dib.begin() + 40, dib.end()), Hex("00 00 FF  00 FF 00  00 00"));
  ASSERT_EQ(project.backgrounds.size(), 1u);
  const Bytes& bmp = project.backgrounds[0].bmp;
  ASSERT_EQ(bmp.size(), 14u + 40 + 8);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.end()), Hex("00 00 FF  30 20 10  00 00"));

  dir.Write("broken.png", std::string(png.begin(), png.begin() + 40));
  try {
    test::ReadFromText(dir, "product = \"Acme\"\n[skin]\nheader-picture = \"broken.png\"\n");
    FAIL() << "a damaged PNG was accepted";
  } catch (const UserError& e) {
    EXPECT_EQ(e.line(), 3);
    EXPECT_NE(std::string(e.what()).find("broken.png"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace ferry
