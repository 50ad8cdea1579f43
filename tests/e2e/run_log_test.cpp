// The run log (/LOG, /LOG="file", FERRY_LOG) of real installations under Wine, read
// back: one line per file with the decision and its reason (written, replaced, kept
// because it is never overwritten, kept because the installed version is newer,
// scheduled for replacement at the restart), the registry, INI and program steps,
// the result; the default file name in the temporary folder; no log unless asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

using harness::ReadText;
using harness::WriteText;

const char kFolder[] = "C:\\FerryE2E\\Log";

// The lines of text that begin with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// Logs of the default name for product, anywhere in the users' folders of drive C.
std::vector<fs::path> DefaultLogs(const std::string& product) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(harness::DriveC() / "users", ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(product + " setup ", 0) == 0 && it->path().extension() == ".log") out.push_back(it->path());
  }
  return out;
}

class RunLog : public testing::Test {
 protected:
  fs::path dir, target;
  void SetUp() override {
    dir = harness::TestFolder("run-log");
    target = harness::DriveC() / "FerryE2E" / "Log";
    fs::remove_all(target);
  }
  void TearDown() override {
    unsetenv("FERRY_LOG");
    fs::remove_all(dir);
    fs::remove_all(target);
    harness::RunWine({"reg", "delete", "HKCU\\Software\\FerryLogTest", "/f"});
  }
};

TEST_F(RunLog, EveryFileHasItsDecisionAndReason) {
  // A program of version 9.0 to stand for the newer file already installed: a small
  // installer, whose version resource ferry writes.
  fs::create_directories(dir / "newer");
  WriteText(dir / "newer" / "payload" / "x.txt", "x");
  ASSERT_EQ(harness::BuildProject(dir / "newer", "product = \"Newer\"\nversion = \"9.0\"\nuninstaller = false\n"
                                                 "[[files]]\nsource = \"payload/x.txt\"\n").status, 0);
  const std::string newer = ReadText(dir / "newer" / "setup.exe");
  ASSERT_FALSE(newer.empty());

  for (const char* name : {"new.txt", "old.txt", "keep.txt", "busy.txt"})
    WriteText(dir / "payload" / name, std::string("package's ") + name);
  WriteText(dir / "payload" / "tool.exe", "version 1.0 of the tool");
  WriteText(dir / "payload" / "rec.exe", ReadText(FERRY_RECORDER));
  const std::string record = harness::TomlEscaped(harness::WindowsPath(dir / "actions.log"));
  const std::string project =
      "product = \"Ferry Log Test\"\nsilent = true\nregister-uninstall = false\nuninstaller = false\n"
      "default-folder = \"" + harness::TomlEscaped(kFolder) + "\"\n"
      "[[files]]\nsource = \"payload/new.txt\"\n"
      "[[files]]\nsource = \"payload/old.txt\"\n"
      "[[files]]\nsource = \"payload/keep.txt\"\nnever-overwrite = true\n"
      "[[files]]\nsource = \"payload/tool.exe\"\nversion-check = true\nversion = \"1.0\"\n"
      "[[files]]\nsource = \"payload/busy.txt\"\n"
      "[[files]]\nsource = \"payload/rec.exe\"\n"
      "action = { when = \"after-install\", wait = true, arguments = \"\\\"" + record + "\\\" ran\" }\n"
      "[[registry]]\nkey = \"HKCU\\\\Software\\\\FerryLogTest\"\nvalue = \"Dir\"\ndata = \"#InstallDir#\"\n"
      "[[ini]]\nfile = \"#InstallDir#\\\\settings.ini\"\nsection = \"Paths\"\nkey = \"Home\"\nvalue = \"#InstallDir#\"\n";
  ASSERT_EQ(harness::BuildProject(dir, project).status, 0);

  // What is already there: an old file, one never overwritten, a newer version of the
  // tool, and a file that stays open while the installer runs.
  for (const char* name : {"old.txt", "keep.txt", "busy.txt"}) WriteText(target / name, std::string("earlier ") + name);
  WriteText(target / "tool.exe", newer);
  const std::string logFile = harness::WindowsPath(dir / "logs" / "install log.txt");
  fs::create_directories(dir / "logs");
  harness::InstallerRun run = harness::RunUnderWine(dir / "setup.exe", {"/LOG=\"" + logFile + "\""},
                                                    harness::Answer::Ok, 60000, {std::string(kFolder) + "\\busy.txt"});
  harness::RunWine({"reg", "delete", "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "/v",
                    "PendingFileRenameOperations", "/f"});
  EXPECT_EQ(run.exitCode, -2) << run.output;
  const std::string log = ReadText(dir / "logs" / "install log.txt");
  ASSERT_FALSE(log.empty()) << run.output;

  const std::string f = std::string("File ") + kFolder + "\\";
  const std::vector<std::string> expected = {
      f + "new.txt: written",
      f + "old.txt: replaced",
      f + "keep.txt: kept: it exists and is never overwritten",
      f + "tool.exe: kept: the installed version is newer",
      f + "busy.txt: in use: scheduled for replacement at the next restart",
      f + "rec.exe: written",
  };
  EXPECT_EQ(LinesStartingWith(log, "File "), expected) << log;
  // The log only records: the files are as the decisions say.
  EXPECT_EQ(ReadText(target / "old.txt"), "package's old.txt");
  EXPECT_EQ(ReadText(target / "keep.txt"), "earlier keep.txt");
  EXPECT_EQ(ReadText(target / "tool.exe"), newer);
  EXPECT_EQ(ReadText(target / "busy.txt"), "earlier busy.txt");

  for (const std::string& line : {std::string("Install group 1: Ferry Log Test"),
                                  std::string("Install folder: ") + kFolder + " (the package's default folder)",
                                  std::string("Run mode: silent: the package installs without a window"),
                                  std::string("Registry write HKCU\\Software\\FerryLogTest value \"Dir\": done"),
                                  std::string("INI write ") + kFolder + "\\settings.ini [Paths] Home: done",
                                  std::string("Result: installed; Windows must restart to finish (left to the user)"),
                                  std::string("Exit code: -2")})
    EXPECT_EQ(LinesStartingWith(log, line).size(), 1u) << line << "\n" << log;
  const std::vector<std::string> program = LinesStartingWith(log, "Program \"" + std::string(kFolder) + "\\rec.exe\"");
  ASSERT_EQ(program.size(), 1u) << log;
  EXPECT_NE(program[0].find("ended with exit code 0"), std::string::npos) << program[0];
  EXPECT_NE(ReadText(dir / "actions.log").find("ran"), std::string::npos);

  // A second run appends to the named file, after a blank line.
  harness::InstallerRun again = harness::RunUnderWine(dir / "setup.exe", {"/VERYSILENT", "/LOG=\"" + logFile + "\""});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  const std::string both = ReadText(dir / "logs" / "install log.txt");
  EXPECT_EQ(both.compare(0, log.size(), log), 0);
  EXPECT_EQ(LinesStartingWith(both, "Exit code: ").size(), 2u) << both;
  EXPECT_EQ(both.substr(log.size(), 2), "\r\n");
}

