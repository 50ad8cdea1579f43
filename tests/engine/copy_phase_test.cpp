// The copy phase in-process: entries written from hand-made packages into a
// temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "base/memory.h"
#include "copy_steps.h"
#include "format/bytes.h"
#include "install/extract.h"
#include "install/file_helpers.h"
#include "install/install_sequence.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "system/install_log.h"
#include "system/replace_files.h"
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
  if (pid == GetCurrentProcessId() && IsWindowVisible(w) && GetClassNameA(w, cls, sizeof cls) &&
      !lstrcmpA(cls, "#32770")) {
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
      // The box is taken once it shows, its text asked of the thread that owns it
      // (a text read while the box is still being made can be anything).
      if (box) {
        char text[512] = "";
        DWORD_PTR copied = 0;
        if (HWND label = GetDlgItem(box, 0xFFFF))
          SendMessageTimeoutA(label, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 2000,
                              &copied);
        if (copied) {
          me->text = text;
          PostMessageA(box, WM_COMMAND, MAKEWPARAM(me->answer, BN_CLICKED), 0);
          return 0;
        }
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

// ReplaceNow on its own: a temporary file beside its destination, as the copy phase
// leaves it, put in place on the NT family and on Windows 95/98/Me.
class Replacement : public testing::Test {
 protected:
  std::string dir;
  Bytes entry = image::EntryBytes(image::Entry{});

  void SetUp() override {
    ASSERT_TRUE(copysteps::StartSilentRun());
    dir = wintest::TempFolder();
    ClearPendingRenames();
  }
  void TearDown() override {
    ClearPendingRenames();
    ReleaseRunBuffers();
  }

  static void ClearPendingRenames() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
  }
  uint16_t State() { return fmt::LoadU16(entry.data() + 2); }
  uint16_t Replace(const std::string& target, const std::string& temp) {
    std::strcpy(gEngine.run.scratchPath, target.c_str());
    ReplaceNow(entry.data(), temp.c_str());
    return State();
  }
  bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  static constexpr const char* kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
};

TEST_F(Replacement, EachKindOfDestinationEndsInItsState) {
  enum class Old { None, Plain, ReadOnly, HeldDifferent, HeldIdentical };
  struct Case {
    const char* name;
    bool nt;
    Old old;
    uint16_t state;
    bool newContent;  // the destination holds the new bytes afterwards
    bool tempLeft;    // the temporary file still exists (it waits for the restart)
  } cases[] = {
      {"NT, no file yet", true, Old::None, 25, true, false},
      {"NT, a file", true, Old::Plain, 23, true, false},
      {"NT, a read-only file", true, Old::ReadOnly, 23, true, false},
      {"NT, a file in use with other bytes", true, Old::HeldDifferent, 500, false, true},
      {"NT, a file in use with the same bytes", true, Old::HeldIdentical, 23, true, false},
      {"98, no file yet", false, Old::None, 25, true, false},
      {"98, a file", false, Old::Plain, 23, true, false},
      {"98, a read-only file", false, Old::ReadOnly, 23, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gEngine.run.isNT = c.nt;
    gEngine.run.restartState = 0;
    const std::string folder = wintest::TempFolder();
    const std::string target = folder + "file.txt", temp = folder + "file.$$A";
    const Bytes fresh = image::Text(c.old == Old::HeldIdentical ? "old bytes" : "new bytes");
    ASSERT_TRUE(wintest::WriteBytes(temp, fresh));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.old != Old::None) {
      ASSERT_TRUE(wintest::WriteBytes(target, image::Text("old bytes")));
      if (c.old == Old::ReadOnly) SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
      if (c.old == Old::HeldDifferent || c.old == Old::HeldIdentical) {
        held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
      }
    }
    EXPECT_EQ(Replace(target, temp), c.state);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(wintest::ReadBytes(target), c.newContent ? fresh : image::Text("old bytes"));
    EXPECT_EQ(Exists(temp), c.tempLeft);
    EXPECT_EQ(gEngine.run.restartState, c.state == 500 ? 1 : 0);
    const DWORD attributes = GetFileAttributesA(target.c_str());
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.old == Old::ReadOnly) << "read-only again";
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    ClearPendingRenames();
  }
}

