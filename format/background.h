// The blocks of the background window in framed mode: the screen picture (chunk
// 0x1437), a whole BMP file, and the caption style (chunk 0x143D).
#pragma once

#include <cstdint>

namespace fmt::background {

// The screen picture is a BMP file: a 14-byte file header, which the engine skips
// without reading, then a packed DIB: the 40-byte BITMAPINFOHEADER (field offsets in
// format/page_layout.h), the bit-field masks when the compression asks for them,
// the colour table, and the pixel rows or the compressed stream.
constexpr uint32_t kFileHeaderSize = 14;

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

// CaptionStyle, 72 bytes: the shadow's and the text's COLORREF, the alignment
// (0 = left, else right) and the LOGFONTA of the caption.
constexpr uint32_t kStyleShadowColour = 0x00;
constexpr uint32_t kStyleCaptionColour = 0x04;
constexpr uint32_t kStyleAlignRight = 0x08;
constexpr uint32_t kStyleFont = 0x0C;
constexpr uint32_t kStyleFontSize = 60;
constexpr uint32_t kCaptionStyleSize = kStyleFont + kStyleFontSize;

}  // namespace fmt::background
