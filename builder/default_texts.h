// The English texts a package carries when the project does not override them:
// one list per message table (table k = page kind k, 7 = messages, 8 = buttons).
// "{product}" in a text stands for the product name.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ferry {

struct TextChoices {
  bool offerReadme = false;  // the finish page invites the user to read the readme
  bool offerLaunch = false;  // the finish page offers to start the product
};

std::array<std::vector<std::string>, 13> DefaultTexts(const TextChoices& choices);

// Replaces every "{product}" in text with product.
std::string SubstituteProduct(std::string_view text, std::string_view product);

// The texts of the uninstaller program, carried in the uninstaller entry's data.
std::vector<std::string> DefaultUninstallerTexts();

}  // namespace ferry
