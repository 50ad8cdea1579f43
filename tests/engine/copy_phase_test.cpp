// The copy phase in-process: entries written from hand-made packages into a
// temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/bytes.h"
#include "install/extract.h"
#include "install/file_helpers.h"
#include "install/install_sequence.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "startup/engine_state.h"
#include "system/install_log.h"
#include "copy_steps.h"
#include "win_test_util.h"

namespace {

using image::Bytes;

// A package whose archive holds the given files' zlib streams, one entry each.
struct Built {
  Bytes installer;
  std::vector<image::Entry> entries;
};

Built Package(const std::vector<std::pair<std::string, Bytes>>& files, image::Entry shape = {}) {
  Built b;
  Bytes archive;
  for (const auto& [name, data] : files) {
    image::Entry e = shape;
    image::StoreFile(archive, e, data);
    e.strings[0] = name;
    b.entries.push_back(e);
  }
  image::Group g;
  g.tables = {{7, {"Copy test"}}};
  b.installer = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0x4000)),
                                image::PackedChunk(0x143E, image::GroupHeader(g)),
                                image::PackedChunk(0x143A, image::FileListOf(b.entries)), image::ArchiveChunk(archive)});
  return b;
}

class CopyPhaseTest : public testing::Test {
 protected:
  std::string dir;
  std::string target;

  void SetUp() override {
    ASSERT_TRUE(copysteps::StartSilentRun());
    dir = wintest::TempFolder();
    target = dir + "target\\";
  }
  void TearDown() override {
    FreePackage();
    ReleaseRunBuffers();
  }

  void Load(const Bytes& installer) { ASSERT_TRUE(copysteps::LoadInstaller(dir, installer, target)); }
  int Install() { return copysteps::CopyAll(); }
  uint16_t State(int index) { return copysteps::EntryState(index); }
};

TEST_F(CopyPhaseTest, WritesEveryFileAndRecordsItsState) {
  Bytes big(200000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31 % 253);
  Built b = Package({{"one.txt", image::Text("one")}, {"sub\\two.bin", big}, {"empty.txt", {}}});
  Load(b.installer);
  EXPECT_EQ(Install(), 3);
  PostInstall(0);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  EXPECT_EQ(wintest::ReadBytes(target + "one.txt"), image::Text("one"));
  EXPECT_EQ(wintest::ReadBytes(target + "sub\\two.bin"), big);
  EXPECT_EQ(GetFileAttributesA((target + "empty.txt").c_str()) != INVALID_FILE_ATTRIBUTES, true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(State(i), 25) << i;  // created
  EXPECT_EQ(gEngine.copy.progress, 100);
}

TEST_F(CopyPhaseTest, AnEmptyListEndsAtOnce) {
  Built b = Package({});
  Load(b.installer);
  ASSERT_TRUE(PreInstall());
  EXPECT_EQ(ExtractNext(), 0);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  EXPECT_EQ(gEngine.copy.progress, 0);
  PostInstall(0);
}

TEST_F(CopyPhaseTest, NeverOverwriteKeepsTheExistingFile) {
  image::Entry shape;
  shape.flags |= 0x40;
  Built b = Package({{"keep.txt", image::Text("new")}}, shape);
  Load(b.installer);
  CreateDirectoryA(target.c_str(), nullptr);
  ASSERT_TRUE(wintest::WriteBytes(target + "keep.txt", image::Text("old")));
  EXPECT_EQ(Install(), 1);
  EXPECT_EQ(State(0), 501);
  EXPECT_EQ(wintest::ReadBytes(target + "keep.txt"), image::Text("old"));
  PostInstall(0);
}

TEST_F(CopyPhaseTest, TimesComeFromTheTimeBlockAfterAnyVersionBlock) {
  for (bool withVersion : {false, true}) {
    SCOPED_TRACE(withVersion);
    TearDown();
    SetUp();
    image::Entry shape;
    shape.flags |= 0x8 | (withVersion ? 0x2 : 0);
    if (withVersion) shape.versionBlock = Bytes(20, 0);
    // creation, access, write: 2014-01-01, 2015-01-01, 2016-01-01 (100 ns since 1601)
    for (uint64_t t : {130330944000000000ull, 130646304000000000ull, 130961664000000000ull}) {
      Bytes field(8);
      fmt::StoreU64(field.data(), t);
      image::Append(shape.timeBlock, field);
    }
    Built b = Package({{"timed.txt", image::Text("t")}}, shape);
    Load(b.installer);
    EXPECT_EQ(Install(), 1);
    PostInstall(0);
    HANDLE h = CreateFileA((target + "timed.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME c, a, w;
    GetFileTime(h, &c, &a, &w);
    CloseHandle(h);
    EXPECT_EQ((uint64_t(w.dwHighDateTime) << 32) | w.dwLowDateTime, 130961664000000000ull);
  }
}

TEST_F(CopyPhaseTest, MismatchedDataIsAcceptedWithTheRSwitch) {
  Built b = Package({{"bad.txt", image::Text("payload")}});
  // A wrong checksum in the entry: the file's data decode fine but do not match.
  b.entries[0].checksum ^= 1;
  image::Group g;
  g.tables = {{7, {"Copy test"}}};
  Bytes archive = {1};
  image::Append(archive, image::Zlib(image::Text("payload")));
  Bytes installer = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0x4000)),
                                    image::PackedChunk(0x143E, image::GroupHeader(g)),
                                    image::PackedChunk(0x143A, image::FileListOf(b.entries)),
                                    image::ArchiveChunk(archive)});
  // With /R the file is accepted as written.
  gEngine.run.acceptDamagedData = true;
  Load(installer);
  EXPECT_EQ(Install(), 1);
  PostInstall(0);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  EXPECT_EQ(wintest::ReadBytes(target + "bad.txt"), image::Text("payload"));
}

