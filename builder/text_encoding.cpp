/*
 * Converts between UTF-8 and Windows code page text, handing only non-ASCII strings to the
 * platform layer and copying pure ASCII unchanged in both directions. FirstMisfit reuses
 * ToCodePage one UTF-8 character at a time to find the first one the code page rejects.
 * FromCodePage falls back to replacing each byte itself when the platform cannot decode the text.
 */
#include "builder/text_encoding.h"

#include <cctype>

#include "builder/platform.h"

namespace ferry {

namespace {

// Any byte with the high bit set disqualifies the text. An empty string counts as ASCII, so it is
// returned without calling the platform.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

bool KnownCodePage(unsigned codepage) { return platform::KnownCodePage(codepage); }

std::optional<std::string> ToCodePage(std::string_view utf8, unsigned codepage) {
  // Because of this shortcut, even an unknown code page accepts pure ASCII: ToCodePage("abc",
  // 99999) gives "abc".
  if (IsAscii(utf8)) return std::string(utf8);
  return platform::EncodeCodePage(utf8, codepage);
}

std::string FirstMisfit(std::string_view utf8, unsigned codepage) {
  size_t at = 0;
  while (at < utf8.size()) {
    // One character: a lead byte and the continuation bytes after it.
    size_t end = at + 1;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    // Only continuation bytes (10xxxxxx) join a slice. For "aé" (61 C3 A9) the slices are 61, then
    // C3 A9.
    std::string_view ch = utf8.substr(at, end - at);
    // Each character is tested alone, so the result is the first one that fails. With an unknown
    // code page that is the first non-ASCII character.
    if (!ToCodePage(ch, codepage)) return std::string(ch);
    at = end;
  }
  return "";
}

std::string FromCodePage(std::string_view text, unsigned codepage) {
  if (IsAscii(text)) return std::string(text);
  static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  if (std::optional<std::string> decoded = platform::DecodeCodePage(text, codepage, kReplacement)) return *decoded;
  std::string out;
  // This runs when the platform decode fails. ASCII bytes are kept and every other byte becomes
  // its own U+FFFD, so a double-byte pair yields two replacement characters.
  for (unsigned char ch : text) out += ch < 0x80 ? std::string(1, char(ch)) : std::string(kReplacement);
  return out;
}

std::optional<unsigned> CodePageOfCharset(uint8_t charset) {
  switch (charset) {
    case 0: return 1252;    // ANSI_CHARSET
    case 128: return 932;   // SHIFTJIS_CHARSET
    case 129: return 949;   // HANGUL_CHARSET
    case 130: return 1361;  // JOHAB_CHARSET
    case 134: return 936;   // GB2312_CHARSET
    case 136: return 950;   // CHINESEBIG5_CHARSET
    case 161: return 1253;  // GREEK_CHARSET
    case 162: return 1254;  // TURKISH_CHARSET
    case 163: return 1258;  // VIETNAMESE_CHARSET
    case 177: return 1255;  // HEBREW_CHARSET
    case 178: return 1256;  // ARABIC_CHARSET
    case 186: return 1257;  // BALTIC_CHARSET
    case 204: return 1251;  // RUSSIAN_CHARSET
    case 222: return 874;   // THAI_CHARSET
    case 238: return 1250;  // EASTEUROPE_CHARSET
    default: return std::nullopt;
  }
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace ferry
