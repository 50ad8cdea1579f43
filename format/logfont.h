// LOGFONTA as a package stores it: the dialog font of the setup record and the font
// of the background caption. The engine hands the 60 bytes to CreateFontIndirectA as
// they stand, so the layout is Windows' own: five LONGs, eight BYTEs and a 32-byte
// face name. The builder writes it from its font settings; the inspector reads it
// back. The enclosing block's check (setup record, caption style) guarantees that all
// 60 bytes are present before a view is taken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

namespace fmt::logfont {

constexpr uint32_t kHeight = 0;           // i32 lfHeight
constexpr uint32_t kWeight = 16;          // i32 lfWeight, 700 = bold
constexpr uint32_t kItalic = 20;          // u8
constexpr uint32_t kUnderline = 21;       // u8
constexpr uint32_t kCharset = 23;         // u8
constexpr uint32_t kQuality = 26;         // u8
constexpr uint32_t kPitchAndFamily = 27;  // u8
constexpr uint32_t kFaceName = 28;        // 32 chars, NUL-terminated when shorter
constexpr uint32_t kFaceNameSize = 32;
constexpr uint32_t kSize = kFaceName + kFaceNameSize;  // 60

constexpr int32_t kBoldWeight = 700;

// The fields the builder sets; every other byte stays 0.
struct Font {
  int32_t height;
  int32_t weight;
  bool italic;
  bool underline;
  uint8_t charset;
  uint8_t quality;
  uint8_t pitchAndFamily;
  const char* face;  // at most 31 characters are stored, so a terminator always follows
  size_t faceLength;
};

// Writes f into the kSize bytes at out, which are zero.
inline void EncodeFont(uint8_t* out, const Font& f) {
  StoreU32(out + kHeight, uint32_t(f.height));
  StoreU32(out + kWeight, uint32_t(f.weight));
  out[kItalic] = f.italic ? 1 : 0;
  out[kUnderline] = f.underline ? 1 : 0;
  out[kCharset] = f.charset;
  out[kQuality] = f.quality;
  out[kPitchAndFamily] = f.pitchAndFamily;
  const size_t n = f.faceLength < kFaceNameSize - 1 ? f.faceLength : kFaceNameSize - 1;
  for (size_t i = 0; i < n; ++i) out[kFaceName + i] = uint8_t(f.face[i]);
}

// A decoded font; face is terminated even when the stored name fills its 32 bytes.
struct FontView {
  int32_t height;
  int32_t weight;
  bool italic;
  bool underline;
  uint8_t charset;
  char face[kFaceNameSize + 1];
};

// Decodes the kSize bytes at font.
inline void ViewFont(const uint8_t* font, FontView* out) {
  out->height = int32_t(LoadU32(font + kHeight));
  out->weight = int32_t(LoadU32(font + kWeight));
  out->italic = font[kItalic] != 0;
  out->underline = font[kUnderline] != 0;
  out->charset = font[kCharset];
  for (uint32_t i = 0; i < kFaceNameSize; ++i) out->face[i] = char(font[kFaceName + i]);
  out->face[kFaceNameSize] = 0;
}

}  // namespace fmt::logfont
