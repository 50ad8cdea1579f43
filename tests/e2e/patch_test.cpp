// Patch entries end to end: a two-group installer whose second group's files ferry
// stores as patches of the first group's installs the right bytes for either group.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

using harness::ReadText;
using harness::WriteText;

// A program-like file: runs of pseudo-random bytes with repeated tables in between.
std::string Binary(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    if (rng() % 3 == 0) {
      out.append(std::string(64 + rng() % 200, char(rng() % 4)));
    } else {
      for (int i = 0; i < 300; ++i) out += char(rng());
    }
  }
  out.resize(size);
  return out;
}

// Another version of it: bytes changed, a run inserted, a run removed.
std::string Variant(std::string s) {
  for (size_t i = 1000; i < s.size(); i += 9000) s[i] = char(s[i] ^ 0x5A);
  s.insert(s.size() / 3, "new material in the second version");
  s.erase(s.size() / 2, 500);
  return s;
}

class Patches : public testing::Test {
 protected:
  fs::path dir, target;
  std::string windowsTarget;

  void SetUp() override {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = harness::TestFolder("patch-" + name);
    fs::remove_all(dir);
    windowsTarget = "C:\\FerryE2E\\" + name;
    target = harness::DriveC() / "FerryE2E" / name;
    fs::remove_all(target);
  }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove_all(target);
  }

  // The project of two language groups; `extra` goes at the top level.
  std::string Project(const std::string& extra) const {
    return "product = \"Ferry Patch Test\"\nsilent = true\nuninstaller = false\ndefault-folder = \"" +
           harness::TomlEscaped(windowsTarget) + "\"\n" + extra +
           "\n[[group]]\nname = \"English\"\n[[group.files]]\nsource = \"en\"\n"
           "\n[[group]]\nname = \"Deutsch\"\n[[group.files]]\nsource = \"de\"\n"
           "[[group.files]]\nsource = \"extra/tool-de.exe\"\npatch-of = \"app.exe\"\npatch-of-group = \"English\"\n";
  }

  fs::path Build(const std::string& project, const std::string& name) {
    const fs::path out = dir / name;
    WriteText(dir / "ferry.toml", project);
    harness::Command c = harness::BuildInstaller(dir / "ferry.toml", out);
    EXPECT_EQ(c.status, 0) << c.output;
    return out;
  }
};

TEST_F(Patches, EitherGroupInstallsItsOwnBytes) {
  const std::string app = Binary(1, 400000), help = Binary(2, 120000);
  WriteText(dir / "en" / "app.exe", app);
  WriteText(dir / "en" / "docs" / "help.dat", help);
  WriteText(dir / "en" / "same.txt", "the same in every language\n");
  WriteText(dir / "de" / "app.exe", Variant(app));
  WriteText(dir / "de" / "docs" / "help.dat", Variant(help));
  WriteText(dir / "de" / "same.txt", "the same in every language\n");
  WriteText(dir / "extra" / "tool-de.exe", Variant(Variant(app)));

  // The silent run installs the first group; a package that selects the second group
  // first installs that one.
  const fs::path first = Build(Project(""), "setup-en.exe");
  const fs::path second = Build(Project("[fixed-page]\npage = \"install\"\ngroup = 1\n"), "setup-de.exe");

  // The second group's variants are patches of the first group's files.
  harness::Command shown = harness::RunCommand(std::string(FERRY_EXE) + " inspect " + harness::ShellQuote(second.string()));
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("patch-of: \"app.exe (group 0 entry 0"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("patch-of: \"docs\\\\help.dat (group 0 entry 1"), std::string::npos) << shown.output;
  EXPECT_LT(fs::file_size(second), fs::file_size(first) + 20000) << "the variants cost far less than whole files";

  struct Want {
    const char* name;
    std::string bytes;
  };
  const std::vector<Want> english = {{"app.exe", app}, {"docs/help.dat", help}, {"same.txt", ReadText(dir / "en" / "same.txt")}};
  const std::vector<Want> german = {{"app.exe", Variant(app)},
                                    {"docs/help.dat", Variant(help)},
                                    {"same.txt", ReadText(dir / "de" / "same.txt")},
                                    {"tool-de.exe", Variant(Variant(app))}};
  for (const auto& [setup, wants] : {std::pair{first, english}, std::pair{second, german}}) {
    SCOPED_TRACE(setup.filename().string());
    fs::remove_all(target);
    harness::InstallerRun run = harness::RunUnderWine(setup);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.boxes.empty()) << run.output;
    for (const Want& w : wants) EXPECT_TRUE(ReadText(target / w.name) == w.bytes) << w.name << " differs";
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(target)) {
      if (!e.is_regular_file()) continue;
      ++files;
      EXPECT_EQ(e.path().string().find(".$"), std::string::npos) << "a temporary file stayed: " << e.path();
    }
    EXPECT_EQ(files, wants.size());
  }
}

}  // namespace
