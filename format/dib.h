// The Windows picture headers a package carries: the packed DIB (a 40-byte
// BITMAPINFOHEADER, then masks, colour table and pixels) of the wizard's pictures
// and of the screen picture, and the 14-byte BMP file header in front of the screen
// picture. GDI reads both as they stand, so these are Windows' own layouts. The
// builder writes them from decoded pictures; the checks in format/checks.h
// (CheckPicture, CheckScreenDib, CheckScreenImage) decide what the engine may draw.
#pragma once

#include <cstdint>

#include "format/bytes.h"

namespace fmt::dib {

// ---- BITMAPINFOHEADER: field offsets, all little-endian -------------------------
constexpr uint32_t kHeaderSize = 40;     // also the value of biSize, its first u32
constexpr uint32_t kWidth = 4;           // i32
constexpr uint32_t kHeight = 8;          // i32; negative = top-down rows
constexpr uint32_t kPlanes = 12;         // u16, always 1
constexpr uint32_t kBitCount = 14;       // u16
constexpr uint32_t kCompression = 16;    // u32 (format/background.h), 0 = BI_RGB
constexpr uint32_t kSizeImage = 20;      // u32, bytes of pixels
constexpr uint32_t kXPelsPerMeter = 24;  // i32
constexpr uint32_t kYPelsPerMeter = 28;  // i32
constexpr uint32_t kClrUsed = 32;        // u32, 0 = as many as the bit count addresses

// ---- BITMAPFILEHEADER: 14 bytes before the packed DIB of a .bmp file ------------
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kFileType = 0;         // 'B', 'M'
constexpr uint32_t kFileSize = 2;         // u32, the whole file
constexpr uint32_t kFilePixelOffset = 10; // u32 bfOffBits: where the pixels begin

// Rows are padded to whole u32s.
inline uint32_t Stride(uint32_t width, uint32_t bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// An uncompressed picture's header fields; the rest of the header stays 0.
struct Header {
  int32_t width;
  int32_t height;
  uint16_t bitCount;
  uint32_t sizeImage;
  int32_t pelsPerMeter;  // both directions; 0 = no preference
};

// Writes h into the kHeaderSize bytes at out, which are zero.
inline void EncodeHeader(uint8_t* out, const Header& h) {
  StoreU32(out, kHeaderSize);
  StoreU32(out + kWidth, uint32_t(h.width));
  StoreU32(out + kHeight, uint32_t(h.height));
  StoreU16(out + kPlanes, 1);
  StoreU16(out + kBitCount, h.bitCount);
  StoreU32(out + kSizeImage, h.sizeImage);
  StoreU32(out + kXPelsPerMeter, uint32_t(h.pelsPerMeter));
  StoreU32(out + kYPelsPerMeter, uint32_t(h.pelsPerMeter));
}

// Writes a file header into the kFileHeaderSize bytes at out, which are zero (the two
// reserved words stay so).
inline void EncodeFileHeader(uint8_t* out, uint32_t fileSize, uint32_t pixelOffset) {
  out[kFileType] = 'B';
  out[kFileType + 1] = 'M';
  StoreU32(out + kFileSize, fileSize);
  StoreU32(out + kFilePixelOffset, pixelOffset);
}

inline bool IsBmpFile(Block file) {
  return file.size >= kFileHeaderSize && file.data[kFileType] == 'B' && file.data[kFileType + 1] == 'M';
}

}  // namespace fmt::dib
