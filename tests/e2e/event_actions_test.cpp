// Event actions of a ferry-built package in a silent installation under Wine:
// programs run at their points in file-list order with their arguments, wait and
// delete-after, the .NET prerequisite that makes an action unnecessary, and /N.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

using harness::ReadText;
using harness::WriteText;
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The 32-bit view of the registry, as the 32-bit engine sees HKLM\Software.
const char kNet20[] = "HKLM\\Software\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727";

class EventActions : public testing::Test {
 protected:
  fs::path dir, target;
  void SetUp() override {
    dir = harness::TestFolder("event-actions");
    fs::remove_all(dir);
    target = harness::DriveC() / "FerryE2E" / "Actions";
    fs::remove_all(target);
    harness::RunWine({"reg", "delete", kNet20, "/reg:32", "/f"});
  }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove_all(target);
    harness::RunWine({"reg", "delete", kNet20, "/reg:32", "/f"});
  }
};

TEST_F(EventActions, ProgramsRunAtTheirPointsInOrder) {
  const std::string recorder = ReadText(FERRY_RECORDER);
  ASSERT_FALSE(recorder.empty());
  for (const char* name : {"first.exe", "helper.exe", "netfx.exe", "late.exe", "app.exe"})
    WriteText(dir / "payload" / name, recorder);
  WriteText(dir / "payload" / "guide.txt", "read me");
  const std::string log = harness::WindowsPath(dir / "actions.log");
  const std::string logInToml = harness::TomlEscaped(log);
  auto action = [&](const std::string& file, const std::string& rest) {
    return "[[files]]\nsource = \"payload/" + file + "\"\naction = { " + rest + ", arguments = \"\\\"" + logInToml +
           "\\\" " + file + " #InstallDir#\" }\n";
  };
  std::string project = "product = \"Ferry Test Actions\"\nsilent = true\nregister-uninstall = false\n"
                        "default-folder = \"C:\\\\FerryE2E\\\\Actions\"\n" +
                        action("first.exe", "when = \"after-install\", wait = true") +
                        action("helper.exe", "when = \"after-install\", wait = true, delete-after = true") +
                        action("netfx.exe",
                               "when = \"after-install\", wait = true, delete-after = true, unless-dotnet = \"2.0\"") +
                        action("late.exe", "when = \"after-wizard\", wait = true") +
                        action("app.exe", "when = \"launch\", wait = true") +
                        "[[files]]\nsource = \"payload/guide.txt\"\naction.when = \"readme\"\n";
  harness::Command built = harness::BuildProject(dir, project);
  ASSERT_EQ(built.status, 0) << built.output << "\n" << project;

  harness::InstallerRun run = harness::RunUnderWine(dir / "setup.exe");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string folder = "C:\\FerryE2E\\Actions";
  auto line = [&](const std::string& file) { return file + " | " + file + " " + folder + " | " + folder; };
  EXPECT_EQ(Lines(ReadText(dir / "actions.log")),
            (std::vector<std::string>{line("first.exe"), line("helper.exe"), line("netfx.exe"), line("late.exe"),
                                      line("app.exe")}));
  // Wait-and-delete removes the program once it has ended; the others stay.
  EXPECT_FALSE(fs::exists(target / "helper.exe"));
  EXPECT_FALSE(fs::exists(target / "netfx.exe"));
  EXPECT_TRUE(fs::exists(target / "first.exe"));
  EXPECT_TRUE(fs::exists(target / "guide.txt"));

  // Second run: .NET 2.0 is present, so its installer is not needed (and still
  // removed); /N leaves the launch box unticked.
  fs::remove(dir / "actions.log");
  harness::Command reg = harness::RunWine({"reg", "add", kNet20, "/v", "Install", "/t", "REG_DWORD", "/d", "1",
                                           "/reg:32", "/f"});
  ASSERT_EQ(reg.status, 0) << reg.output;
  run = harness::RunUnderWine(dir / "setup.exe", {"/N"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(Lines(ReadText(dir / "actions.log")),
            (std::vector<std::string>{line("first.exe"), line("helper.exe"), line("late.exe")}));
  EXPECT_FALSE(fs::exists(target / "netfx.exe"));
}

// An action that waits for a pending restart is not run; a copy of the installer is
// registered to run once after the restart, and that run performs it.
TEST_F(EventActions, ActionsForAfterTheRestartRunFromACopyRegisteredToRunOnce) {
  const std::string runOnce = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  const std::string session = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
  harness::RunWine({"reg", "delete", runOnce, "/reg:32", "/f"});
  WriteText(dir / "payload" / "late.exe", ReadText(FERRY_RECORDER));
  const std::string log = harness::WindowsPath(dir / "actions.log");
  const std::string logInToml = harness::TomlEscaped(log);
  auto build = [&](const std::string& content) {
    WriteText(dir / "payload" / "data.txt", content);
    harness::Command built = harness::BuildProject(dir, "product = \"Ferry Test Restart Actions\"\nsilent = true\nregister-uninstall = false\n"
                              "default-folder = \"C:\\\\FerryE2E\\\\Actions\"\n"
                              "[[files]]\nsource = \"payload/data.txt\"\n"
                              "[[files]]\nsource = \"payload/late.exe\"\naction = { when = \"after-install\", wait = true, "
                              "after-restart = true, arguments = \"\\\"" + logInToml + "\\\" late\" }\n");
    ASSERT_EQ(built.status, 0) << built.output;
  };
  build("first\n");
  ASSERT_EQ(harness::RunUnderWine(dir / "setup.exe").exitCode, 0);
  // Without a restart the action runs at once.
  EXPECT_EQ(Lines(ReadText(dir / "actions.log")).size(), 1u);
  fs::remove(dir / "actions.log");

  // A new data.txt while the old one is in use: the replacement waits for the restart,
  // and so does the action.
  build("second\n");
  harness::RunWine({"reg", "delete", session, "/v", "PendingFileRenameOperations", "/f"});
  harness::InstallerRun run = harness::RunUnderWine(dir / "setup.exe", {}, harness::Answer::Ok, 60000,
                                                    {"C:\\FerryE2E\\Actions\\data.txt"});
  EXPECT_EQ(run.exitCode, -2) << run.output;
  EXPECT_FALSE(fs::exists(dir / "actions.log")) << "the action waits for the restart";
  std::string type, command;
  // The 32-bit engine writes the 32-bit view.
  ASSERT_TRUE(harness::QueryRegistry(runOnce, "ZQLaunch000", &type, &command, "/reg:32"));
  // "C:\...\_instN.exe" /B1 /DEL
  ASSERT_EQ(command.front(), '"') << command;
  const size_t close = command.find('"', 1);
  ASSERT_NE(close, std::string::npos) << command;
  EXPECT_EQ(command.substr(close + 1), " /B1 /DEL");
  const std::string copy = command.substr(1, close - 1);
  // Registered for the whole machine, the copy runs elevated: it lies in a folder of
  // its own in the Windows folder's Temp, not in the user's temporary folder.
  const std::string restartFolders = "C:\\windows\\Temp\\FerryRestart";
  EXPECT_TRUE(harness::EqualsNoCase(copy.substr(0, restartFolders.size()), restartFolders)) << copy;
  EXPECT_TRUE(harness::EqualsNoCase(copy.substr(copy.size() - 11), "\\_inst1.exe")) << copy;

  // The copy is the installer up to the archive chunk's header and size field.
  ASSERT_TRUE(copy.size() > 3 && harness::EqualsNoCase(copy.substr(0, 3), "C:\\")) << copy;
  // Wine finds names without regard to case; the Linux side needs the names on disk.
  fs::path relative = harness::DriveC();
  std::string rest = copy.substr(3);
  for (size_t from = 0; from <= rest.size();) {
    size_t to = rest.find('\\', from);
    if (to == std::string::npos) to = rest.size();
    const std::string part = rest.substr(from, to - from);
    fs::path next = relative / part;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(relative, ec))
      if (harness::EqualsNoCase(e.path().filename().string(), part)) next = e.path();
    relative = next;
    from = to + 1;
  }
  const std::string copied = ReadText(relative);
  const std::string installer = ReadText(dir / "setup.exe");
  ASSERT_GT(copied.size(), 12u);
  EXPECT_LT(copied.size(), installer.size());
  EXPECT_EQ(installer.compare(0, copied.size(), copied), 0);
  EXPECT_EQ(copied.substr(copied.size() - 12, 2), "\x7F\x7F");

  // The restart: the system runs the registered command.
  harness::RunWine({"reg", "delete", session, "/v", "PendingFileRenameOperations", "/f"});
  run = harness::RunUnderWine(relative, {"/B1", "/DEL"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string folder = "C:\\FerryE2E\\Actions";
  EXPECT_EQ(Lines(ReadText(dir / "actions.log")), (std::vector<std::string>{"late.exe | late | " + folder}));
  // The copy removes itself and its folder at the next restart.
  std::string pending;
  ASSERT_TRUE(harness::QueryRegistry(session, "PendingFileRenameOperations", &type, &pending));
  EXPECT_NE(pending.find("_inst1.exe"), std::string::npos) << pending;
  const std::string folderName = relative.parent_path().filename().string();  // FerryRestart<n>
  EXPECT_NE(pending.find("\\" + folderName + "\\0"), std::string::npos) << pending;
  harness::RunWine({"reg", "delete", session, "/v", "PendingFileRenameOperations", "/f"});
  harness::RunWine({"reg", "delete", runOnce, "/reg:32", "/f"});
  fs::remove(relative);
  fs::remove(relative.parent_path());
}

}  // namespace
