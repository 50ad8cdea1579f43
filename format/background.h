// The screen picture of the background window in framed mode (chunk 0x1437), a
// whole BMP file. The caption's style is in format/caption_style.h.
#pragma once

#include <cstdint>

namespace fmt::background {

// The screen picture is a BMP file: a 14-byte file header, which the engine skips
// without reading, then a packed DIB: the 40-byte BITMAPINFOHEADER, the bit-field
// masks when the compression asks for them, the colour table, and the pixel rows or
// the compressed stream. Both headers' layouts are in format/dib.h.

// biCompression values the engine hands to StretchDIBits.
enum Compression : uint32_t {
  kUncompressed = 0,  // BI_RGB
  kRle8 = 1,          // BI_RLE8: 8 bits per pixel, run-length encoded, rows bottom-up
  kRle4 = 2,          // BI_RLE4: 4 bits per pixel, run-length encoded, rows bottom-up
  kBitFields = 3,     // BI_BITFIELDS: 16 or 32 bits per pixel, three masks after the header
};
constexpr uint32_t kMaskCount = 3;  // red, green, blue; u32 each

// A run-length stream is a sequence of two-byte codes. A first byte n > 0 repeats
// the second byte's pixel(s) n times; a first byte 0 is an escape whose second byte
// says what follows.
enum RleEscape : uint8_t {
  kRleEndOfLine = 0,
  kRleEndOfPicture = 1,
  kRleMove = 2,  // two more bytes: right by dx, up by dy
  // 3..255: that many pixels stored as they are, padded to a whole 16-bit word.
};

}  // namespace fmt::background
