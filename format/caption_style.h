// CaptionStyle (chunk 0x143D): how the background window in framed mode draws the
// caption text (chunk 0x1438) — the shadow's and the text's colour, the alignment
// and the font. The engine draws a caption only with its style, so the builder
// writes both or neither. The check (CheckCaptionStyle in format/checks.h) is run by
// the package loader; the view below goes through it.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "format/checks.h"
#include "format/logfont.h"

namespace fmt::caption {

constexpr uint32_t kShadowColour = 0x00;  // u32 COLORREF
constexpr uint32_t kTextColour = 0x04;    // u32 COLORREF
constexpr uint32_t kAlignRight = 0x08;    // u32, 0 = left, else right
constexpr uint32_t kFont = 0x0C;          // LOGFONTA (format/logfont.h)
constexpr uint32_t kSize = kFont + logfont::kSize;  // 72

struct CaptionStyle {
  uint32_t shadowColour;
  uint32_t textColour;
  bool alignRight;
  logfont::Font font;
};

// Writes s into the kSize bytes at out, which are zero.
inline void EncodeCaptionStyle(uint8_t* out, const CaptionStyle& s) {
  StoreU32(out + kShadowColour, s.shadowColour);
  StoreU32(out + kTextColour, s.textColour);
  StoreU32(out + kAlignRight, s.alignRight ? 1 : 0);
  logfont::EncodeFont(out + kFont, s.font);
}

struct CaptionStyleView {
  uint32_t shadowColour;
  uint32_t textColour;
  bool alignRight;
  const uint8_t* font;  // the LOGFONTA, kSize - kFont bytes
};

// False when the block fails CheckCaptionStyle.
inline bool ViewCaptionStyle(Block style, CaptionStyleView* out) {
  if (CheckCaptionStyle(style)) return false;
  out->shadowColour = LoadU32(style.data + kShadowColour);
  out->textColour = LoadU32(style.data + kTextColour);
  out->alignRight = LoadU32(style.data + kAlignRight) != 0;
  out->font = style.data + kFont;
  return true;
}

}  // namespace fmt::caption