BOOL CALLBACK FindOwnBox(HWND w, LPARAM p) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[16];
  if (pid == GetCurrentProcessId() && GetClassNameA(w, cls, sizeof cls) && !lstrcmpA(cls, "#32770")) {
    *reinterpret_cast<HWND*>(p) = w;
    return FALSE;
  }
  return TRUE;
}

// Answers the first message box this process shows with button `answer`.
struct BoxAnswerer {
  int answer;
  std::string text;
  HANDLE thread = nullptr;
  static DWORD WINAPI Run(void* self) {
    BoxAnswerer* me = static_cast<BoxAnswerer*>(self);
    for (int i = 0; i < 200; ++i) {
      HWND box = nullptr;
      EnumWindows(FindOwnBox, reinterpret_cast<LPARAM>(&box));
      if (box) {
        char text[512] = "";
        GetWindowTextA(GetDlgItem(box, 0xFFFF), text, sizeof text);
        me->text = text;
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(me->answer, BN_CLICKED), 0);
        return 0;
      }
      Sleep(50);
    }
    return 0;
  }
  explicit BoxAnswerer(int a) : answer(a) { thread = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
  ~BoxAnswerer() {
    WaitForSingleObject(thread, 15000);
    CloseHandle(thread);
  }
};

TEST_F(CopyPhaseTest, DeclinedDamagedDataStopsWithStatusTwentyOne) {
  Built b = Package({{"bad.txt", image::Text("payload")}});
  b.entries[0].checksum ^= 1;
  image::Group g;
  std::vector<std::string> general(36);
  general[0] = "Copy test";
  general[32] = "Damaged data in %s. Go on?";
  g.tables = {{7, general}};
  Bytes archive = {1};
  image::Append(archive, image::Zlib(image::Text("payload")));
  Load(image::Package({image::PackedChunk(0x1435, image::SetupRecord(0x4000)),
                       image::PackedChunk(0x143E, image::GroupHeader(g)),
                       image::PackedChunk(0x143A, image::FileListOf(b.entries)), image::ArchiveChunk(archive)}));
  ASSERT_TRUE(PreInstall());
  {
    BoxAnswerer no(IDNO);
    EXPECT_EQ(ExtractNext(), 0);
    WaitForSingleObject(no.thread, 15000);
    EXPECT_EQ(no.text, "Damaged data in " + target + "bad.txt. Go on?");
  }
  EXPECT_EQ(gEngine.run.installStatus, 21);
  EXPECT_STREQ(gEngine.run.errorSubject, (target + "bad.txt").c_str());
  PostInstall(0);
  EXPECT_EQ(GetFileAttributesA((target + "bad.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA((target + "bad.$$A").c_str()), INVALID_FILE_ATTRIBUTES) << "no temporary file left";
}

TEST_F(CopyPhaseTest, AnUnreadablePackageAtInstallTimeIsStatusSixteen) {
  Built b = Package({{"a.txt", image::Text("a")}});
  Load(b.installer);
  ASSERT_TRUE(DeleteFileA(gEngine.run.modulePath));
  EXPECT_FALSE(PreInstall());
  EXPECT_EQ(gEngine.run.installStatus, 16);
  EXPECT_STREQ(gEngine.run.errorSubject, gEngine.run.modulePath);
}

TEST(TempNames, ExtensionIsReplacedAndTheLastCharacterRaisedWhileTaken) {
  std::string dir = wintest::TempFolder();
  char out[260];
  MakeTempName(out, (dir + "file.txt").c_str(), ".$$A");
  EXPECT_EQ(std::string(out), dir + "file.$$A");
  ASSERT_TRUE(wintest::WriteBytes(dir + "file.$$A", {1}));
  MakeTempName(out, (dir + "file.txt").c_str(), ".$$A");
  EXPECT_EQ(std::string(out), dir + "file.$$B");
  MakeTempName(out, (dir + "noext").c_str(), ".$$A");
  EXPECT_EQ(std::string(out), dir + "noext.$$A");
  // A dot in a folder name is no extension of the file.
  MakeTempName(out, "C:\\a.b\\file", ".$$A");
  EXPECT_STREQ(out, "C:\\a.b\\file.$$A");
}

TEST(LogFolders, RelativeBelowTheUninstallerAbsoluteElsewhere) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {
      {"C:\\App\\x.txt", "."},
      {"c:\\app\\a\\b\\y.txt", ".\\a\\b"},
      {"C:\\App\\data\\", ".\\data"},
      {"C:\\Apple\\z.txt", "C:\\Apple"},
      {"C:\\Windows\\System32\\x.dll", "C:\\Windows\\System32"},
  };
  for (const Case& c : cases) {
    char out[520];
    LogFolderOf(c.path, "C:\\App\\", out, sizeof out);
    EXPECT_STREQ(out, c.folder) << c.path;
  }
}

}  // namespace
