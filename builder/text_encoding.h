// Texts in a package are single-byte (or double-byte) Windows code page text; the
// project file is UTF-8. This converts one to the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferry {

// The text in Windows code page `codepage` (1252, 1250, 932, ...), or nullopt when a
// character has no place in it or the code page is unknown. ASCII passes unchanged.
std::optional<std::string> ToCodePage(std::string_view utf8, unsigned codepage);

bool KnownCodePage(unsigned codepage);

}  // namespace ferry
