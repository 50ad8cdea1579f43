// setup.exe's command line as deployment tools use it, run as real processes under
// Wine: the silent words, the install folder from /DIR= and /D=, /S alone and /S with
// a path, /SUPPRESSMSGBOXES, /NORESTART, /HELP, and the exit codes they end with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

using harness::ReadText;
using harness::WriteText;

const char kBase[] = "C:\\FerryE2E\\Switches";

class Switches : public testing::Test {
 protected:
  fs::path dir, target;
  void SetUp() override {
    dir = harness::TestFolder("switches");
    target = harness::DriveC() / "FerryE2E" / "Switches";
    fs::remove_all(target);
  }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove_all(target);
  }

  // A wizard package whose after-install program asks first (message 7/33) and
  // records that it ran in dir/actions.log.
  fs::path BuildWizardPackage() {
    WriteText(dir / "payload" / "a.txt", "alpha\n");
    WriteText(dir / "payload" / "tool.exe", ReadText(FERRY_RECORDER));
    const std::string log = harness::TomlEscaped(harness::WindowsPath(dir / "actions.log"));
    const std::string project = "product = \"Ferry Switches\"\nregister-uninstall = false\n"
                                "default-folder = \"" + harness::TomlEscaped(std::string(kBase) + "\\default") +
                                "\"\n[[files]]\nsource = \"payload/a.txt\"\n"
                                "[[files]]\nsource = \"payload/tool.exe\"\n"
                                "action = { when = \"after-install\", wait = true, ask = true, arguments = \"\\\"" +
                                log + "\\\" tool\" }\n";
    harness::Command built = harness::BuildProject(dir, project);
    EXPECT_EQ(built.status, 0) << built.output;
    return dir / "setup.exe";
  }
};

// The folders under kBase that received a.txt.
std::vector<std::string> InstalledFolders(const fs::path& base) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(base, ec))
    if (e.path().filename() == "a.txt") out.push_back(fs::relative(e.path().parent_path(), base).string());
  return out;
}