// /LOG alone writes "<product> setup <date> <time>.log" into the temporary folder,
// FERRY_LOG names a folder for it; without either no log is written.
TEST_F(RunLog, DefaultNameTemporaryFolderAndEnvironment) {
  const std::string product = "Ferry Log Default";
  WriteText(dir / "payload" / "a.txt", "a");
  ASSERT_EQ(harness::BuildProject(dir, "product = \"" + product + "\"\nsilent = true\nregister-uninstall = false\n"
                                       "uninstaller = false\ndefault-folder = \"" + harness::TomlEscaped(kFolder) +
                                       "\"\n[[files]]\nsource = \"payload/a.txt\"\n").status, 0);
  for (const fs::path& old : DefaultLogs(product)) fs::remove(old);

  EXPECT_EQ(harness::RunUnderWine(dir / "setup.exe").exitCode, 0);
  EXPECT_TRUE(DefaultLogs(product).empty()) << "a log without being asked for";

  EXPECT_EQ(harness::RunUnderWine(dir / "setup.exe", {"/log"}).exitCode, 0);
  std::vector<fs::path> logs = DefaultLogs(product);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(harness::Lower(logs[0].string()).find("/temp/"), std::string::npos) << logs[0];
  const std::string text = ReadText(logs[0]);
  EXPECT_EQ(LinesStartingWith(text, std::string("File ") + kFolder + "\\a.txt: replaced").size(), 1u) << text;
  fs::remove(logs[0]);

  fs::create_directories(dir / "central");
  setenv("FERRY_LOG", harness::WindowsPath(dir / "central").c_str(), 1);
  EXPECT_EQ(harness::RunUnderWine(dir / "setup.exe").exitCode, 0);
  unsetenv("FERRY_LOG");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir / "central")) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(product + " setup 20", 0), 0u) << names[0];
  EXPECT_NE(ReadText(dir / "central" / names[0]).find("Result: installed"), std::string::npos);
}

}  // namespace