// Polls a name in a tight loop and counts the times it was missing.
struct NameWatcher {
  std::string path;
  volatile LONG stop = 0;
  volatile LONG looks = 0;
  volatile LONG missing = 0;
  HANDLE thread = nullptr;
  static DWORD WINAPI Run(void* self) {
    NameWatcher* me = static_cast<NameWatcher*>(self);
    while (!me->stop) {
      if (GetFileAttributesA(me->path.c_str()) == INVALID_FILE_ATTRIBUTES) InterlockedIncrement(&me->missing);
      InterlockedIncrement(&me->looks);
    }
    return 0;
  }
  explicit NameWatcher(std::string p) : path(std::move(p)) { thread = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
  void Finish() {
    InterlockedExchange(&stop, 1);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
  }
};

TEST_F(Replacement, OnNtTheDestinationNameNeverStandsEmpty) {
  // Another thread looks at the destination's name all the time while it is replaced
  // again and again (a plain file, then a read-only one): it must always find a file,
  // and the file it finds is whole, one version or the other.
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "plain");
    const std::string target = dir + (readOnly ? "ro.txt" : "plain.txt"), temp = dir + "replacement.$$A";
    ASSERT_TRUE(wintest::WriteBytes(target, image::Text("version 0")));
    NameWatcher watcher(target);
    while (watcher.looks == 0) Sleep(0);
    for (int round = 1; round <= 50; ++round) {
      if (readOnly) SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
      ASSERT_TRUE(wintest::WriteBytes(temp, image::Text("version " + std::to_string(round))));
      ASSERT_EQ(Replace(target, temp), 23) << round;
    }
    watcher.Finish();
    EXPECT_GT(watcher.looks, 50);
    EXPECT_EQ(watcher.missing, 0) << "of " << watcher.looks << " looks";
    EXPECT_EQ(wintest::ReadBytes(target), image::Text("version 50"));
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(Replacement, StaleTemporariesOfTheDestinationGoOthersStay) {
  // An interrupted earlier run left temporary files; once the new file is in place,
  // those of this destination go. Files that only look alike, folders, read-only files
  // and files this run or a pending restart still needs stay.
  enum Holder { kNobody, kStagedNow, kRestart };
  struct Case {
    const char* name;    // relative to the folder
    bool folder;         // a folder of that name
    bool readOnly;
    Holder holder;
    bool removed;
  } cases[] = {
      {"app.$$A", false, false, kNobody, true},
      {"app.$$C", false, false, kNobody, true},
      {"APP.$$~", false, false, kNobody, true},
      {"app.$$B", false, false, kStagedNow, false},
      {"app.$$D", false, false, kRestart, false},
      {"app.$$E", false, true, kNobody, false},
      {"app.$$F", true, false, kNobody, false},
      {"app.$$", false, false, kNobody, false},
      {"app.$$AB", false, false, kNobody, false},
      {"app.$$@", false, false, kNobody, false},
      {"app.exe.$$A", false, false, kNobody, false},
      {"apps.$$A", false, false, kNobody, false},
      {"app.$AA", false, false, kNobody, false},
      {"other.$$A", false, false, kNobody, false},
  };
  const std::string target = dir + "app.exe", temp = dir + "app.$$Z";
  gEngine.copy.pendingTempCount = 4;
  ASSERT_TRUE(AllocateZeroed(4 * sizeof(char*), &gEngine.copy.pendingTempNames));
  std::string restart;
  for (const Case& c : cases) {
    const std::string path = dir + c.name;
    if (c.folder) {
      ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << c.name;
      continue;
    }
    ASSERT_TRUE(wintest::WriteBytes(path, image::Text(c.name))) << c.name;
    if (c.readOnly) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    if (c.holder == kStagedNow) {
      ASSERT_TRUE(AllocateZeroed(kPathSize, &gEngine.copy.pendingTempNames[2]));
      std::strcpy(gEngine.copy.pendingTempNames[2], path.c_str());
    }
    if (c.holder == kRestart) restart = path;
  }
  ASSERT_TRUE(ScheduleReplaceAtRestart((dir + "other.exe").c_str(), restart.c_str()));
  ASSERT_TRUE(wintest::WriteBytes(temp, image::Text("new")));
  EXPECT_EQ(Replace(target, temp), 25);
  for (const Case& c : cases) EXPECT_EQ(Exists(dir + c.name), !c.removed) << c.name;
  EXPECT_EQ(wintest::ReadBytes(target), image::Text("new"));
  for (const Case& c : cases)
    if (c.readOnly) SetFileAttributesA((dir + c.name).c_str(), FILE_ATTRIBUTE_NORMAL);
  Release(gEngine.copy.pendingTempNames[2]);
  Release(gEngine.copy.pendingTempNames);
  gEngine.copy.pendingTempCount = 0;
}

TEST_F(Replacement, StaleTemporariesAreFoundForEveryShapeOfName) {
  struct Case {
    const char* label;
    std::string target;  // relative to the folder
    std::string stale;
  } cases[] = {
      {"extension replaced", "readme.txt", "readme.$$A"},
      {"no extension", "LICENSE", "LICENSE.$$B"},
      {"dot in a folder name only", "v1.2\\notes", "v1.2\\notes.$$A"},
      {"several dots", "lib.core.dll", "lib.core.$$Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string target = dir + c.target, stale = dir + c.stale;
    CreateDirectoryA((dir + "v1.2").c_str(), nullptr);
    ASSERT_TRUE(wintest::WriteBytes(stale, image::Text("left over")));
    ASSERT_TRUE(wintest::WriteBytes(target, image::Text("old")));
    RemoveStaleTemporaries(target.c_str());
    EXPECT_FALSE(Exists(stale));
    EXPECT_EQ(wintest::ReadBytes(target), image::Text("old")) << "the destination itself stays";
  }
}

}  // namespace
