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
#include "install/deferred_files.h"
#include "system/folder_path.h"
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

// A folder where a file goes cannot take the file now or at a restart: the file fails
// with access denied, naming the path, and the folder stays as it was. (An empty file
// must not be taken for identical to the folder either.)
TEST_F(CopyPhaseTest, AFolderInTheFilesPlaceFailsTheFile) {
  for (const Bytes& data : {image::Text("new"), Bytes()}) {
    SCOPED_TRACE(data.size());
    TearDown();
    SetUp();
    Built b = Package({{"first.txt", image::Text("1")}, {"app.cfg", data}});
    Load(b.installer);
    ASSERT_EQ(CreateFolderPath((target + "app.cfg\\inner\\").c_str()), 0);
    EXPECT_EQ(Install(), 1);
    EXPECT_EQ(gEngine.run.installStatus, 22);
    EXPECT_STREQ(gEngine.run.errorSubject, (target + "app.cfg").c_str());
    EXPECT_EQ(State(0), 25);
    EXPECT_EQ(State(1), 27);
    EXPECT_EQ(gEngine.run.restartState, 0);
    EXPECT_NE(GetFileAttributesA((target + "app.cfg\\inner").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    PostInstall(0);
  }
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

TEST_F(CopyPhaseTest, AttributesAndTimesLandOnTheFinalFile) {
  // The written file is put in place through its handle (or by name when a read-only
  // file stands in its place); either way the destination ends with the entry's
  // attributes and last-write time, and no temporary file is left.
  struct Case {
    const char* name;
    uint32_t flags2;      // 0x800 hidden, 0x1000 read-only
    bool existing;        // a file stands in the destination's place
    bool existingReadOnly;
    uint16_t state;
  } cases[] = {
      {"new, no attributes", 0, false, false, 25},
      {"new, read-only", 0x1000, false, false, 25},
      {"new, hidden", 0x800, false, false, 25},
      {"new, read-only and hidden", 0x1800, false, false, 25},
      {"over a file, hidden", 0x800, true, false, 23},
      {"over a read-only file, no attributes", 0, true, true, 23},
      {"over a read-only file, hidden", 0x800, true, true, 23},
  };
  const uint64_t written = 130961664000000000ull;  // 2016-01-01
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    image::Entry shape;
    shape.flags |= 0x8;
    shape.flags2 = c.flags2;
    for (uint64_t t : {130330944000000000ull, 130646304000000000ull, written}) {
      Bytes field(8);
      fmt::StoreU64(field.data(), t);
      image::Append(shape.timeBlock, field);
    }
    Built b = Package({{"sub\\file.txt", image::Text("new bytes")}}, shape);
    Load(b.installer);
    const std::string path = target + "sub\\file.txt";
    if (c.existing) {
      CreateDirectoryA(target.c_str(), nullptr);
      CreateDirectoryA((target + "sub").c_str(), nullptr);
      ASSERT_TRUE(wintest::WriteBytes(path, image::Text("old")));
      if (c.existingReadOnly) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    EXPECT_EQ(Install(), 1);
    EXPECT_EQ(gEngine.run.installStatus, 0);
    EXPECT_EQ(State(0), c.state);
    PostInstall(0);
    EXPECT_EQ(wintest::ReadBytes(path), image::Text("new bytes"));
    const DWORD attributes = GetFileAttributesA(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    // A replaced read-only file leaves its read-only attribute to the new one, unless
    // the entry asks for attributes of its own, which then replace it.
    const bool readOnly = (c.flags2 & 0x1000) || (c.existingReadOnly && c.flags2 == 0);
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, readOnly);
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0, (c.flags2 & 0x800) != 0);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime, written);
    EXPECT_EQ(GetFileAttributesA((target + "sub\\file.$$A").c_str()), INVALID_FILE_ATTRIBUTES);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(CopyPhaseTest, AFolderThatGoesBetweenTwoFilesIsMadeAgain) {
  // The second file of a folder takes the folder as known from the first; when it has
  // gone meanwhile, it is made again and the file still arrives.
  Built b = Package({{"sub\\deep\\one.txt", image::Text("one")}, {"sub\\deep\\two.txt", image::Text("two")}});
  Load(b.installer);
  ASSERT_TRUE(PreInstall());
  ASSERT_EQ(ExtractNext(), 1);
  ASSERT_EQ(State(0), 25);
  ASSERT_TRUE(DeleteFileA((target + "sub\\deep\\one.txt").c_str()));
  ASSERT_TRUE(RemoveDirectoryA((target + "sub\\deep").c_str()));
  ASSERT_TRUE(RemoveDirectoryA((target + "sub").c_str()));
  ASSERT_EQ(ExtractNext(), 1);
  EXPECT_EQ(ExtractNext(), 0);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  EXPECT_EQ(State(1), 25);
  EXPECT_EQ(wintest::ReadBytes(target + "sub\\deep\\two.txt"), image::Text("two"));
  PostInstall(0);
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

TEST_F(Replacement, AnOpenFileEndsAsAClosedOneWould) {
  // The copy phase keeps a sound temporary file open and puts it in place through its
  // handle; where that cannot be done it falls back to the way by name. Each case runs
  // both ways, from a closed file and from an open one, and they must end alike.
  enum class Old { None, Plain, ReadOnly, Folder, HeldDifferent, HeldIdentical };
  struct Case {
    const char* name;
    bool nt;
    Old old;
    const char* file;  // the destination's name in its folder
    uint16_t state;
    bool throughHandle;  // the attributes were given through the open file
  } cases[] = {
      {"NT, no file yet", true, Old::None, "file.txt", 25, true},
      {"NT, a file", true, Old::Plain, "file.txt", 23, true},
      {"NT, a read-only file", true, Old::ReadOnly, "file.txt", 23, false},
      {"NT, a folder", true, Old::Folder, "file.txt", 27, false},
      {"NT, a file in use with other bytes", true, Old::HeldDifferent, "file.txt", 500, false},
      {"NT, a file in use with the same bytes", true, Old::HeldIdentical, "file.txt", 23, false},
      {"NT, a name the handle rename leaves to the way by name", true, Old::None, "caf\xe9.txt", 25, false},
      {"98, a file", false, Old::Plain, "file.txt", 23, false},
  };
  fmt::StoreU32(entry.data() + 30, 0x800);  // hidden
  const uint64_t written = 130961664000000000ull;
  Bytes times;
  for (uint64_t t : {130330944000000000ull, 130646304000000000ull, written}) {
    Bytes field(8);
    fmt::StoreU64(field.data(), t);
    image::Append(times, field);
  }
  for (const Case& c : cases) {
    struct Outcome {
      uint16_t state;
      Bytes content;
      bool tempLeft;
      DWORD attributes;
      uint64_t writeTime;
    } ends[2];
    for (int open = 0; open < 2; ++open) {
      SCOPED_TRACE(std::string(c.name) + (open ? ", open" : ", closed"));
      gEngine.run.isNT = c.nt;
      gEngine.run.restartState = 0;
      const std::string folder = wintest::TempFolder();
      const std::string target = folder + c.file;
      const Bytes fresh = image::Text(c.old == Old::HeldIdentical ? "old bytes" : "new bytes");
      if (c.old == Old::Folder) {
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
      } else if (c.old != Old::None) {
        ASSERT_TRUE(wintest::WriteBytes(target, image::Text("old bytes")));
        if (c.old == Old::ReadOnly) SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
      }
      HANDLE held = INVALID_HANDLE_VALUE;
      if (c.old == Old::HeldDifferent || c.old == Old::HeldIdentical)
        held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      char temp[kPathSize];
      FileRef file = CreateTempFile(temp, target.c_str(), ".$$A");
      ASSERT_NE(file, nullptr);
      ASSERT_TRUE(WriteFileBytes(file, fresh.data(), uint32_t(fresh.size())));
      SetFileTimes(file, times.data());
      std::strcpy(gEngine.run.scratchPath, target.c_str());
      bool given = false;
      if (open) {
        given = ReplaceOpenFile(entry.data(), temp, file, kEntryAttributeMask, WantedFileAttributes(entry.data()));
        EXPECT_EQ(file, nullptr) << "closed in every case";
      } else {
        CloseFile(file);
        ReplaceNow(entry.data(), temp);
      }
      if (!given) ApplyFileAttributes(entry.data(), temp);
      if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
      EXPECT_EQ(State(), c.state);
      if (open) EXPECT_EQ(given, c.throughHandle);
      // A file waiting for the restart, or one that failed (a folder in its place, which
      // no restart could replace), still has its temporary name; the copy phase deletes
      // a failed one without giving it attributes.
      const bool failed = State() == 27;
      const bool waits = State() == 500 || failed;
      const std::string result = waits ? std::string(temp) : target;
      Outcome& o = ends[open];
      o.state = State();
      o.content = wintest::ReadBytes(target);
      o.tempLeft = GetFileAttributesA(temp) != INVALID_FILE_ATTRIBUTES;
      o.attributes = GetFileAttributesA(result.c_str());
      WIN32_FILE_ATTRIBUTE_DATA data{};
      GetFileAttributesExA(result.c_str(), GetFileExInfoStandard, &data);
      o.writeTime = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
      EXPECT_EQ(o.tempLeft, waits);
      // The entry asks for the hidden attribute, which also takes the place of a
      // replaced file's read-only one; an identical file in use stays as it was.
      if (c.old != Old::HeldIdentical) EXPECT_EQ(o.writeTime, written);
      if (!failed) EXPECT_NE(o.attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
      EXPECT_EQ(o.attributes & FILE_ATTRIBUTE_READONLY, 0u);
      if (c.old == Old::Folder) EXPECT_NE(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
      else EXPECT_EQ(o.content, waits ? image::Text("old bytes") : fresh);
      SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
      SetFileAttributesA(temp, FILE_ATTRIBUTE_NORMAL);
      ClearPendingRenames();
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ends[0].state, ends[1].state);
    EXPECT_EQ(ends[0].content, ends[1].content);
    EXPECT_EQ(ends[0].tempLeft, ends[1].tempLeft);
    EXPECT_EQ(ends[0].attributes, ends[1].attributes);
  }
}

TEST_F(Replacement, FoldersThisRunMadeAreNotSearchedOthersAre) {
  // CreateFolderPath tells which folder it made first; below such a folder nothing can
  // be left from an earlier run, so its stale-temporary search is spared. Folders that
  // were there before (the parent, a sibling whose name starts alike) are searched.
  const std::string made = dir + "ab\\";
  size_t length = 99;
  ASSERT_EQ(CreateFolderPath((dir + "ab\\deep\\x.txt").c_str(), &length), 0);
  EXPECT_EQ(length, made.size()) << "the highest folder made";
  size_t again = 99;
  ASSERT_EQ(CreateFolderPath((dir + "ab\\deep\\y.txt").c_str(), &again), 0);
  EXPECT_EQ(again, 0u) << "nothing made the second time";
  NoteNewFolder((dir + "ab\\deep\\x.txt").c_str(), length);
  struct Case {
    const char* folder;  // relative to dir, with its backslash
    bool searched;
  } cases[] = {
      {"ab\\deep\\", false},
      {"ab\\", false},
      {"abc\\", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir + c.folder;
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string stale = folder + "app.$$A";
    ASSERT_TRUE(wintest::WriteBytes(stale, image::Text("left over")));
    gEngine.copy.cleanFolder[0] = 0;
    RemoveStaleTemporaries((folder + "app.exe").c_str());
    EXPECT_EQ(Exists(stale), !c.searched);
    DeleteFileA(stale.c_str());
  }
}

}  // namespace
