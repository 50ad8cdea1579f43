#include "builder/text_encoding.h"

#include <iconv.h>

#include <vector>

namespace ferry {

namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

struct Converter {
  iconv_t cd;
  explicit Converter(unsigned codepage) : cd(iconv_open(("CP" + std::to_string(codepage)).c_str(), "UTF-8")) {}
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

}  // namespace ferry
