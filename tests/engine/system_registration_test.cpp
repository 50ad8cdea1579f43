// Registration services under Wine: COM servers through regsvr32 and through their
// own entry point (also when it crashes), registry files through regedit, run-once
// commands, shared-DLL counts, fonts, and the staged files of the copy phase.
#include <windows.h>
#include <shlobj.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "base/system_library.h"
#include "copy_steps.h"
#include "format/bytes.h"
#include "install/deferred_files.h"
#include "install/extract.h"
#include "install/install_sequence.h"
#include "package/messages.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "system/system_registration.h"
#include "win_test_util.h"

namespace {

using image::Bytes;

// A Linux path of the build as Wine sees it (drive Z: is the root).
std::string WindowsPath(const char* unixPath) {
  std::string s = std::string("Z:") + unixPath;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

const char* kServerKey = "Software\\FerryTest\\ComServer";

bool ReadNumber(HKEY root, const char* key, const char* name, DWORD* value, DWORD* type = nullptr) {
  DWORD size = sizeof *value, t = 0;
  *value = 0;
  bool ok = RegGetValueA(root, key, name, RRF_RT_ANY, &t, value, &size) == ERROR_SUCCESS;
  if (type) *type = t;
  return ok;
}

std::string ReadText(HKEY root, const char* key, const char* name) {
  char text[1024] = "";
  DWORD size = sizeof text - 1;
  if (RegGetValueA(root, key, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return "<missing>";
  return text;
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && lstrcmpiA(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

void* ExceptionChain() { return reinterpret_cast<NT_TIB*>(NtCurrentTeb())->ExceptionList; }

class Registration : public testing::Test {
 protected:
  std::string dir;
  std::string server;  // a copy of the test COM server in the test's folder

  void SetUp() override {
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    gEngine.run.osClass = 0x80000;
    gEngine.run.isNT = true;
    gEngine.run.isVistaOrLater = true;
    dir = wintest::TempFolder();
    server = dir + "server.dll";
    ASSERT_TRUE(CopyFileA(WindowsPath(FERRY_TEST_COM_SERVER).c_str(), server.c_str(), FALSE));
    RegDeleteTreeA(HKEY_CURRENT_USER, kServerKey);
    SetEnvironmentVariableA("FERRY_TEST_SERVER", nullptr);
  }
  void TearDown() override {
    SetEnvironmentVariableA("FERRY_TEST_SERVER", nullptr);
    RegDeleteTreeA(HKEY_CURRENT_USER, kServerKey);
    ReleaseRunBuffers();
  }

  DWORD Number(const char* name) {
    DWORD v = 0;
    return ReadNumber(HKEY_CURRENT_USER, kServerKey, name, &v) ? v : 0xFFFFFFFF;
  }
};

TEST_F(Registration, EntryPointCallSurvivesACrashInsideTheComponent) {
  struct Case {
    const char* behaviour;
    int outcome;
    DWORD registered;  // 0xFFFFFFFF: no value
  } cases[] = {
      {"", 1, 1},
      {"access-violation", -1, 0xFFFFFFFF},
      {"raise", -1, 0xFFFFFFFF},
  };
  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    RegDeleteTreeA(HKEY_CURRENT_USER, kServerKey);
    SetEnvironmentVariableA("FERRY_TEST_SERVER", c.behaviour);
    void* chain = ExceptionChain();
    EXPECT_EQ(CallRegistrationEntryPoint(server.c_str(), true), c.outcome);
    // The handler chain and the current folder are as they were.
    EXPECT_EQ(ExceptionChain(), chain);
    char now[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, now);
    EXPECT_STREQ(now, before);
    EXPECT_EQ(Number("Calls"), 1u);
    EXPECT_EQ(Number("Registered"), c.registered);
    if (c.outcome < 0) EXPECT_EQ(Number("Reached"), 1u);
    // The component ran in its own folder.
    EXPECT_EQ(lstrcmpiA((ReadText(HKEY_CURRENT_USER, kServerKey, "Folder") + "\\").c_str(), dir.c_str()), 0)
        << ReadText(HKEY_CURRENT_USER, kServerKey, "Folder");
  }
  // After the crashes the guard still works, and unregistering goes through the
  // other entry point.
  SetEnvironmentVariableA("FERRY_TEST_SERVER", nullptr);
  EXPECT_EQ(CallRegistrationEntryPoint(server.c_str(), true), 1);
  EXPECT_EQ(Number("Registered"), 1u);
  EXPECT_EQ(CallRegistrationEntryPoint(server.c_str(), false), 1);
  EXPECT_EQ(Number("Registered"), 0xFFFFFFFFu);
  // A file that is no library, or a library without the entry point.
  EXPECT_EQ(CallRegistrationEntryPoint((dir + "missing.dll").c_str(), true), 0);
  char kernel[MAX_PATH + 32];
  ASSERT_TRUE(SystemFilePath("kernel32.dll", kernel));
  EXPECT_EQ(CallRegistrationEntryPoint(kernel, true), 0);
}

TEST_F(Registration, ComServerRegistersThroughRegsvr32ElseThroughItsEntryPoint) {
  char regsvr32[MAX_PATH + 32];
  ASSERT_TRUE(SystemFilePath("regsvr32", regsvr32));
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  struct Case {
    const char* what;
    std::string program;
    bool vista;
    std::string host;  // the program that called the entry point
  } cases[] = {
      {"regsvr32 of the system folder", regsvr32, true, "regsvr32.exe"},
      {"regsvr32 checked for on older systems", regsvr32, false, "regsvr32.exe"},
      {"no regsvr32 on an older system", dir + "nowhere\\regsvr32", false, self},
      {"regsvr32 cannot be started", dir + "nowhere\\regsvr32", true, self},
      {"no program at all", "", true, self},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeA(HKEY_CURRENT_USER, kServerKey);
    gEngine.run.isVistaOrLater = c.vista;
    UINT mode = SetErrorMode(0);
    RegisterComServerWith(server.c_str(), true, c.program.empty() ? nullptr : c.program.c_str());
    EXPECT_EQ(SetErrorMode(mode), 0u) << "the error mode is restored";
    EXPECT_EQ(Number("Registered"), 1u);
    EXPECT_EQ(Number("Calls"), 1u);
    EXPECT_TRUE(EndsWithNoCase(ReadText(HKEY_CURRENT_USER, kServerKey, "Host"), c.host))
        << ReadText(HKEY_CURRENT_USER, kServerKey, "Host");
    RegisterComServerWith(server.c_str(), false, c.program.empty() ? nullptr : c.program.c_str());
    EXPECT_EQ(Number("Registered"), 0xFFFFFFFFu);
    EXPECT_EQ(Number("Calls"), 2u);
  }
  // RegisterComServer works on scratchPath with the system's regsvr32.
  std::strcpy(gEngine.run.scratchPath, server.c_str());
  RegDeleteTreeA(HKEY_CURRENT_USER, kServerKey);
  RegisterComServer(true);
  EXPECT_EQ(Number("Registered"), 1u);
  EXPECT_TRUE(EndsWithNoCase(ReadText(HKEY_CURRENT_USER, kServerKey, "Host"), "regsvr32.exe"));
}

class RunOnce : public Registration {
 protected:
  void SetUp() override {
    Registration::SetUp();
    Clear();
  }
  void TearDown() override {
    Clear();
    Registration::TearDown();
  }
  void Clear() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY key;
      if (RegOpenKeyExA(root, kRunOnceKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) continue;
      for (int i = 0; i < 100; ++i) {
        char name[16];
        wsprintfA(name, "ZQLaunch%03d", i);
        RegDeleteValueA(key, name);
      }
      RegCloseKey(key);
    }
  }
  std::string Value(int n) {
    char name[16];
    wsprintfA(name, "ZQLaunch%03d", n);
    return ReadText(HKEY_LOCAL_MACHINE, kRunOnceKey, name);
  }
};

TEST_F(RunOnce, ValuesAreNumberedSkipTakenNamesAndStopAtOneHundred) {
  // ZQLaunch001 is taken, with data longer than the 360-byte probe: it stays.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::string taken(500, 't');
  RegSetValueExA(key, "ZQLaunch001", 0, REG_SZ, reinterpret_cast<const BYTE*>(taken.c_str()), DWORD(taken.size() + 1));
  RegCloseKey(key);

  EXPECT_TRUE(AddRunOnceCommand("first"));
  EXPECT_TRUE(AddRunOnceCommand("second"));
  EXPECT_EQ(Value(0), "first");
  EXPECT_EQ(Value(1), taken);
  EXPECT_EQ(Value(2), "second");
  EXPECT_EQ(gEngine.run.runOnceCounter, 3);
  for (int i = 3; i < 100; ++i) ASSERT_TRUE(AddRunOnceCommand(("n" + std::to_string(i)).c_str()));
  EXPECT_EQ(Value(99), "n99");
  EXPECT_EQ(gEngine.run.runOnceCounter, 100);
  // The hundred-and-first is not written anywhere, and counts as done.
  EXPECT_TRUE(AddRunOnceCommand("too many"));
  EXPECT_EQ(gEngine.run.runOnceCounter, 100);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kRunOnceKey, "ZQLaunch100"), "<missing>");
}

// The system folder, asked of the system.
std::string SystemFolder() {
  char folder[MAX_PATH] = "";
  GetSystemDirectoryA(folder, MAX_PATH);
  return folder;
}

// A FileEntry with the self-register flag, the given second flag word and state.
Bytes EntryWith(uint32_t flags2, uint16_t state) {
  image::Entry e;
  e.flags |= 0x1000;
  e.flags2 = flags2;
  e.strings[0] = "x";
  Bytes b = image::EntryBytes(e);
  b[2] = uint8_t(state);
  b[3] = uint8_t(state >> 8);
  return b;
}

TEST_F(RunOnce, ComServerWaitingForTheRestartIsRegisteredThenAndItsOldVersionUnregisteredNow) {
  std::strcpy(gEngine.run.scratchPath, server.c_str());
  ASSERT_EQ(CallRegistrationEntryPoint(server.c_str(), true), 1);  // the old version is registered
  ASSERT_EQ(Number("Registered"), 1u);
  Bytes entry = EntryWith(0, 500);
  std::string temp = dir + "server.$$A";
  EXPECT_TRUE(RegisterEntry(entry.data(), temp.c_str()));
  // regsvr32 by its quoted full path: the system starts run-once commands through
  // the search order.
  EXPECT_EQ(Value(0), "\"" + SystemFolder() + "\\regsvr32.exe\" /s \"" + server + "\"");
  EXPECT_EQ(Number("Registered"), 0xFFFFFFFFu) << "the old version is unregistered";

  // Registered or created files are registered at once, without a run-once value.
  for (uint16_t state : {23, 25}) {
    RegDeleteTreeA(HKEY_CURRENT_USER, kServerKey);
    Bytes now = EntryWith(0, state);
    EXPECT_TRUE(RegisterEntry(now.data(), nullptr));
    EXPECT_EQ(Number("Registered"), 1u) << state;
  }
  // A kept file (or any other state) is left alone.
  RegDeleteTreeA(HKEY_CURRENT_USER, kServerKey);
  Bytes kept = EntryWith(0, 501);
  EXPECT_TRUE(RegisterEntry(kept.data(), nullptr));
  EXPECT_EQ(Number("Calls"), 0xFFFFFFFFu);
  EXPECT_EQ(Value(1), "<missing>");
}

// A type library that the automation library cannot load, waiting for the restart,
// is left to regtlib then. Wine has no regtlib: the command names it in the system
// folder all the same, never by its bare name.
TEST_F(RunOnce, TypeLibraryForTheRestartNamesRegtlibByItsFullPath) {
  const std::string library = dir + "broken.tlb", staged = dir + "broken.$$A";
  ASSERT_TRUE(wintest::WriteBytes(library, image::Text("no type library")));
  ASSERT_TRUE(wintest::WriteBytes(staged, image::Text("no type library either")));
  std::strcpy(gEngine.run.scratchPath, library.c_str());
  Bytes entry = EntryWith(0x4000, 500);
  EXPECT_TRUE(RegisterEntry(entry.data(), staged.c_str()));
  EXPECT_EQ(Value(0), "\"" + SystemFolder() + "\\regtlib.exe\" -q \"" + library + "\"");
  EXPECT_EQ(Value(1), "<missing>");
}

TEST_F(Registration, RegistryFileIsImportedThroughRegedit) {
  const char* key = "Software\\FerryTest\\RegFile";
  RegDeleteTreeA(HKEY_CURRENT_USER, key);
  struct Case {
    uint16_t state;
    bool useTemp;  // the content lies in the staged file (replacement at restart)
  } cases[] = {{25, false}, {23, false}, {500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\FerryTest\\RegFile]\r\n\"Value\"=\"state " +
                       std::to_string(c.state) + "\"\r\n\r\n";
    std::string file = dir + "settings.reg", temp = dir + "settings.$$A";
    ASSERT_TRUE(wintest::WriteBytes(c.useTemp ? temp : file, Bytes(text.begin(), text.end())));
    if (c.useTemp) ASSERT_TRUE(wintest::WriteBytes(file, image::Text("REGEDIT4\r\n")));
    std::strcpy(gEngine.run.scratchPath, file.c_str());
    Bytes entry = EntryWith(0x2000, c.state);
    EXPECT_TRUE(RegisterEntry(entry.data(), temp.c_str()));
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, "Value"), "state " + std::to_string(c.state));
  }
  RegDeleteTreeA(HKEY_CURRENT_USER, key);
}

