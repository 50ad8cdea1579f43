#include "builder/text_encoding.h"

#include <cctype>
#include <iconv.h>

#include <vector>

namespace ferry {

namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string CodePageName(unsigned codepage) { return "CP" + std::to_string(codepage); }

struct Converter {
  iconv_t cd;
  explicit Converter(unsigned codepage, bool toUtf8 = false)
      : cd(toUtf8 ? iconv_open("UTF-8", CodePageName(codepage).c_str())
                  : iconv_open(CodePageName(codepage).c_str(), "UTF-8")) {}
  ~Converter() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != iconv_t(-1); }
};

}  // namespace

bool KnownCodePage(unsigned codepage) { return Converter(codepage).ok(); }

std::optional<std::string> ToCodePage(std::string_view utf8, unsigned codepage) {
  if (IsAscii(utf8)) return std::string(utf8);
  Converter c(codepage);
  if (!c.ok()) return std::nullopt;
  std::string in(utf8);
  std::vector<char> out(in.size() * 2 + 8);
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  if (iconv(c.cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) return std::nullopt;
  return std::string(out.data(), out.size() - dstLeft);
}

std::string FirstMisfit(std::string_view utf8, unsigned codepage) {
  size_t at = 0;
  while (at < utf8.size()) {
    // One character: a lead byte and the continuation bytes after it.
    size_t end = at + 1;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    std::string_view ch = utf8.substr(at, end - at);
    if (!ToCodePage(ch, codepage)) return std::string(ch);
    at = end;
  }
  return "";
}

std::string FromCodePage(std::string_view text, unsigned codepage) {
  if (IsAscii(text)) return std::string(text);
  static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  Converter c(codepage, true);
  std::string out;
  if (!c.ok()) {
    for (unsigned char ch : text) out += ch < 0x80 ? std::string(1, char(ch)) : std::string(kReplacement);
    return out;
  }
  std::string in(text);
  char* src = in.data();
  size_t srcLeft = in.size();
  std::vector<char> buffer(in.size() * 4 + 8);
  while (srcLeft > 0) {
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    size_t result = iconv(c.cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer.data(), buffer.size() - dstLeft);
    if (result == size_t(-1)) {
      // A byte without a character, or a lead byte without its trail: one
      // replacement character, then on from the next byte.
      out += kReplacement;
      ++src;
      --srcLeft;
      iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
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
