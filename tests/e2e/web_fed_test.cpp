// A web-fed installer end to end: ferry builds setup.exe with some files in a data
// folder, a web server on 127.0.0.1 serves that folder (tests/data/data_server.py,
// started here and ended with the test), and the installer fetches them under Wine.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "wine_harness.h"

// Declared so posix_spawn can hand this process's environment on to the server.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using harness::ReadText;
using harness::WriteText;

// Each test has a folder and target named after the test and its own data server child. SetUp
// creates dir/setup-data before the server starts, and Build only fills it later, so the server's
// root exists from the start.
class WebFed : public testing::Test {
 protected:
  fs::path dir, target;
  std::string windowsTarget;
  // Stays 0 when posix_spawn fails, so TearDown signals only a child that was really started.
  pid_t server = 0;
  int port = 0;

  void SetUp() override {
    // The test's name keys the folder, the Windows target and the product name, so the two tests
    // never share any of them.
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = harness::TestFolder("web-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir / "setup-data");
    windowsTarget = "C:\\FerryE2E\\" + name;
    target = harness::DriveC() / "FerryE2E" / name;
    fs::remove_all(target);
    // Fetch folders left by earlier runs go first, so FetchFolders().empty() at the end judges
    // only this run.
    ClearFetchFolders();
    // The server serves the data folder the build writes; it ends with the test, or
    // by itself after its life time.
    const std::string portFile = (dir / "port").string(), log = (dir / "requests.log").string(),
                      root = (dir / "setup-data").string();
    // The server writes its port to portFile once it listens. --life 300 lets it end by itself if
    // TearDown never signals it.
    const char* argv[] = {"/usr/bin/python3", FERRY_DATA_SERVER, "--root", root.c_str(), "--port-file",
                          portFile.c_str(), "--log", log.c_str(), "--life", "300", nullptr};
    // posix_spawn takes char* const[], hence the const_cast. A fatal failure here skips the test
    // body, but TearDown still runs.
    ASSERT_EQ(posix_spawn(&server, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Polls up to 200 times at 50 ms, about ten seconds, until the port file exists and holds a
    // non-zero number.
    for (int i = 0; i < 200 && !port; ++i) {
      if (fs::exists(portFile)) port = std::stoi(ReadText(portFile));
      if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(port, 0) << "the test web server did not start";
  }
  void TearDown() override {
    // SIGTERM, then waitpid, reaps the child so no zombie is left and its port is free for the
    // next test.
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    fs::remove_all(dir);
    fs::remove_all(target);
  }

  // The fetch folders in the prefix's temporary folders (the user's and Windows').
  static std::vector<fs::path> FetchFolders() {
    std::vector<fs::path> out;
    std::error_code ec;
    std::vector<fs::path> temps = {harness::DriveC() / "windows" / "temp"};
    for (auto& user : fs::directory_iterator(harness::DriveC() / "users", ec)) temps.push_back(user.path() / "Temp");
    for (const fs::path& temp : temps)
      for (auto& e : fs::directory_iterator(temp, ec))
        if (e.path().filename().string().starts_with("zqptmp")) out.push_back(e.path());
    return out;
  }
  static void ClearFetchFolders() {
    for (const fs::path& p : FetchFolders()) fs::remove_all(p);
  }

  std::string Url(const std::string& mode) { return "http://127.0.0.1:" + std::to_string(port) + "/" + mode + "/"; }

  // Only the .pak files match external-files, so they go to setup-data and are fetched from
  // data-location, while app.txt stays inside setup.exe. The checks use EXPECT because ASSERT
  // cannot appear in a function that returns a value.
  fs::path Build(const std::string& location) {
    WriteText(dir / "payload" / "app.txt", "the program\n");
    // The odd sizes and trailing markers make a truncated file, or one swapped with the other,
    // fail the comparison.
    WriteText(dir / "payload" / "levels" / "one.pak", std::string(200000, 'x') + "one");
    WriteText(dir / "payload" / "levels" / "two.pak", std::string(90000, 'y') + "two");
    const std::string project = "product = \"Ferry Web " + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                "\"\nsilent = true\ndefault-folder = \"" + harness::TomlEscaped(windowsTarget) +
                                "\"\nuninstaller = false\ndata-location = \"" + location +
                                "\"\nexternal-files = [\"*.pak\"]\n\n[[files]]\nsource = \"payload\"\n";
    harness::Command c = harness::BuildProject(dir, project);
    EXPECT_EQ(c.status, 0) << c.output;
    EXPECT_TRUE(fs::exists(dir / "setup-data" / "0.bin")) << c.output;
    return dir / "setup.exe";
  }

  // Counts newline characters in the server's log, one per logged line. It returns 0 when the log
  // was never written.
  int Requests() {
    std::error_code ec;
    if (!fs::exists(dir / "requests.log", ec)) return 0;
    const std::string log = ReadText(dir / "requests.log");
    return int(std::count(log.begin(), log.end(), '\n'));
  }
};

TEST_F(WebFed, InstallsItsDataFromTheServerAndLeavesNoFetchFolder) {
  fs::path setup = Build(Url("files"));
  harness::InstallerRun run = harness::RunUnderWine(setup);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadText(target / "app.txt"), "the program\n");
  EXPECT_EQ(ReadText(target / "levels" / "one.pak"), std::string(200000, 'x') + "one");
  EXPECT_EQ(ReadText(target / "levels" / "two.pak"), std::string(90000, 'y') + "two");
  EXPECT_EQ(Requests(), 2) << "each data file fetched once";
  EXPECT_TRUE(FetchFolders().empty()) << "the fetch folder is removed at the end";
}

TEST_F(WebFed, AMissingDataFileEndsWithStatusSixteenAndLeavesNothing) {
  fs::path setup = Build(Url("missing"));
  harness::InstallerRun run = harness::RunUnderWine(setup);
  // Pointing data-location at the "missing" segment must make the run end with status 16 without
  // the data file installed.
  EXPECT_EQ(run.exitCode, 16) << run.output;
  EXPECT_FALSE(fs::exists(target / "levels" / "one.pak"));
  EXPECT_TRUE(FetchFolders().empty()) << "the fetch folder is removed after a failure too";
}

}  // namespace
