// The English texts a package carries when the project does not override them:
// one list per message table (table k = page kind k, 7 = messages, 8 = buttons).
// "{product}" in a text stands for the product name.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder/translations.h"

namespace ferry {

struct TextChoices {
  bool offerReadme = false;  // the finish page invites the user to read the readme
  bool offerLaunch = false;  // the finish page offers to start the product
};

// A language a group may name (language = "de"): its texts replace the English
// defaults, and its code page is the group's unless the group names another.
struct Language {
  std::string_view code;  // as the project names it: "de", "pt-BR"
  std::string_view name;  // in English, for messages
  unsigned codepage;      // the Windows code page its texts are written in
  const translations::TextList* texts;  // nullptr: English, the built-in texts
};

std::span<const Language> Languages();
// nullptr when the code names none (codes are compared without case).
const Language* FindLanguage(std::string_view code);

// The (table, entry) of each text a translation gives, in the order of its list;
// table -1 stands for the uninstaller's texts (entry: their index).
std::span<const std::pair<int, int>> TranslatedEntries();

// The texts in `language` (nullptr or English: the English ones).
std::array<std::vector<std::string>, 13> DefaultTexts(const TextChoices& choices, const Language* language = nullptr);

// Replaces every "{product}" in text with product.
std::string SubstituteProduct(std::string_view text, std::string_view product);

// The texts of the uninstaller program, carried in the uninstaller entry's data.
std::vector<std::string> DefaultUninstallerTexts(const Language* language = nullptr);

}  // namespace ferry
