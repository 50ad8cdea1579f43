// Installers built by ferry and started under Wine: the engine finds and loads the
// package ferry wrote, and ends with the documented exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

class Loading : public testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    dir = harness::TestFolder("e2e-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir / "payload" / "sub");
    Write(dir / "payload" / "a.txt", "alpha\n");
    Write(dir / "payload" / "sub" / "b.txt", std::string(50000, 'b'));
    Write(dir / "payload" / "empty.txt", "");
  }
  void TearDown() override { fs::remove_all(dir); }

  static void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  // Builds project text into setup.exe; returns its path.
  fs::path Build(const std::string& project) {
    Write(dir / "ferry.toml", project);
    return BuildProject(dir / "ferry.toml", dir / "setup.exe");
  }

  static fs::path BuildProject(const fs::path& project, const fs::path& out) {
    harness::Command c = harness::BuildInstaller(project, out);
    EXPECT_EQ(c.status, 0) << c.output;
    return out;
  }

  static void Resize(const fs::path& p, long delta) {
    auto size = fs::file_size(p);
    if (delta < 0) {
      fs::resize_file(p, size - uintmax_t(-delta));
    } else {
      std::ofstream(p, std::ios::binary | std::ios::app) << std::string(size_t(delta), 'x');
    }
  }
};

const char* kProject = R"(product = "Acme Writer"

[[files]]
source = "payload"
)";

// The exit code of a run that the user cancelled.
constexpr long kCancelled = 1602;

// A loaded package shows its wizard; the driver presses Cancel, answers the quit
// question with Yes and sees the notice that setup was stopped.
bool CancelledWizard(const harness::InstallerRun& run) {
  return run.boxes.size() == 2 && run.boxes[0].find("quit") != std::string::npos &&
         run.boxes[1].find("stopped") != std::string::npos;
}

TEST_F(Loading, TheDemoShowsItsWizardAndCancelsCleanly) {
  fs::path setup = BuildProject(fs::path(FERRY_EXAMPLES) / "demo" / "ferry.toml", dir / "demo.exe");
  harness::InstallerRun run = harness::RunUnderWine(setup);
  EXPECT_EQ(run.exitCode, kCancelled) << run.output;
  EXPECT_TRUE(CancelledWizard(run)) << run.output;
}

TEST_F(Loading, ArchiveCompletenessDecidesTheExitCode) {
  fs::path setup = Build(kProject);
  fs::path copy = dir / "copy.exe";
  struct Case {
    const char* name;
    long delta;
    long exitCode;
    bool wizard;
  } cases[] = {
      {"as built", 0, kCancelled, true},
      {"extra bytes after the archive", 7, kCancelled, true},
      {"one byte short", -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(setup, copy, fs::copy_options::overwrite_existing);
    if (c.delta) Resize(copy, c.delta);
    harness::InstallerRun run = harness::RunUnderWine(copy);
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (c.wizard) {
      EXPECT_TRUE(CancelledWizard(run)) << run.output;
    } else {
      // No wizard: only the package's own message, titled with the product.
      ASSERT_EQ(run.boxes.size(), 1u) << run.output;
      EXPECT_NE(run.boxes[0].find("Acme Writer"), std::string::npos) << run.boxes[0];
      EXPECT_GT(run.boxes[0].size(), std::string("Acme Writer | ").size() + 10) << run.boxes[0];
    }
  }
}

TEST_F(Loading, ASilentPackageNeverShowsTheLoadFailure) {
  fs::path setup = Build(std::string("silent = true\n") + kProject);
  Resize(setup, -1);
  harness::InstallerRun run = harness::RunUnderWine(setup);
  EXPECT_EQ(run.exitCode, -1) << run.output;
  EXPECT_TRUE(run.boxes.empty()) << run.output;
  // The wizard switch turns the silent bit off, so the message shows again.
  run = harness::RunUnderWine(setup, {"/V"});
  EXPECT_EQ(run.exitCode, -1) << run.output;
  EXPECT_EQ(run.boxes.size(), 1u) << run.output;
}

TEST_F(Loading, Bzip2PackagesLoad) {
  fs::path setup = Build(std::string("compression = \"bzip2\"\n") + kProject);
  harness::InstallerRun run = harness::RunUnderWine(setup);
  EXPECT_EQ(run.exitCode, kCancelled) << run.output;
  EXPECT_TRUE(CancelledWizard(run)) << run.output;
}

TEST_F(Loading, TheSourceSwitchLoadsAnotherFile) {
  fs::path setup = Build(kProject);
  fs::path bare = dir / "bare.exe";
  fs::copy_file(FERRY_STUB_FILE, bare);
  harness::InstallerRun run = harness::RunUnderWine(bare);
  EXPECT_EQ(run.exitCode, -1) << run.output;
  run = harness::RunUnderWine(bare, {"/S" + harness::WindowsPath(setup)});
  EXPECT_EQ(run.exitCode, kCancelled) << run.output;
  EXPECT_TRUE(CancelledWizard(run)) << run.output;
}

}  // namespace
