// The copy phase of an installer whose archive goes on in setup.D01 and setup.D02:
// files that cross the volume borders in the middle of their streams install byte
// for byte; a missing, cut or empty setup.D02 stops with code 18 naming it and leaves
// no temporary file; in a temporary copy (/DEL) the user is asked for the disk, and
// the test answers the prompt as a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "base/engine_state.h"
#include "copy_steps.h"
#include "install/extract.h"
#include "install/install_sequence.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "win_test_util.h"
#include "wizard_driver.h"

namespace {

using image::Bytes;

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1103515245 + 12345;
    x = uint8_t(seed >> 16);  // incompressible: each stream is as long as its file
  }
  return b;
}

const char* const kNames[] = {"first.bin", "second.bin", "empty.txt", "third.bin"};

// Four files; the archive is cut at 20000 and 60000 bytes: the first file runs from
// the package into setup.D01, the second from setup.D01 into setup.D02.
struct Spanned {
  std::vector<Bytes> files;
  Bytes installer, d01, d02;
};

Spanned Build() {
  Spanned s;
  s.files = {Noise(30000, 1), Noise(45000, 2), {}, Noise(8000, 3)};
  Bytes archive;
  std::vector<image::Entry> entries;
  for (size_t i = 0; i < s.files.size(); ++i) {
    image::Entry e;
    image::StoreFile(archive, e, s.files[i]);
    e.strings[0] = kNames[i];
    entries.push_back(e);
  }
  image::Group g;
  std::vector<std::string> texts(29);
  texts[0] = "Volumes test";
  texts[13] = "Stop the installation?";
  texts[28] = "Please insert disk %d and press OK.";
  g.tables = {{7, texts}};
  s.installer = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0x4000)),
                                image::PackedChunk(0x143E, image::GroupHeader(g)),
                                image::PackedChunk(0x143A, image::FileListOf(entries)),
                                image::ArchiveChunk(Bytes(archive.begin(), archive.begin() + 20000))});
  s.d01 = image::Volume(Bytes(archive.begin() + 20000, archive.begin() + 60000));
  s.d02 = image::Volume(Bytes(archive.begin() + 60000, archive.end()));
  return s;
}

BOOL CALLBACK FindVisibleBox(HWND window, LPARAM found) {
  char name[16];
  if (GetClassNameA(window, name, sizeof name) && std::strcmp(name, "#32770") == 0 && IsWindowVisible(window)) {
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
  }
  return TRUE;
}

// Waits until thread shows a message box (up to 20 s).
bool WaitForBox(DWORD thread) {
  for (int i = 0; i < 1000; ++i) {
    bool found = false;
    EnumThreadWindows(thread, FindVisibleBox, reinterpret_cast<LPARAM>(&found));
    if (found) return true;
    Sleep(20);
  }
  return false;
}

class VolumesInstall : public testing::Test {
 protected:
  std::string dir, target;
  Spanned s = Build();

  void SetUp() override {
    ASSERT_TRUE(copysteps::StartSilentRun());
    dir = wintest::TempFolder();
    target = dir + "target\\";
  }
  void TearDown() override {
    FreePackage();
    ReleaseRunBuffers();
  }
  void Load(const Bytes* d02) {
    ASSERT_TRUE(wintest::WriteBytes(dir + "setup.D01", s.d01));
    if (d02) ASSERT_TRUE(wintest::WriteBytes(dir + "setup.D02", *d02));
    ASSERT_TRUE(copysteps::LoadInstaller(dir, s.installer, target));
  }
  bool Installed(size_t i) {
    return GetFileAttributesA((target + kNames[i]).c_str()) != INVALID_FILE_ATTRIBUTES &&
           wintest::ReadBytes(target + kNames[i]) == s.files[i];
  }
  // Names of the files left in the target folder that are not installed files.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> left;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((target + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return left;
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      bool known = false;
      for (const char* n : kNames) known = known || name == n;
      if (!known) left.push_back(name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return left;
  }
};

