// Ferry's own uninstaller as every package gets it (no `uninstaller` key in the
// projects below): the complete Add/Remove Programs entry, registry values and INI
// entries removed by the uninstaller started as the entry's QuietUninstallString
// says, an INI file left empty deleted; and an upgrade from version 1 to version 2
// that runs version 1's uninstaller first, so that nothing of version 1 is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;
using harness::Difference;
using harness::kShellFolders;
using harness::kUninstallKeys;
using harness::KeyExists;
using harness::Lower;
using harness::ReadText;
using harness::WaitGone;
using harness::WriteText;

namespace {

// Each test gets its own product name, install folder, registry keys and INI files, all derived
// from the test's name, so the two tests neither see nor clean up each other's state.
class AddRemove : public testing::Test {
 protected:
  std::string name, product, windowsTarget, ownKey, toolKey;
  fs::path dir, target, windowsIni, freshIni;

  void SetUp() override {
    name = testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = harness::TestFolder("addremove-" + name);
    product = "Ferry AddRemove " + name;
    windowsTarget = "C:\\FerryE2E\\AddRemove " + name;
    target = harness::DriveC() / "FerryE2E" / ("AddRemove " + name);
    ownKey = "HKCU\\Software\\FerryTest\\" + product;
    toolKey = "HKCU\\Software\\FerryTest\\AddRemoveTools\\" + name;
    windowsIni = harness::DriveC() / "windows" / ("ferry-e2e-" + name + ".ini");
    freshIni = harness::DriveC() / "windows" / ("ferry-e2e-" + name + "-fresh.ini");
    // A folder left by an earlier failed run would otherwise show up in the drive snapshots and
    // the exists checks.
    fs::remove_all(target);
    // The prefix is made on first use: before the first snapshot. The vendor's key is
    // there before, as another product of the vendor would have left it.
    harness::RunWine({"reg", "add", "HKCU\\Software\\FerryTest", "/f"});
    WriteText(dir / "payload" / "a.txt", "alpha\n");
    WriteText(dir / "payload" / "old.txt", "only in version 1\n");
    WriteText(dir / "payload" / "data" / "b.bin", std::string(3000, 'b'));
  }
  // Cleanup uses the error_code overloads so a missing file does not throw.
  // HKCU\Software\FerryTest itself is not deleted: it is the vendor key SetUp adds and the first
  // test expects to survive.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(target, ec);
    fs::remove_all(dir, ec);
    fs::remove(windowsIni, ec);
    fs::remove(freshIni, ec);
    harness::RunWine({"reg", "delete", kUninstallKeys + product, "/f"});
    harness::RunWine({"reg", "delete", ownKey, "/f"});
    harness::RunWine({"reg", "delete", "HKCU\\Software\\FerryTest\\AddRemoveTools", "/f"});
  }

  fs::path StartMenuFolder() const {
    std::string type, programs;
    harness::QueryRegistry(kShellFolders, "Programs", &type, &programs);
    std::string rel = programs.size() > 3 ? programs.substr(3) : programs;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return harness::DriveC() / rel / ("FerryE2E " + name);
  }

  // The project header every build starts with; only the version string changes between builds.
  // The install folder goes through TomlEscaped because it is a Windows path full of backslashes.
  std::string Head(const std::string& version) const {
    return "product = \"" + product + "\"\nversion = \"" + version +
           "\"\npublisher = \"Ferry Test Works\"\nurl = \"https://ferry.example/about\"\n"
           "help-url = \"https://ferry.example/help\"\nsilent = true\ndefault-folder = \"" +
           harness::TomlEscaped(windowsTarget) + "\"\n";
  }

  // Every build writes dir/setup.exe; renaming it lets v1.exe and v2.exe sit side by side in one
  // folder.
  void Build(const std::string& project, const std::string& file) {
    harness::Command c = harness::BuildProject(dir, project);
    ASSERT_EQ(c.status, 0) << c.output;
    fs::rename(dir / "setup.exe", dir / file);
  }

  // Each install must leave uninstall.exe in the target, because both tests later run it.
  void Install(const std::string& file) {
    harness::InstallerRun run = harness::RunUnderWine(dir / file);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(fs::exists(target / "uninstall.exe")) << "Ferry's uninstaller, by default";
  }

  // Returns "(absent)" when the value cannot be read, so a missing value fails an EXPECT_EQ with a
  // visible word rather than an empty string. The type is reported only when asked for.
  std::string Value(const std::string& value, std::string* type = nullptr) const {
    std::string t, data;
    if (!harness::QueryRegistry(kUninstallKeys + product, value, &t, &data)) return "(absent)";
    if (type) *type = t;
    return data;
  }
};

