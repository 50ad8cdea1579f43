// Reads PNG pictures for the wizard, so a project may name a .png where it names a
// .bmp, and turns them into the 24-bit packed DIBs the engine draws. The file is
// untrusted: every length and index is checked before it is used, and a damaged or
// cut-short file is reported as a reason, never a crash or a read outside the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferry {

using Bytes = std::vector<uint8_t>;

// A decoded picture: 8-bit RGBA, rows top to bottom.
struct RgbaImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes: red, green, blue, alpha
};

// The largest width and height DecodePng accepts.
constexpr uint32_t kMaxPngSide = 16384;

// Decodes a PNG file: every colour type and bit depth, a palette, a transparent colour,
// interlaced or not. Sixteen-bit samples keep their high byte. On failure returns
// nullopt and sets *error (when given) to what follows the file's name: "is not a PNG
// file", "is damaged: the IHDR chunk's checksum does not match", "is too large (more
// than 16384 pixels wide)".
std::optional<RgbaImage> DecodePng(const Bytes& file, std::string* error);

// Whether the bytes start with the 8-byte PNG signature.
bool IsPng(const Bytes& file);

// A packed DIB: a 40-byte BITMAPINFOHEADER (positive height, so rows run bottom to
// top; 24 bits per pixel; biSizeImage filled; no colour table) and the rows, each
// padded to 4 bytes. Transparent and half-transparent pixels are blended over
// `background`, a COLORREF (red | green << 8 | blue << 16).
Bytes DibFromRgba(const RgbaImage& image, uint32_t background);

// A whole .bmp file: the 14-byte BITMAPFILEHEADER ("BM", file size, 0, 0, offset 54)
// followed by DibFromRgba's DIB.
Bytes BmpFileFromRgba(const RgbaImage& image, uint32_t background);

}  // namespace ferry