TEST_F(Registration, SharedCountsRiseAndKeepTheirType) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::string fresh = dir + "fresh.dll", binary = dir + "binary.dll";
  RegDeleteValueA(key, fresh.c_str());
  const uint8_t five[4] = {5, 0, 0, 0};
  RegSetValueExA(key, binary.c_str(), 0, REG_BINARY, five, 4);
  RegCloseKey(key);

  struct Case {
    std::string path;
    DWORD count;
    DWORD type;
  } cases[] = {{fresh, 1, REG_DWORD}, {fresh, 2, REG_DWORD}, {binary, 6, REG_BINARY}, {binary, 7, REG_BINARY}};
  for (const Case& c : cases) {
    std::strcpy(gEngine.run.scratchPath, c.path.c_str());
    IncrementSharedCount();
    DWORD count = 0, type = 0;
    ASSERT_TRUE(ReadNumber(HKEY_LOCAL_MACHINE, kSharedDllsKey, c.path.c_str(), &count, &type)) << c.path;
    EXPECT_EQ(count, c.count) << c.path;
    EXPECT_EQ(type, c.type) << c.path;
  }
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegDeleteValueA(key, fresh.c_str());
  RegDeleteValueA(key, binary.c_str());
  RegCloseKey(key);
}

const char* kFontsKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

