// Texts in a package are single-byte (or double-byte) Windows code page text; the
// project file is UTF-8, and so is what `ferry inspect --json` writes. This converts
// one to the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferry {

// The text in Windows code page `codepage` (1252, 1250, 932, ...), or nullopt when a
// character has no place in it or the code page is unknown. ASCII passes unchanged.
std::optional<std::string> ToCodePage(std::string_view utf8, unsigned codepage);

bool KnownCodePage(unsigned codepage);

// The first character of utf8 that code page `codepage` has no place for (as UTF-8),
// or "" when every character fits.
std::string FirstMisfit(std::string_view utf8, unsigned codepage);

// Whether text begins with prefix, ASCII letters compared without case (key paths,
// folder variables and data prefixes are matched so).
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Code page text as UTF-8. A byte (or byte pair) the code page has no character for
// becomes U+FFFD, so the result is always sound UTF-8; an unknown code page reads
// every byte above 0x7F that way.
std::string FromCodePage(std::string_view text, unsigned codepage);

// The code page a font's character set (a LOGFONT's lfCharSet) stands for, or nullopt
// for the sets that name none (DEFAULT_CHARSET and OEM_CHARSET follow the machine,
// SYMBOL_CHARSET has no text).
std::optional<unsigned> CodePageOfCharset(uint8_t charset);

}  // namespace ferry
