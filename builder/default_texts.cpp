/*
 * Supplies the built-in English texts of a package and swaps in a translation when the project
 * names a language. EnglishTexts fills one list per message table, taking the finish page's readme
 * and launch lines from TextChoices. DefaultTexts then overwrites each entry named in
 * kTranslatedEntries with the string at the same index of the language's TextList. That makes
 * kTranslatedEntries the order every translation's list must follow, and its table -1 entries are
 * read instead by DefaultUninstallerTexts. FindLanguage looks codes up without case, and
 * SubstituteProduct fills in "{product}" once the texts are chosen.
 */
#include "builder/default_texts.h"

#include <cctype>
#include <iterator>

#include "format/install_group.h"
#include "format/message_table.h"

namespace ferry {

namespace {

// English first: a project without `language` gets it.
constexpr Language kLanguages[] = {
    {"en", "English", 1252, nullptr},
    {"de", "German", 1252, &translations::kGerman},
    {"fr", "French", 1252, &translations::kFrench},
    {"es", "Spanish", 1252, &translations::kSpanish},
    {"it", "Italian", 1252, &translations::kItalian},
    {"pt-BR", "Portuguese (Brazil)", 1252, &translations::kPortugueseBrazil},
    {"nl", "Dutch", 1252, &translations::kDutch},
    {"pl", "Polish", 1250, &translations::kPolish},
    {"cs", "Czech", 1250, &translations::kCzech},
    {"ru", "Russian", 1251, &translations::kRussian},
    {"ja", "Japanese", 932, &translations::kJapanese},
    {"zh-CN", "Chinese (Simplified)", 936, &translations::kChineseSimplified},
};

// Position i here pairs with (*texts)[i] of every translation, so reordering, adding or dropping a
// pair shifts what every translation's strings land on. Entries not listed, such as {2, 3} (the
// agreement text) or {7, 2}, are never translated and keep their English value, often empty.
constexpr std::pair<int, int> kTranslatedEntries[] = {
    {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4},                      // welcome
    {1, 0}, {1, 1},                                              // information
    {2, 0}, {2, 1}, {2, 2}, {2, 4}, {2, 5},                      // licence
    {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 6}, {3, 7}, {3, 8},      // folder
    {4, 0}, {4, 1}, {4, 2}, {4, 4},                              // confirmation
    {5, 0}, {5, 1}, {5, 2}, {5, 4}, {5, 5},                      // installation
    {6, 0}, {6, 1}, {6, 2}, {6, 3}, {6, 4}, {6, 5}, {6, 6}, {6, 7}, {6, 8},  // finish
    {7, 0}, {7, 1}, {7, 4}, {7, 5}, {7, 6}, {7, 7}, {7, 9}, {7, 10}, {7, 11}, {7, 12}, {7, 13}, {7, 14},
    {7, 15}, {7, 16}, {7, 17}, {7, 18}, {7, 19}, {7, 20}, {7, 21}, {7, 22}, {7, 23}, {7, 25}, {7, 27},
    {7, 28}, {7, 29}, {7, 30}, {7, 31}, {7, 32}, {7, 33}, {7, 34}, {7, 35},  // messages
    {8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 6}, {8, 7},  // buttons
    {10, 0}, {10, 1}, {10, 2},                                   // choice of installation
    {-1, 0}, {-1, 1}, {-1, 2}, {-1, 3},                          // the uninstaller
};
// Keeps this list and the translations' text count in step; a mismatch fails to compile instead of
// indexing past the end of a TextList.
static_assert(std::size(kTranslatedEntries) == translations::kTextCount);

// Declared ahead so DefaultTexts can call it; the texts themselves follow further down.
std::array<std::vector<std::string>, 13> EnglishTexts(const TextChoices& choices);

}  // namespace

// The span views a static array, so it stays valid for the whole run; its first entry is English,
// the fallback for a project without a language.
std::span<const Language> Languages() { return kLanguages; }

// Linear search that returns the first entry whose code matches; the pointer refers into the
// static table, so callers may keep it.
const Language* FindLanguage(std::string_view code) {
  for (const Language& l : kLanguages) {
    // Codes of unequal length cannot match, and skipping them also keeps the loop below from
    // reading past either string; "PT-br" and "pt-BR" both have length 5 and then match character
    // by character.
    if (l.code.size() != code.size()) continue;
    bool same = true;
    for (size_t i = 0; i < code.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(l.code[i])) == std::tolower(static_cast<unsigned char>(code[i]));
    if (same) return &l;
  }
  return nullptr;
}

std::span<const std::pair<int, int>> TranslatedEntries() { return kTranslatedEntries; }

// Builds the English set first, so any entry a translation does not cover keeps its English text.
std::array<std::vector<std::string>, 13> DefaultTexts(const TextChoices& choices, const Language* language) {
  std::array<std::vector<std::string>, 13> t = EnglishTexts(choices);
  // No language, or English (whose texts pointer is null), returns the English set unchanged.
  if (!language || !language->texts) return t;
  // i indexes both kTranslatedEntries and the language's TextList; pairs with table -1 belong to
  // the uninstaller and are skipped here.
  for (size_t i = 0; i < std::size(kTranslatedEntries); ++i) {
    const auto [table, entry] = kTranslatedEntries[i];
    // A text English leaves empty (a finish-page line not offered) stays empty.
    if (table >= 0 && !t[table][entry].empty()) t[table][entry] = std::string((*language->texts)[i]);
  }
  return t;
}

namespace {

// Each table's list is indexed by entry number, so a text's place in its list is its identity and
// the order must match kTranslatedEntries.
std::array<std::vector<std::string>, 13> EnglishTexts(const TextChoices& choices) {
  // Returning this array as the 13-list type compiles only while kTableCount equals 13.
  std::array<std::vector<std::string>, fmt::messages::kTableCount> t;
  // Page texts: fmt::messages::PageEntry, then each page's own entries.
  t[fmt::kPageWelcome] = {
      "Welcome",
      "Welcome to the {product} setup.",
      "This wizard installs {product} on your computer.",
      "Please close all other programs before you continue.",
      "Click Next to continue, or Cancel to leave Setup.",
      "",
  };
  t[fmt::kPageInformation] = {
      "Information",
      "Please read the following information before you continue.",
      "",  // the information text
      "",  // a label for Next on this page; empty keeps Next
      "",
      "",
  };
  t[fmt::kPageLicence] = {
      "Licence Agreement",
      "Please read the following licence agreement carefully.",
      "You must accept the agreement to install {product}.",
      "",  // the agreement text
      "I accept the agreement",
      "I do not accept the agreement",
  };
  t[fmt::kPageFolder] = {
      "Destination Folder",
      "Where should {product} be installed?",
      "Setup will install {product} into the following folder.",
      "To continue, click Next. To choose another folder, type it or click the ... button.",
      "",
      "",
      "Space required:",
      "Space available:",
      "%d MB",
  };
  t[fmt::kPageConfirm] = {
      "Ready to Install",
      "Setup is now ready to install {product}.",
      "Setup will install {product} into this folder:",
      "%s",  // the confirmation text, with the install folder
      "Click Install to continue, or Back to change the folder.",
      "",
  };
  t[fmt::kPageInstall] = {
      "Installing",
      "Please wait while Setup installs {product} on your computer.",
      "Installing:",  // label of the current-file line
      "",
      "Please wait while Setup downloads the installation data.",
      "Downloading files...",
  };
  // The readme and launch lines become empty when not offered, and DefaultTexts then leaves them
  // empty in every language.
  t[fmt::kPageFinish] = {
      "Setup Complete",
      "Setup has finished installing {product}.",
      "{product} has been installed on your computer.",
      choices.offerReadme ? "To read the release notes, click the button below." : "",
      choices.offerLaunch ? "To start {product} now, tick the box below." : "",
      "Setup could not finish: %s",
      "Readme",
      "Start {product} now",
      "Windows must be restarted to finish the installation of {product}. Restart now?",
      "",  // not empty: always propose a restart
  };
  // General messages and questions; 9..22 double as failure reasons, "%s" is the
  // file or folder concerned.
  t[fmt::messages::kGeneralTable] = {
      "{product} Setup",                                                         // 0
      "Choose the folder in which to install {product}:",                        // 1
      "",                                                                        // 2
      "",                                                                        // 3
      "Checking the destination folder...",                                      // 4
      "The destination folder is not valid or cannot be created.",               // 5
      "The destination folder does not exist. Do you want to create it?",        // 6
      "Some files that Setup must replace are write-protected. "
      "Do you want to overwrite them?",                                          // 7
      "",                                                                        // 8
      "Setup could not complete the installation.",                              // 9
      "The file %s is in use. Please close the programs that use it "
      "and try again.",                                                          // 10
      "There is not enough free disk space in the destination folder. "
      "Do you want to continue anyway?",                                         // 11
      "There is not enough memory to complete the installation.",                // 12
      "Files are still being installed. Do you want to stop the installation?",  // 13
      "Setup has not finished. Do you want to quit Setup?",                      // 14
      "Setup was stopped before {product} was completely installed.",            // 15
      "Cannot open the file %s.",                                                // 16
      "Cannot create the file %s.",                                              // 17
      "The file %s is damaged or cannot be read.",                               // 18
      "Cannot write to the file %s.",                                            // 19
      "The disk is full.",                                                       // 20
      "Checksum error: %s cannot be installed.",                                 // 21
      "Access denied: %s.",                                                      // 22
      "Updated",                                                                 // 23
      "",                                                                        // 24
      "Installed",                                                               // 25
      "",                                                                        // 26
      "Cannot replace",                                                          // 27
      "Please insert disk %d and click OK.",                                     // 28
      "The existing file %s is newer than the one Setup would install. "
      "Do you want to replace it anyway?",                                       // 29
      "The existing file %s is in another language than the one Setup would "
      "install. Do you want to replace it anyway?",                              // 30
      "The setup data is incomplete or damaged. "
      "Please obtain a new copy of this setup program.",                         // 31
      "The data for the file %s is damaged. Do you want to install it anyway?",  // 32
      "Do you want to run the program %s?",                                      // 33
      "Do you want to open the document %s?",                                   // 34
      "A file that {product} requires was not found. Setup cannot continue.",    // 35
  };
  // "Cancel" appears twice, at entries 2 and 5; each is translated on its own through {8, 2} and
  // {8, 5}.
  t[fmt::messages::kButtonTable] = {"Back", "Next", "Cancel", "Install", "OK", "Cancel", "Restart", "Finish"};
  t[fmt::kPageGroupSelect] = {
      "Select Installation",
      "Which version of {product} should be installed?",
      "Choose one of the following, then click Next.",
  };
  return t;
}

}  // namespace

// Copies the text between hits and appends the product at each hit; with no hit the loop ends at
// once and the whole text is copied at the end.
std::string SubstituteProduct(std::string_view text, std::string_view product) {
  static constexpr std::string_view kToken = "{product}";
  std::string out;
  size_t at = 0;
  for (;;) {
    // The search resumes after the token just replaced, so a product name that itself contains
    // "{product}" is not expanded again.
    size_t hit = text.find(kToken, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(product);
    // Example: "Start {product} now" with "Foo" finds the hit at 6, appends "Start " then "Foo",
    // moves at to 15, finds nothing more and appends " now". An empty product simply removes each
    // token.
    at = hit + kToken.size();
  }
  out.append(text.substr(at));
  return out;
}

// Returns the uninstaller's four texts in the order of their table -1 pairs, with "{product}"
// still unreplaced.
std::vector<std::string> DefaultUninstallerTexts(const Language* language) {
  if (language && language->texts) {
    std::vector<std::string> out;
    for (size_t i = 0; i < std::size(kTranslatedEntries); ++i)
      if (kTranslatedEntries[i].first < 0) out.emplace_back((*language->texts)[i]);
    return out;
  }
  // English fallback, used when no language is given or the language carries no translation.
  return {
      "{product} Uninstall",
      "Do you want to remove {product} and all of its components?",
      "{product} has been removed from your computer.",
      "Some parts of {product} could not be removed. You can remove them by hand.",
  };
}

}  // namespace ferry