TEST_F(Registration, FontIsAddedUnderItsMacintoshFullNameAndRemoved) {
  const std::string font = dir + "FerryDejaVu.ttf";
  ASSERT_TRUE(CopyFileA(WindowsPath(FERRY_TEST_FONT).c_str(), font.c_str(), FALSE));
  InstallFont(font.c_str());
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kFontsKey, "DejaVu Sans (TrueType)"), "FerryDejaVu.ttf");
  RemoveFont(font.c_str());
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kFontsKey, "DejaVu Sans (TrueType)"), "<missing>");
  // The font is no longer held by the system: the file can go.
  EXPECT_TRUE(DeleteFileA(font.c_str()));
}

// --- the copy phase with staged files, shared counts and fonts --------------------

struct Built {
  Bytes installer;
};

Built Package(const std::vector<std::pair<std::string, Bytes>>& files, const image::Entry& shape) {
  Bytes archive;
  std::vector<image::Entry> entries;
  for (const auto& [name, data] : files) {
    image::Entry e = shape;
    image::StoreFile(archive, e, data);
    e.strings[0] = name;
    entries.push_back(e);
  }
  image::Group g;
  g.tables = {{7, {"Registration test"}}};
  return {image::Package({image::PackedChunk(0x1435, image::SetupRecord(0x4000)),
                          image::PackedChunk(0x143E, image::GroupHeader(g)),
                          image::PackedChunk(0x143A, image::FileListOf(entries)), image::ArchiveChunk(archive)})};
}