TEST_F(AddRemove, RegistryValuesIniEntriesAndTheEntryGoWithTheQuietUninstallString) {
  // An INI file of the system that holds more than the package's values stays.
  WriteText(windowsIni, "[Keep]\r\nx=1\r\n");
  // The parent folder is made before the snapshot so that it, like the Windows INI file written
  // just above, counts as present before and is not reported as left behind.
  fs::create_directories(target.parent_path());
  const std::set<std::string> before = harness::SnapshotDriveC();
  // Two INI entries share settings.ini in the install folder. One adds a [Ferry] section to the
  // existing Windows INI file, and one names a bare file, which lands in the Windows folder as
  // freshIni.
  Build(Head("1.4.2") + "\n[[files]]\nsource = \"payload\"\n"
        "\n[[registry]]\nkey = \"" + harness::TomlEscaped(ownKey + "\\Options") + "\"\nvalue = \"Colour\"\ndata = \"blue\"\n"
        "\n[[registry]]\nkey = \"" + harness::TomlEscaped(toolKey) + "\"\nvalue = \"Level\"\ntype = \"number\"\ndata = 3\n"
        "\n[[ini]]\nfile = \"#InstallDir#\\\\settings.ini\"\nsection = \"Main\"\nkey = \"Folder\"\nvalue = \"#InstallDir#\"\n"
        "\n[[ini]]\nfile = \"#InstallDir#\\\\settings.ini\"\nsection = \"Other\"\nkey = \"Mode\"\nvalue = \"fast\"\n"
        "\n[[ini]]\nfile = \"#Windows#\\\\ferry-e2e-" + name + ".ini\"\nsection = \"Ferry\"\nkey = \"Path\"\nvalue = \"#InstallDir#\"\n"
        "\n[[ini]]\nfile = \"ferry-e2e-" + name + "-fresh.ini\"\nsection = \"Ferry\"\nkey = \"Seen\"\nvalue = \"yes\"\n",
        "setup.exe");
  // inspect shows the INI values chunk and the Add/Remove values.
  harness::Command inspect = harness::RunCommand(std::string(FERRY_EXE) + " inspect " + harness::ShellQuote((dir / "setup.exe").string()));
  EXPECT_EQ(inspect.status, 0) << inspect.output;
  EXPECT_NE(inspect.output.find("uninstall-ini-values"), std::string::npos) << inspect.output;
  EXPECT_NE(inspect.output.find("QuietUninstallString"), std::string::npos) << inspect.output;
  Install("setup.exe");

  // The complete entry.
  std::string type;
  EXPECT_EQ(Value("DisplayName"), product);
  EXPECT_EQ(Value("UninstallString"), "\"" + windowsTarget + "\\uninstall.exe\"");
  EXPECT_EQ(Value("DisplayVersion"), "1.4.2");
  EXPECT_EQ(Value("Publisher"), "Ferry Test Works");
  EXPECT_EQ(Value("DisplayIcon"), windowsTarget + "\\uninstall.exe");
  EXPECT_EQ(Value("URLInfoAbout"), "https://ferry.example/about");
  EXPECT_EQ(Value("HelpLink"), "https://ferry.example/help");
  // reg reports a DWORD in hex, so 1 reads as 0x1.
  EXPECT_EQ(Value("NoModify", &type), "0x1");
  EXPECT_EQ(type, "REG_DWORD");
  EXPECT_EQ(Value("NoRepair"), "0x1");
  EXPECT_EQ(Value("EstimatedSize", &type), "0x3") << "3000 + 6 + 18 bytes of payload, in KiB rounded up";
  EXPECT_EQ(type, "REG_DWORD");
  const std::string quiet = Value("QuietUninstallString");
  EXPECT_EQ(quiet, "\"" + windowsTarget + "\\uninstall.exe\" /S");
  ASSERT_TRUE(KeyExists(ownKey + "\\Options"));
  ASSERT_TRUE(KeyExists(toolKey));
  ASSERT_NE(ReadText(target / "settings.ini").find("Mode=fast"), std::string::npos);
  ASSERT_NE(ReadText(windowsIni).find("Path="), std::string::npos);
  ASSERT_TRUE(fs::exists(freshIni));

  // The quiet uninstall string, run as written: the quoted program and its switch.
  ASSERT_EQ(quiet.front(), '"');
  const size_t close = quiet.find('"', 1);
  ASSERT_NE(close, std::string::npos);
  const std::string program = quiet.substr(1, close - 1);
  const std::string switches = quiet.substr(quiet.find_first_not_of(' ', close + 1));
  harness::InstallerRun run = harness::RunWindowsProgram(program, {switches});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(run.boxes.empty()) << run.output;
  EXPECT_TRUE(WaitGone(target)) << "the install folder, its emptied settings.ini with it";

  EXPECT_FALSE(KeyExists(kUninstallKeys + product)) << "the Add/Remove entry";
  // The package wrote only ownKey\Options, yet its parent ownKey must go too.
  EXPECT_FALSE(KeyExists(ownKey)) << "the product's own key, whole";
  EXPECT_FALSE(KeyExists(toolKey));
  EXPECT_TRUE(KeyExists("HKCU\\Software\\FerryTest")) << "a vendor's key the product does not own";
  EXPECT_FALSE(fs::exists(freshIni)) << "an INI file the removal left empty";
  // The Windows INI file loses its [Ferry] section but keeps the [Keep] section it had before the
  // install.
  const std::string kept = ReadText(windowsIni);
  EXPECT_NE(kept.find("[Keep]"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Ferry"), std::string::npos) << kept;
  // The test deletes this INI file itself and drops it from the expected set, since the test wrote
  // it before the snapshot and the uninstaller kept it. Snapshot entries are lowercased paths
  // relative to DriveC, which is how the erased key is built.
  fs::remove(windowsIni);
  const std::set<std::string> after = harness::SnapshotDriveC();
  std::set<std::string> expected = before;
  expected.erase(Lower(fs::relative(windowsIni, harness::DriveC()).generic_string()));
  // Difference(a, b) is read here as what a has and b lacks. The first check catches leftovers;
  // the second catches files the run deleted though it never installed them.
  EXPECT_EQ(Difference(after, expected), std::vector<std::string>{}) << "left behind";
  EXPECT_EQ(Difference(expected, after), std::vector<std::string>{}) << "removed, though not installed";
}

TEST_F(AddRemove, VersionTwoRunsVersionOnesUninstallerFirst) {
  fs::create_directories(target.parent_path());
  const std::set<std::string> before = harness::SnapshotDriveC();
  // Both versions ship a.txt with a start-menu shortcut. The string ends inside shortcut.name's
  // quotes, so version 1 appends Alpha.lnk and version 2 appends Beta.lnk.
  const std::string files =
      "\n[[files]]\nsource = \"payload/a.txt\"\n"
      "shortcut.start-menu = [\"FerryE2E " + name + "\"]\nshortcut.name = \"";
  Build(Head("1.0") + files + "Alpha.lnk\"\n\n[[files]]\nsource = \"payload/old.txt\"\n"
        "\n[[files]]\nsource = \"payload/data\"\ninto = \"data\"\n"
        "\n[[registry]]\nkey = \"" + harness::TomlEscaped(ownKey + "\\V1") + "\"\nvalue = \"Only\"\ndata = \"1\"\n",
        "v1.exe");
  // Version 2 drops old.txt and the V1 registry key and sets remove-previous-version. Those can
  // only disappear if version 1's uninstaller ran during version 2's install.
  Build(Head("2.0") + "remove-previous-version = true\n" + files + "Beta.lnk\"\n"
        "\n[[files]]\nsource = \"payload/data\"\ninto = \"data\"\n",
        "v2.exe");
  // Version 1 is checked in place first, so a later absence shows removal and not a failed
  // install.
  Install("v1.exe");
  ASSERT_TRUE(fs::exists(target / "old.txt"));
  ASSERT_TRUE(fs::exists(StartMenuFolder() / "Alpha.lnk"));
  ASSERT_EQ(Value("DisplayVersion"), "1.0");

  Install("v2.exe");
  EXPECT_FALSE(fs::exists(target / "old.txt")) << "a file version 2 no longer has";
  EXPECT_FALSE(fs::exists(StartMenuFolder() / "Alpha.lnk")) << "version 1's shortcut, renamed in version 2";
  EXPECT_TRUE(fs::exists(StartMenuFolder() / "Beta.lnk"));
  EXPECT_TRUE(fs::exists(target / "a.txt"));
  EXPECT_TRUE(fs::exists(target / "data" / "b.bin"));
  EXPECT_FALSE(KeyExists(ownKey + "\\V1")) << "version 1's registry key";
  EXPECT_EQ(Value("DisplayVersion"), "2.0");
  EXPECT_EQ(Value("UninstallString"), "\"" + windowsTarget + "\\uninstall.exe\"");

  // Version 2's uninstaller removes version 2, and nothing of either is left.
  harness::InstallerRun run = harness::RunWindowsProgram(windowsTarget + "\\uninstall.exe", {"/S"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(WaitGone(target));
  EXPECT_FALSE(KeyExists(kUninstallKeys + product));
  // The whole start-menu folder must go, not just Beta.lnk.
  EXPECT_FALSE(fs::exists(StartMenuFolder()));
  const std::set<std::string> after = harness::SnapshotDriveC();
  // This compares with the snapshot taken before version 1, so anything either version left
  // counts.
  EXPECT_EQ(Difference(after, before), std::vector<std::string>{}) << "left behind";
  EXPECT_EQ(Difference(before, after), std::vector<std::string>{}) << "removed, though not installed";
}

}  // namespace
