// The default texts of every language: complete, with the installer's placeholders
// intact, in their code page; and the `language` key that chooses them.
#include <gtest/gtest.h>

#include <regex>

#include "builder/default_texts.h"
#include "builder/errors.h"
#include "builder/text_encoding.h"
#include "test_support.h"

namespace ferry {
namespace {

// The placeholders a text holds, in order: what the installer fills in ("%s", "%d")
// and the product's name.
std::vector<std::string> Placeholders(std::string_view text) {
  static const std::regex kPlaceholder(R"(%[sd]|\{product\})");
  std::vector<std::string> out;
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kPlaceholder); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

class Translation : public testing::TestWithParam<Language> {};

TEST_P(Translation, IsCompleteKeepsPlaceholdersAndFitsItsCodePage) {
  const Language& language = GetParam();
  const TextChoices every{true, true};
  const auto english = DefaultTexts(every);
  const auto translated = DefaultTexts(every, &language);
  const std::vector<std::string> englishUninstaller = DefaultUninstallerTexts();
  const std::vector<std::string> uninstaller = DefaultUninstallerTexts(&language);
  ASSERT_EQ(uninstaller.size(), englishUninstaller.size());
  int differing = 0;
  for (auto [table, entry] : TranslatedEntries()) {
    const std::string& from = table < 0 ? englishUninstaller[entry] : english[table][entry];
    const std::string& text = table < 0 ? uninstaller[entry] : translated[table][entry];
    const std::string where = std::to_string(table) + "." + std::to_string(entry);
    EXPECT_FALSE(from.empty()) << "English " << where << " is empty, so its translation would never be shown";
    EXPECT_FALSE(text.empty()) << where;
    EXPECT_EQ(Placeholders(text), Placeholders(from)) << where << ": " << text;
    EXPECT_TRUE(ToCodePage(SubstituteProduct(text, "Acme"), language.codepage))
        << where << ": \"" << FirstMisfit(text, language.codepage) << "\" is not in code page " << language.codepage;
    differing += text != from;
  }
  // A list pasted from English by mistake (or shifted by one line) shows here.
  if (language.code != "en") EXPECT_GT(differing, int(TranslatedEntries().size()) * 9 / 10);
  EXPECT_EQ(translated[8].size(), english[8].size());
}

INSTANTIATE_TEST_SUITE_P(Languages, Translation, testing::ValuesIn(Languages().begin(), Languages().end()),
                         [](const testing::TestParamInfo<Language>& info) { return test::CaseName(info.param.code); });

// A finish-page line English leaves out (no readme, nothing to launch) stays out.
TEST(Languages, TextsNotOfferedStayEmpty) {
  const auto de = DefaultTexts(TextChoices{}, FindLanguage("de"));
  EXPECT_EQ(de[6][3], "");
  EXPECT_EQ(de[6][4], "");
  EXPECT_EQ(de[8][1], "Weiter");
}

TEST(Languages, LanguageKeyChoosesTextsAndCodePage) {
  test::TempDir dir;
  Project p = test::ReadFromText(dir, R"toml(
product = "Acme"
language = "ru"
[[group]]
name = "Acme"
[[group]]
name = "Acme (de)"
language = "de"
[[group]]
name = "Acme (ja)"
language = "JA"
[[group]]
name = "Acme (de, own code page)"
language = "de"
codepage = 1250
)toml");
  ASSERT_EQ(p.groups.size(), 4u);
  // The top level's language is every group's default, with its code page.
  EXPECT_EQ(p.groups[0].texts[8][1], ToCodePage("\u0414\u0430\u043B\u0435\u0435", 1251));
  EXPECT_EQ(p.groups[1].texts[8][1], "Weiter");
  EXPECT_EQ(p.groups[1].texts[2][4], ToCodePage("Ich nehme die Vereinbarung an", 1252));
  EXPECT_EQ(p.groups[2].texts[7][0], ToCodePage("Acme \u30BB\u30C3\u30C8\u30A2\u30C3\u30D7", 932));
  // A group that names a code page keeps it.
  EXPECT_EQ(p.groups[3].texts[8][1], "Weiter");
  EXPECT_EQ(p.groups[3].texts[3][6], ToCodePage("Ben\u00F6tigter Speicherplatz:", 1250));
  // The uninstaller speaks the first group's language.
  EXPECT_EQ(p.uninstallerTexts[0], ToCodePage("\u0423\u0434\u0430\u043B\u0435\u043D\u0438\u0435 Acme", 1251));
}

}  // namespace
}  // namespace ferry