class CopyFollowUps : public Registration {
 protected:
  std::string target;
  void SetUp() override {
    Registration::SetUp();
    gEngine.run.silent = true;
    target = dir + "target\\";
  }
  void TearDown() override {
    FreePackage();
    Registration::TearDown();
  }
  void Load(const Bytes& installer) {
    FreePackage();
    ASSERT_TRUE(copysteps::LoadInstaller(dir, installer, target));
    gEngine.copy = CopyPhase{};
  }
  int Copy() { return copysteps::CopyAll(); }
  uint16_t State(int index) { return copysteps::EntryState(index); }
  std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> found;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((target + "*.$*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do found.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    FindClose(h);
    return found;
  }
};

TEST_F(CopyFollowUps, SharedCountOfAFileOutsideTheInstallFolderRisesAtEveryInstallation) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Destination 8 (a folder of its own) goes through ExtractNext; the self-register
  // flag with a registry file stages it for the end-of-install pass instead.
  struct Case {
    const char* what;
    uint32_t flags2;
    uint32_t selfRegister;
  } cases[] = {{"put in place at once", 0, 0}, {"staged", 0x2000, 0x1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    image::Entry shape;
    shape.flags |= 0x400 | c.selfRegister;
    shape.flags2 = c.flags2;
    shape.destination = 8;
    shape.strings.push_back(target);  // slot 9: the folder
    std::string file = target + "shared.reg";
    for (DWORD expected : {1u, 2u}) {
      Load(Package({{"shared.reg", image::Text("REGEDIT4\r\n")}}, shape).installer);
      EXPECT_EQ(Copy(), 1);
      PostInstall(0);
      EXPECT_EQ(gEngine.run.installStatus, 0);
      DWORD count = 0;
      EXPECT_TRUE(ReadNumber(HKEY_LOCAL_MACHINE, kSharedDllsKey, file.c_str(), &count));
      EXPECT_EQ(count, expected);
      EXPECT_TRUE(TemporaryFiles().empty());
    }
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueA(key, file.c_str());
    RegCloseKey(key);
  }
  // In the install folder nothing is counted.
  image::Entry plain;
  plain.flags |= 0x400;
  Load(Package({{"local.dll", image::Text("x")}}, plain).installer);
  EXPECT_EQ(Copy(), 1);
  PostInstall(0);
  DWORD count = 0;
  EXPECT_FALSE(ReadNumber(HKEY_LOCAL_MACHINE, kSharedDllsKey, (target + "local.dll").c_str(), &count));
}

TEST_F(CopyFollowUps, AStagedComServerIsRegisteredAtTheEndOfTheInstallation) {
  image::Entry shape;
  shape.flags |= 0x1000;
  Bytes dll = wintest::ReadBytes(server);
  ASSERT_FALSE(dll.empty());
  Load(Package({{"component.dll", dll}}, shape).installer);
  EXPECT_EQ(Copy(), 1);
  EXPECT_EQ(State(0), 502);
  EXPECT_EQ(Number("Calls"), 0xFFFFFFFFu) << "nothing is registered before the end";
  PostInstall(0);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  EXPECT_EQ(State(0), 25);
  EXPECT_EQ(Number("Registered"), 1u);
  EXPECT_TRUE(EndsWithNoCase(ReadText(HKEY_CURRENT_USER, kServerKey, "Host"), "regsvr32.exe"));
  EXPECT_TRUE(TemporaryFiles().empty());
  // A second installation unregisters the version in place and registers the new.
  Load(Package({{"component.dll", dll}}, shape).installer);
  EXPECT_EQ(Copy(), 1);
  PostInstall(0);
  EXPECT_EQ(State(0), 23);
  EXPECT_EQ(Number("Calls"), 3u);
  EXPECT_EQ(Number("Registered"), 1u);
}

TEST_F(CopyFollowUps, CancelOrFailureAfterStagedFilesLeavesNoTemporaryFile) {
  image::Entry shape;
  shape.flags |= 0x1000;
  shape.flags2 = 0x2000;  // registry files: staged, no component loaded
  struct Case {
    const char* what;
    int how;  // 0 cancel while copying, 1 a failure before the end-of-install pass
  } cases[] = {{"cancel", 0}, {"failure", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(Package({{"a.reg", image::Text("REGEDIT4\r\n")}, {"b.reg", image::Text("REGEDIT4\r\n")},
                  {"c.txt", image::Text("c")}},
                 shape)
             .installer);
    ASSERT_TRUE(PreInstall());
    ASSERT_EQ(ExtractNext(), 1);
    ASSERT_EQ(ExtractNext(), 1);
    EXPECT_EQ(TemporaryFiles().size(), 2u) << "both staged under temporary names";
    if (c.how == 0) {
      AbortInstallation();
    } else {
      gEngine.run.installStatus = 22;
      PostInstall(0);
    }
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_EQ(GetFileAttributesA((target + "a.reg").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((target + "b.reg").c_str()), INVALID_FILE_ATTRIBUTES);
    for (uint32_t i = 0; gEngine.copy.pendingTempNames && i < gEngine.copy.count; ++i)
      EXPECT_EQ(gEngine.copy.pendingTempNames[i], nullptr);
  }
}

// The wizard's road back: the installation of a small group fails before copying, the
// user goes back, picks a larger group and installs it. Every staged file of the
// larger group is kept by name and put in place at the end.
TEST_F(CopyFollowUps, StagedNamesFitTheGroupChosenAfterAFailedStart) {
  image::Entry shape;
  shape.flags |= 0x1000;
  shape.flags2 = 0x2000;  // registry files: staged, no component loaded
  Bytes archive;
  auto group = [&](int files) {
    std::vector<image::Entry> entries;
    for (int i = 0; i < files; ++i) {
      image::Entry e = shape;
      image::StoreFile(archive, e, image::Text("REGEDIT4\r\n"));
      e.strings[0] = "file" + std::to_string(i) + ".reg";
      entries.push_back(e);
    }
    return image::FileListOf(entries);
  };
  Bytes small = group(1), large = group(12);
  image::Group g;
  g.tables = {{7, {"Registration test"}}};
  Load(image::Package({image::PackedChunk(0x1435, image::SetupRecord(0x4000)),
                       image::PackedChunk(0x143E, image::GroupHeader(g)), image::PackedChunk(0x143A, small),
                       image::PackedChunk(0x143E, image::GroupHeader(g)), image::PackedChunk(0x143A, large),
                       image::ArchiveChunk(archive)}));
  ASSERT_NE(SelectInstallGroup(0), nullptr);
  std::strcpy(gEngine.run.currentInstallDir, "Q:\\no|such\\folder");
  ASSERT_FALSE(PreInstall()) << "a folder that cannot be made stops the first group";

  ASSERT_NE(SelectInstallGroup(1), nullptr);
  std::strcpy(gEngine.run.currentInstallDir, target.c_str());
  gEngine.run.installStatus = 0;
  EXPECT_EQ(Copy(), 12);
  PostInstall(1);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  // Names kept past the end of a list sized for the first group break the heap.
  HANDLE heaps[64];
  DWORD heapCount = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < heapCount && i < 64; ++i) EXPECT_TRUE(HeapValidate(heaps[i], 0, nullptr)) << "heap " << i;
  EXPECT_TRUE(TemporaryFiles().empty());
  for (int i = 0; i < 12; ++i) {
    std::string file = target + "file" + std::to_string(i) + ".reg";
    EXPECT_NE(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << file;
  }
}

TEST_F(CopyFollowUps, AnInstalledFontIsRemovedBeforeItsFileIsReplaced) {
  char fonts[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, fonts, 0x14 /* fonts */, FALSE));
  const std::string name = "FerryTestFont.ttf";
  const std::string path = std::string(fonts) + "\\" + name;
  Bytes dejavu = wintest::ReadBytes(WindowsPath(FERRY_TEST_FONT));
  ASSERT_FALSE(dejavu.empty());
  image::Entry shape;
  shape.destination = 3;

  // First installation: a new font file, added and named.
  DeleteFileA(path.c_str());
  Load(Package({{name, dejavu}}, shape).installer);
  EXPECT_EQ(Copy(), 1);
  EXPECT_EQ(State(0), 25);
  PostInstall(0);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kFontsKey, "DejaVu Sans (TrueType)"), name);

  // Second installation: a file without a Macintosh full name replaces it. The old
  // font is removed first (its Fonts value goes), and the new one adds no value.
  Bytes nameless(64, 0);
  nameless[4] = 0;  // no tables
  Load(Package({{name, nameless}}, shape).installer);
  EXPECT_EQ(Copy(), 1);
  EXPECT_EQ(State(0), 23);
  PostInstall(0);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kFontsKey, "DejaVu Sans (TrueType)"), "<missing>");
  EXPECT_EQ(wintest::ReadBytes(path), nameless);
  DeleteFileA(path.c_str());
}

}  // namespace
