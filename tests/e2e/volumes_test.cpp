// Spanned installers end to end: ferry builds setup.exe with setup.D01 and setup.D02
// (volume-size in the project), and the real setup.exe installs across them; started
// as a temporary copy (/DEL) without setup.D02 it asks for the disk, and the driver
// answers as a user would: OK once the volume is back, or Cancel and Yes (code 15).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

std::string Noise(size_t n, uint32_t seed) {
  std::string b(n, 0);
  for (char& x : b) {
    seed = seed * 1103515245 + 12345;
    x = char(seed >> 16);  // incompressible: the streams are as long as the files
  }
  return b;
}

class SpannedInstall : public testing::Test {
 protected:
  fs::path dir, target;
  std::string windowsTarget = "C:\\FerryE2E\\Volumes";
  // Two files of 300,000 bytes in 300K volumes: the engine and the package's settings
  // (under 300K) come first, so the first file runs from setup.exe into setup.D01 and
  // the second from setup.D01 into setup.D02, whatever the engine's exact size.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"first.bin", Noise(300000, 1)}, {"second.bin", Noise(300000, 2)}, {"note.txt", "spanned\n"}};

  void SetUp() override {
    dir = harness::TestFolder("volumes");
    target = harness::DriveC() / "FerryE2E" / "Volumes";
    fs::remove_all(target);
    Build(true);
  }
  // Builds dir/setup.exe with its volumes: silent, or with the wizard.
  void Build(bool silent) {
    std::string project = "product = \"Ferry Test Volumes\"\nsilent = " + std::string(silent ? "true" : "false") +
                          "\nuninstaller = false\n"
                          "volume-size = \"300K\"\ndefault-folder = \"" + harness::TomlEscaped(windowsTarget) + "\"\n";
    for (const auto& [name, bytes] : files) {
      harness::WriteText(dir / "payload" / name, bytes);
      project += "[[files]]\nsource = \"payload/" + name + "\"\n";
    }
    harness::Command c = harness::BuildProject(dir, project);
    ASSERT_EQ(c.status, 0) << c.output;
    ASSERT_TRUE(fs::exists(dir / "setup.D02"));
    ASSERT_FALSE(fs::exists(dir / "setup.D03"));
  }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove_all(target);
  }
  bool Installed(size_t i) {
    const fs::path p = target / files[i].first;
    return fs::exists(p) && harness::ReadText(p) == files[i].second;
  }
  // Puts the volume back once the second file is being written (its stream runs into
  // the missing volume, so the prompt is up by then), or after a minute at most.
  std::thread PutBackLater(const fs::path& aside, const fs::path& volume) {
    return std::thread([this, aside, volume] {
      for (int i = 0; i < 600 && !fs::exists(target / "second.$$A"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      fs::rename(aside, volume);
    });
  }
  std::vector<std::string> Leftovers() {
    std::vector<std::string> left;
    if (!fs::exists(target)) return left;
    for (const auto& e : fs::directory_iterator(target)) {
      bool known = false;
      for (const auto& f : files) known = known || e.path().filename() == f.first;
      if (!known) left.push_back(e.path().filename().string());
    }
    return left;
  }
};

TEST_F(SpannedInstall, InstallsAcrossThreeVolumes) {
  harness::InstallerRun r = harness::RunUnderWine(dir / "setup.exe");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(Installed(i)) << files[i].first;
  EXPECT_TRUE(Leftovers().empty());

  // Without setup.D02 a run from its own place fails with 18 and leaves no
  // temporary file.
  fs::remove_all(target);
  fs::remove(dir / "setup.D02");
  r = harness::RunUnderWine(dir / "setup.exe");
  EXPECT_EQ(r.exitCode, 18) << r.output;
  EXPECT_TRUE(Installed(0));
  EXPECT_FALSE(Installed(1));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(SpannedInstall, TheTemporaryCopyAsksForTheDisk) {
  const fs::path d02 = dir / "setup.D02", aside = dir / "d02.aside";
  const std::string prompt = "Ferry Test Volumes Setup | Please insert disk 3 and click OK.";
  struct Case {
    const char* name;
    harness::Answer answer;
    long exitCode;
  } cases[] = {{"Cancel and Yes", harness::Answer::Cancel, 15}, {"OK until the disk is back", harness::Answer::Ok, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    fs::rename(d02, aside);
    // With OK the prompt comes again and again until the volume is back.
    std::thread disk;
    if (c.answer == harness::Answer::Ok)
      disk = PutBackLater(aside, d02);
    harness::InstallerRun r = harness::RunUnderWine(dir / "setup.exe", {"/DEL"}, c.answer);
    if (disk.joinable()) disk.join();
    else fs::rename(aside, d02);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    ASSERT_FALSE(r.boxes.empty()) << r.output;
    EXPECT_EQ(r.boxes[0], prompt) << r.output;
    if (c.answer == harness::Answer::Cancel) {
      ASSERT_EQ(r.boxes.size(), 2u) << r.output;
      EXPECT_NE(r.boxes[1].find("?"), std::string::npos) << r.boxes[1];  // do you want to stop?
      EXPECT_FALSE(Installed(1));
    } else {
      for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(Installed(i)) << files[i].first;
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// The wizard's installation page waits for the disk the same way: the prompt comes
// again until the volume is back, then the installation goes on to the finish page.
TEST_F(SpannedInstall, TheWizardOfATemporaryCopyWaitsForTheDisk) {
  Build(false);
  const fs::path d02 = dir / "setup.D02", aside = dir / "d02.aside";
  fs::rename(d02, aside);
  std::thread disk = PutBackLater(aside, d02);
  harness::InstallerRun r = harness::WalkWizard(dir / "setup.exe", {"/DEL"}, dir / "page");
  disk.join();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(std::find(r.boxes.begin(), r.boxes.end(), "Ferry Test Volumes Setup | Please insert disk 3 and click OK."),
            r.boxes.end())
      << r.output;
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(Installed(i)) << files[i].first;
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
