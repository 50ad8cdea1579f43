// scope = "user": a per-user installation under Wine writes only the user's own
// places. The whole HKLM hive and drive C are compared before and after: nothing
// changes under HKLM, Program Files or the Windows folder; the files land under the
// user's local application data, the uninstall registration under HKCU, and setup.exe
// asks for no administrator rights.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

using harness::WriteText;

// Every line of `reg export HKLM`, prefixed with the key it belongs to.
std::set<std::string> MachineHive(const fs::path& scratch) {
  const fs::path file = scratch / "hklm.reg";
  fs::remove(file);
  harness::RunWine({"reg", "export", "HKLM", harness::WindowsPath(file), "/y"});
  std::string raw = harness::ReadText(file);
  // reg writes UTF-16; the hive's names are ASCII, so the low bytes are the text.
  std::string text;
  for (size_t i = 2; i + 1 < raw.size(); i += 2)
    if (raw[i] != '\r') text += raw[i + 1] == 0 ? raw[i] : '?';
  std::set<std::string> lines;
  std::string key;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] == '[') key = line;
    // Wine records its display driver here whenever a program opens a window, and its
    // start-up (wineboot, when the server starts anew) may make the empty machine
    // run-once key; a value in that key still counts.
    const bool wineDisplay = key.rfind("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video", 0) == 0;
    const bool wineBootKey = line == "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce]";
    if (!line.empty() && !wineDisplay && !wineBootKey) lines.insert(key + " " + line);
    at = end + 1;
  }
  return lines;
}

// Removes what an installation of product left in the users' profiles.
void RemoveInstalled(const std::string& product) {
  std::error_code ec;
  for (const auto& user : fs::directory_iterator(harness::DriveC() / "users", ec)) {
    fs::remove_all(user.path() / "AppData" / "Local" / "Programs" / product, ec);
    fs::remove_all(user.path() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / product, ec);
  }
}

TEST(PerUser, InstallTouchesNothingMachineWide) {
  const fs::path dir = harness::TestFolder("per-user");
  WriteText(dir / "payload" / "a.txt", "alpha\n");
  WriteText(dir / "payload" / "docs" / "b.txt", "beta\n");
  harness::Command built = harness::BuildProject(
      dir, "product = \"Ferry Per User\"\nscope = \"user\"\nsilent = true\nversion = \"1.0\"\n"
           "[[files]]\nsource = \"payload/a.txt\"\nshortcut.start-menu = \"Ferry Per User\"\n"
           "[[files]]\nsource = \"payload/docs\"\ninto = \"docs\"\n"
           "[[registry]]\nkey = \"HKCU\\\\Software\\\\FerryPerUser\"\nvalue = \"Dir\"\ndata = \"#InstallDir#\"\n");
  ASSERT_EQ(built.status, 0) << built.output;

  harness::Command inspected = harness::RunCommand(harness::ShellQuote(FERRY_EXE) + " inspect " +
                                                   harness::ShellQuote((dir / "setup.exe").string()));
  EXPECT_NE(inspected.output.find("runs-as: \"as invoker\""), std::string::npos) << inspected.output;
  EXPECT_NE(inspected.output.find("scope: \"user\""), std::string::npos) << inspected.output;

  // Left by an earlier run, the installation's files would not show as new.
  const std::string uninstall = std::string(harness::kUninstallKeys) + "Ferry Per User";
  RemoveInstalled("Ferry Per User");
  harness::RunWine({"reg", "delete", uninstall, "/f"});

  const std::set<std::string> filesBefore = harness::SnapshotDriveC();
  const std::set<std::string> hiveBefore = MachineHive(dir);
  harness::InstallerRun run = harness::RunUnderWine(dir / "setup.exe", {"/LOG=" + harness::WindowsPath(dir / "log.txt")});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::set<std::string> hiveAfter = MachineHive(dir);
  const std::set<std::string> filesAfter = harness::SnapshotDriveC();

  EXPECT_EQ(harness::Difference(hiveAfter, hiveBefore), std::vector<std::string>{}) << "HKLM gained";
  EXPECT_EQ(harness::Difference(hiveBefore, hiveAfter), std::vector<std::string>{}) << "HKLM lost";
  const std::vector<std::string> added = harness::Difference(filesAfter, filesBefore);
  bool installed = false;
  for (const std::string& path : added) {
    EXPECT_EQ(path.rfind("users/", 0), 0u) << "outside the user's profile: " << path;
    if (path.find("appdata/local/programs/ferry per user/docs/b.txt") != std::string::npos) installed = true;
  }
  EXPECT_TRUE(installed) << testing::PrintToString(added);
  EXPECT_EQ(harness::Difference(filesBefore, filesAfter), std::vector<std::string>{});

  std::string type, data;
  EXPECT_TRUE(harness::QueryRegistry(uninstall, "UninstallString", &type, &data)) << harness::ReadText(dir / "log.txt");
  EXPECT_NE(harness::Lower(data).find("appdata\\local\\programs\\ferry per user\\uninstall.exe"), std::string::npos)
      << data;
  // The uninstaller the user runs from Add/Remove Programs asks for no elevation either.
  std::string uninstaller = data.substr(data.find(':') + 2);  // "C:\users\..." without the quotes
  if (!uninstaller.empty() && uninstaller.back() == '"') uninstaller.pop_back();
  for (char& c : uninstaller)
    if (c == '\\') c = '/';
  harness::Command face = harness::RunCommand(harness::ShellQuote(FERRY_EXE) + " inspect " +
                                              harness::ShellQuote((harness::DriveC() / uninstaller).string()));
  EXPECT_NE(face.output.find("runs-as: \"as invoker\""), std::string::npos) << uninstaller << "\n" << face.output;
  EXPECT_TRUE(harness::QueryRegistry("HKCU\\Software\\FerryPerUser", "Dir", &type, &data));
  EXPECT_NE(harness::ReadText(dir / "log.txt").find("Scope: the current user only"), std::string::npos);

  RemoveInstalled("Ferry Per User");
  harness::RunWine({"reg", "delete", "HKCU\\Software\\FerryPerUser", "/f"});
  harness::RunWine({"reg", "delete", uninstall, "/f"});
  fs::remove_all(dir);
}

