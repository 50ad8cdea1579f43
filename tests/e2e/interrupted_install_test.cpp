// Installations killed halfway: version 2 of a product is installed over version 1
// and killed again and again at moments drawn from a fixed seed. After every kill
// each file is whole, the old version or the new one, never missing; a last run
// completes version 2 and leaves no temporary file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

using harness::ReadText;
using harness::WriteText;

constexpr int kFiles = 300;
constexpr int kKills = 8;
constexpr unsigned kSeed = 20240611;

std::string RelativeName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "d%d/f%03d.txt", i % 3, i);
  return name;
}

// The content of file i in a version: its own first line, then a length of its own,
// so that a cut, a mix of versions or another file's bytes all show.
std::string Content(int version, int i) {
  std::string text = "version " + std::to_string(version) + " of file " + std::to_string(i) + "\n";
  const size_t length = 40 + size_t((i * 37 + version * 101) % 700);
  while (text.size() < length) text += char('a' + (i + version + int(text.size())) % 26);
  return text + "\n";
}

class InterruptedInstall : public testing::Test {
 protected:
  fs::path dir, target;
  std::string windowsTarget, product = "Ferry Test InterruptedInstall";

  void SetUp() override {
    dir = harness::TestFolder("interrupted");
    windowsTarget = "C:\\FerryE2E\\InterruptedInstall";
    target = harness::DriveC() / "FerryE2E" / "InterruptedInstall";
    fs::remove_all(target);
  }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove_all(target);
    harness::RunWine({"reg", "delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product, "/f"});
  }

  // Builds version's installer as dir/setup-vN.exe.
  fs::path Build(int version) {
    const fs::path source = dir / ("v" + std::to_string(version));
    for (int i = 0; i < kFiles; ++i) WriteText(source / "payload" / RelativeName(i), Content(version, i));
    const std::string project = "product = \"" + product + "\"\nsilent = true\ndefault-folder = \"" +
                                harness::TomlEscaped(windowsTarget) + "\"\n\n[[files]]\nsource = \"payload\"\n";
    harness::Command c = harness::BuildProject(source, project);
    EXPECT_EQ(c.status, 0) << c.output;
    const fs::path setup = dir / ("setup-v" + std::to_string(version) + ".exe");
    fs::rename(source / "setup.exe", setup);
    return setup;
  }

  // Runs setup through the killer: killed `after` ms past its first change in the
  // install folder. Returns the killer's report line ("killed: MS" or "ended: MS CODE").
  std::string RunAndKill(const fs::path& setup, unsigned after) {
    const fs::path killer = fs::path(FERRY_DRIVER).parent_path() / "ferry-killer.exe";
    harness::Command c = harness::RunWine({killer.string(), "--watch", windowsTarget, "--after", std::to_string(after),
                                           harness::WindowsPath(setup)});
    std::istringstream lines(c.output);
    std::string line, report;
    while (std::getline(lines, line))
      if (line.rfind("killed: ", 0) == 0 || line.rfind("ended: ", 0) == 0) report = line;
    EXPECT_FALSE(report.empty()) << c.output;
    return report;
  }

  // Every file is whole: version 1 or version 2, byte for byte. Returns how many are
  // version 2.
  int CheckEveryFile(const std::string& when) {
    int newer = 0;
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = target / RelativeName(i);
      if (!fs::exists(file)) {
        ADD_FAILURE() << when << ": " << RelativeName(i) << " is missing";
        continue;
      }
      const std::string text = ReadText(file);
      if (text == Content(2, i)) ++newer;
      else if (text != Content(1, i)) ADD_FAILURE() << when << ": " << RelativeName(i) << " is neither version";
    }
    return newer;
  }

  std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(target))
      if (e.path().filename().string().find(".$$") != std::string::npos) found.push_back(e.path().string());
    return found;
  }
};

TEST_F(InterruptedInstall, EveryFileIsOldOrNewAfterEachKillAndARerunCompletes) {
  const fs::path setup1 = Build(1), setup2 = Build(2);
  fs::create_directories(target);

  // Version 1, whole. Its copying time sets the range of the kill moments.
  const std::string first = RunAndKill(setup1, 600000);
  ASSERT_EQ(first.rfind("ended: ", 0), 0u) << first;
  ASSERT_EQ(CheckEveryFile("version 1"), 0);
  unsigned span = unsigned(std::stoul(first.substr(7)));
  span = std::max(span, 200u);

  // Version 2, killed at growing moments within that range: each run gets further,
  // and each may leave the temporary file it was writing. A run that ends before its
  // moment (a rerun over files already new is shorter, and the machine's speed varies)
  // shortens the range to its own length; version 1 is put back whole, and the same
  // moment is tried again. At most three runs per kill.
  std::mt19937 random(kSeed);
  std::vector<double> shares;
  for (int k = 0; k < kKills; ++k) shares.push_back(std::uniform_real_distribution<double>(0.02, 0.9)(random));
  std::sort(shares.begin(), shares.end());
  int killed = 0, halfway = 0;
  for (int run = 0; run < 3 * kKills && killed < kKills; ++run) {
    const unsigned at = unsigned(shares[size_t(killed)] * span);
    const std::string report = RunAndKill(setup2, at);
    const std::string when = "killed " + std::to_string(at) + " ms in (" + report + ")";
    const int newer = CheckEveryFile(when);
    if (newer > 0 && newer < kFiles) ++halfway;
    std::printf("%s: %d of %d files new, %zu temporary files\n", when.c_str(), newer, kFiles, TemporaryFiles().size());
    if (report.rfind("killed: ", 0) == 0) {
      ++killed;
      continue;
    }
    span = std::max(20u, std::min(span, unsigned(std::stoul(report.substr(7)))));
    const std::string restored = RunAndKill(setup1, 600000);
    ASSERT_EQ(restored.rfind("ended: ", 0), 0u) << restored;
    ASSERT_EQ(CheckEveryFile("version 1 put back"), 0);
  }
  // The moments must have hit the copying, or the test proves nothing.
  EXPECT_GE(killed, kKills / 2);
  EXPECT_GE(halfway, 1) << "no kill stopped the copying between two files";

  // Two more leftovers beside version 1's files: a stale temporary file, and a link
  // of a temporary file's name to a file outside the install folder. Links are never
  // followed: the link stays, and the file it points to keeps its content.
  WriteText(target / "d0" / "f000.$$P", "left by an earlier run");
  const fs::path outside = dir / "outside.txt", link = target / "d1" / "f001.$$Q";
  WriteText(outside, "not the installer's");
  fs::create_symlink(outside, link);

  // A run to the end completes version 2 and takes every temporary file with it.
  harness::InstallerRun run = harness::RunUnderWine(setup2);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(run.boxes.empty()) << run.output;
  EXPECT_EQ(CheckEveryFile("after the last run"), kFiles);
  EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{link.string()});
  EXPECT_EQ(ReadText(outside), "not the installer's");
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