TEST_F(Switches, CommandLinesDecideModeFolderAndExitCode) {
  const fs::path setup = BuildWizardPackage();
  const fs::path bare = dir / "bare.exe";
  fs::copy_file(FERRY_STUB_FILE, bare);
  const std::string longFolder = std::string(kBase) + "\\" + std::string(300, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool unattended;       // a window is left to end by itself
    bool stub;             // run the bare engine, which reads the package through /S
    long exitCode;
    bool window;           // the main window came up
    std::string folder;    // where a.txt went under kBase; "" = nothing installed
    size_t boxes;          // message boxes shown
    bool actionRan;
  } cases[] = {
      {"no switch: the wizard, cancelled by the user", {}, false, false, 1602, true, "", 2, false},
      {"/SILENT: only the progress", {"/SILENT"}, true, false, 0, true, "default", 1, true},
      {"/VERYSILENT: no window", {"/VERYSILENT"}, true, false, 0, false, "default", 1, true},
      {"/verysilent in lower case", {"/verysilent"}, true, false, 0, false, "default", 1, true},
      {"/S alone", {"/S"}, true, false, 0, false, "default", 1, true},
      {"/S before another switch", {"/S", "/N"}, true, false, 0, false, "default", 1, true},
      {"/S with a path, then /VERYSILENT", {"/S", harness::WindowsPath(setup), "/VERYSILENT"}, true, true, 0, false,
       "default", 1, true},
      {"/SUPPRESSMSGBOXES: the question takes its default, Yes", {"/VERYSILENT", "/SUPPRESSMSGBOXES"}, true, false, 0,
       false, "default", 0, true},
      {"/DIR= with blanks and quotes", {"/VERYSILENT", "/DIR=\"" + std::string(kBase) + "\\with blanks\\app\""}, true,
       false, 0, false, "with blanks/app", 1, true},
      {"/DIR= without quotes", {"/DIR=" + std::string(kBase) + "\\plain", "/S"}, true, false, 0, false, "plain", 1,
       true},
      {"/D= takes the rest of the line, blanks included",
       {"/S", "/D=" + std::string(kBase) + "\\nsis", "style"}, true, false, 0, false, "nsis style", 1, true},
      {"/DIR= too long for a folder: nothing installed", {"/VERYSILENT", "/DIR=" + longFolder}, true, false, 5, false,
       "", 0, false},
      {"/HELP: the list of switches, nothing installed", {"/HELP"}, false, false, 0, false, "", 1, false},
      {"/?", {"/?"}, false, false, 0, false, "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    fs::remove(dir / "actions.log");
    const fs::path program = c.stub ? bare : setup;
    harness::InstallerRun run = c.unattended
                                    ? harness::RunUnattended(program, c.arguments, harness::Answer::Yes)
                                    : harness::RunUnderWine(program, c.arguments, harness::Answer::Yes);
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_EQ(run.sawWindow, c.window) << run.output;
    EXPECT_EQ(run.boxes.size(), c.boxes) << run.output;
    const std::vector<std::string> folders = InstalledFolders(target);
    if (c.folder.empty()) {
      EXPECT_TRUE(folders.empty()) << folders.front();
    } else {
      EXPECT_EQ(folders, std::vector<std::string>{c.folder});
    }
    EXPECT_EQ(fs::exists(dir / "actions.log"), c.actionRan);
  }
}

TEST_F(Switches, HelpListsTheSwitchesUnderTheProductTitle) {
  harness::InstallerRun run = harness::RunUnderWine(BuildWizardPackage(), {"/?"});
  ASSERT_EQ(run.boxes.size(), 1u) << run.output;
  EXPECT_EQ(run.boxes[0].rfind("Ferry Switches Setup | ", 0), 0u) << run.boxes[0];
  // The box's text spans several lines of the driver's output.
  const std::string box = run.output.substr(run.output.find("box: "));
  for (const char* word : {"/SILENT", "/VERYSILENT", "/SUPPRESSMSGBOXES", "/DIR=", "/D=", "/NORESTART", "1602"})
    EXPECT_NE(box.find(word), std::string::npos) << word << " in " << box;
}

// A file in use is replaced at the next start. A package that asks for the restart
// even in a silent run asks; with /NORESTART it does not, and the exit code alone
// reports the restart.
TEST_F(Switches, NoRestartLeavesTheRestartToTheExitCode) {
  WriteText(dir / "payload" / "a.txt", "alpha\n");
  const std::string folder = std::string(kBase) + "\\restart";
  const std::string project = "product = \"Ferry Switches Restart\"\nsilent = true\nregister-uninstall = false\n"
                              "ask-restart-when-silent = true\ndefault-folder = \"" +
                              harness::TomlEscaped(folder) + "\"\n[[files]]\nsource = \"payload\"\n";
  ASSERT_EQ(harness::BuildProject(dir, project).status, 0);
  ASSERT_EQ(harness::RunUnderWine(dir / "setup.exe").exitCode, 0);
  WriteText(dir / "payload" / "a.txt", "alpha, second edition\n");
  ASSERT_EQ(harness::BuildProject(dir, project).status, 0);
  const std::string pending = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
  const std::vector<std::string> hold = {folder + "\\a.txt"};

  harness::InstallerRun asked = harness::RunUnderWine(dir / "setup.exe", {}, harness::Answer::Ok, 60000, hold);
  EXPECT_EQ(asked.exitCode, -2) << asked.output;
  ASSERT_EQ(asked.boxes.size(), 1u) << asked.output;
  EXPECT_NE(asked.boxes[0].find("restart"), std::string::npos) << asked.boxes[0];

  harness::InstallerRun quiet =
      harness::RunUnderWine(dir / "setup.exe", {"/NORESTART"}, harness::Answer::Ok, 60000, hold);
  EXPECT_EQ(quiet.exitCode, -2) << quiet.output;
  EXPECT_TRUE(quiet.boxes.empty()) << quiet.output;
  EXPECT_EQ(ReadText(target / "restart" / "a.txt"), "alpha\n");
  harness::RunWine({"reg", "delete", pending, "/v", "PendingFileRenameOperations", "/f"});
}

}  // namespace