// A per-user installation that waits for a restart registers its copy in the user's
// run-once key, from the user's temporary folder: HKLM stays as it was.
TEST(PerUser, WaitingForTheRestartStaysWithTheUser) {
  const fs::path dir = harness::TestFolder("per-user-restart");
  WriteText(dir / "payload" / "rec.exe", harness::ReadText(FERRY_RECORDER));
  harness::Command built = harness::BuildProject(
      dir, "product = \"Ferry Per User Restart\"\nscope = \"user\"\nalways-restart = true\n"
           "uninstaller = false\nregister-uninstall = false\n"
           "[[files]]\nsource = \"payload/rec.exe\"\n"
           "action = { when = \"after-install\", after-restart = true, arguments = \"ran\" }\n");
  ASSERT_EQ(built.status, 0) << built.output;
  const std::string runOnce = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  harness::RunWine({"reg", "delete", runOnce, "/v", "ZQLaunch000", "/f"});

  const std::set<std::string> hiveBefore = MachineHive(dir);
  // The wizard walked to its end; the restart it then proposes is declined.
  harness::Command run = harness::RunWine(
      {FERRY_DRIVER, "--walk", harness::WindowsPath(dir / "page-"), harness::WindowsPath(dir / "setup.exe")});
  const std::set<std::string> hiveAfter = MachineHive(dir);
  EXPECT_NE(run.output.find("exit: -2"), std::string::npos) << run.output;
  EXPECT_EQ(harness::Difference(hiveAfter, hiveBefore), std::vector<std::string>{}) << "HKLM gained";

  std::string type, command;
  ASSERT_TRUE(harness::QueryRegistry(runOnce, "ZQLaunch000", &type, &command)) << run.output;
  EXPECT_NE(harness::Lower(command).find("\\temp\\_inst"), std::string::npos) << command;
  EXPECT_NE(command.find(" /B1 /DEL"), std::string::npos) << command;
  harness::RunWine({"reg", "delete", runOnce, "/v", "ZQLaunch000", "/f"});
  // The copy waits in the user's temporary folder for the restart; it goes with the test.
  const size_t open = command.find('"'), close = command.find('"', open + 1);
  if (open != std::string::npos && close != std::string::npos) {
    std::string copy = command.substr(open + 1, close - open - 1);
    if (copy.size() > 3 && (copy[0] == 'C' || copy[0] == 'c')) {
      std::string relative = copy.substr(3);
      for (char& c : relative)
        if (c == '\\') c = '/';
      std::error_code ec;
      fs::remove(harness::DriveC() / relative, ec);
    }
  }
  RemoveInstalled("Ferry Per User Restart");
  fs::remove_all(dir);
}

}  // namespace