TEST_F(VolumesInstall, FilesAcrossThreeVolumesInstallByteForByte) {
  Load(&s.d02);
  EXPECT_EQ(copysteps::CopyAll(), 4);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  PostInstall(0);
  for (size_t i = 0; i < s.files.size(); ++i) {
    EXPECT_TRUE(Installed(i)) << kNames[i];
    EXPECT_EQ(copysteps::EntryState(int(i)), 25) << kNames[i];
  }
  EXPECT_EQ(gEngine.package.volumeNumber, 2);
  EXPECT_TRUE(Leftovers().empty());
}

// The second file's stream runs into setup.D02: with that volume missing, cut or
// empty the copy phase stops there with code 18 naming the volume; the first file is
// installed and nothing else is left in the folder.
TEST_F(VolumesInstall, ABrokenSecondVolumeStopsWithItsName) {
  struct Case {
    const char* name;
    int keep;  // bytes of setup.D02 kept; -1: no file
  } cases[] = {{"missing", -1}, {"cut", 5000}, {"empty", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Bytes d02(s.d02.begin(), s.d02.begin() + (c.keep < 0 ? 0 : c.keep));
    Load(c.keep < 0 ? nullptr : &d02);
    EXPECT_EQ(copysteps::CopyAll(), 1);
    EXPECT_EQ(gEngine.run.installStatus, 18);
    EXPECT_EQ(std::string(gEngine.run.errorSubject), dir + "setup.D02");
    PostInstall(0);
    EXPECT_TRUE(Installed(0));
    EXPECT_FALSE(Installed(1));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// A temporary copy asks for the missing disk (the package is disk 1, so setup.D02 is
// disk 3). OK without the volume asks again; the user puts it back and presses OK, and
// the installation goes on. Or the user gives up with Cancel and Yes: code 15, the
// installation is abandoned and no temporary file stays.
TEST_F(VolumesInstall, TheDiskPromptOfATemporaryCopy) {
  for (bool giveUp : {false, true}) {
    SCOPED_TRACE(giveUp ? "Cancel, Yes" : "OK, then OK after the volume is back");
    TearDown();
    SetUp();
    Load(nullptr);
    gEngine.run.tempCopy = true;
    std::vector<std::string> seen;
    std::vector<std::string> problems;
    const DWORD thread = GetCurrentThreadId();
    wizdriver::Driver driver(thread);
    auto answer = [&](int button) {
      std::string text;
      if (!driver.Answer(button, &text, 20000)) return false;
      seen.push_back(text);
      return true;
    };
    std::thread user([&] {
      if (giveUp) {
        if (!answer(IDCANCEL) || !answer(IDYES)) problems.push_back("a box did not come");
      } else {
        if (!answer(IDOK)) problems.push_back("no prompt");
        // The prompt comes again; while it waits the volume is put back.
        if (!WaitForBox(thread)) problems.push_back("no second prompt");
        if (!wintest::WriteBytes(dir + "setup.D02", s.d02)) problems.push_back("cannot put the volume back");
        if (!answer(IDOK)) problems.push_back("the second prompt went");
      }
    });
    const int calls = copysteps::CopyAll();
    user.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
    const std::string prompt = "Please insert disk 3 and press OK.";
    if (giveUp) {
      EXPECT_EQ(seen, (std::vector<std::string>{prompt, "Stop the installation?"}));
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(gEngine.run.installStatus, 15);
      EXPECT_EQ(gEngine.run.pageResult, 2);
      EXPECT_TRUE(gEngine.run.cancelled);
      PostInstall(0);
      EXPECT_FALSE(Installed(1));
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{prompt, prompt}));
      EXPECT_EQ(calls, 4);
      EXPECT_EQ(gEngine.run.installStatus, 0);
      PostInstall(0);
      for (size_t i = 0; i < s.files.size(); ++i) EXPECT_TRUE(Installed(i)) << kNames[i];
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

}  // namespace
