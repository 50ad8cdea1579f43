// The default texts of the languages other than English (translations.cpp), each a
// list in the order of TranslatedEntries() (default_texts.h).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ferry::translations {

constexpr size_t kTextCount = 83;
using TextList = std::array<std::string_view, kTextCount>;

extern const TextList kGerman, kFrench, kSpanish, kItalian, kPortugueseBrazil, kDutch, kPolish, kCzech, kRussian,
    kJapanese, kChineseSimplified;

}  // namespace ferry::translations
