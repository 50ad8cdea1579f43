// Shortcuts under Wine: links made in the folders their folder texts name, read
// back through the shell's link object, and the shortcut chunk of the install log.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "format/bytes.h"
#include "install/extract.h"
#include "install/install_sequence.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "system/shortcuts.h"
#include "win_test_util.h"

namespace {

using image::Bytes;

// Asks the shell for the folder a CSIDL names without creating it. The buffer starts empty, so a
// call that writes nothing yields "", which the tests reject with ASSERT_FALSE(base.empty()).
std::string ShellFolder(int id) {
  char path[MAX_PATH] = "";
  SHGetSpecialFolderPathA(nullptr, path, id, FALSE);
  return path;
}

// What a saved link holds, read back through IShellLinkA.
struct Link {
  // True only when IPersistFile::Load succeeded. The four strings and iconIndex are filled only
  // then. show is filled from the file bytes whether or not the load worked.
  bool loaded = false;
  std::string target, arguments, folder, icon;
  // Both stay -1 when nothing could be read. show also stays -1 when the file is shorter than 0x40
  // bytes.
  int iconIndex = -1;
  int show = -1;
};

// Needs COM initialised on this thread, which the fixture's SetUp does. Any failed step returns
// the Link as it stands, so callers check loaded before trusting the fields.
Link ReadLink(const std::string& file) {
  Link l;
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))))
    return l;
  IPersistFile* persist = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    wchar_t wide[MAX_PATH];
    // IPersistFile::Load takes a wide path. The ANSI name is converted with the ANSI code page,
    // capped at MAX_PATH characters.
    MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, MAX_PATH);
    if (SUCCEEDED(persist->Load(wide, STGM_READ))) {
      l.loaded = true;
      char text[1024] = "";
      // SLGP_RAWPATH asks for the path as stored rather than a resolved one, so it can be compared
      // with the exact target the engine was given.
      link->GetPath(text, sizeof text, nullptr, SLGP_RAWPATH);
      l.target = text;
      // Cleared before each getter so that a call writing nothing leaves an empty field rather
      // than the previous field's text.
      text[0] = 0;
      link->GetArguments(text, sizeof text);
      l.arguments = text;
      text[0] = 0;
      link->GetWorkingDirectory(text, sizeof text);
      l.folder = text;
      text[0] = 0;
      link->GetIconLocation(text, sizeof text, &l.iconIndex);
      l.icon = text;
    }
    persist->Release();
  }
  link->Release();
  // The show command is read from the link's header (offset 0x3C): Wine's link
  // object does not hand a loaded one back.
  Bytes bytes = wintest::ReadBytes(file);
  // The 0x40 check keeps the four-byte read at 0x3C inside the file.
  if (bytes.size() >= 0x40) l.show = int(fmt::LoadU32(bytes.data() + 0x3C));
  return l;
}

// Any attributes count, so a folder at the path exists as well as a file.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Removes a link and the folders made for it, up to (not including) base.
void RemoveLink(const std::string& base, const std::string& sub, const std::string& name) {
  // With an empty sub the link lies directly in base and no folder is removed.
  std::string folder = sub.empty() ? base : base + "\\" + sub;
  DeleteFileA((folder + "\\" + name).c_str());
  std::string rest = sub;
  // Walks sub from its deepest level upward. For sub "A\\B" it removes base\\A\\B and then
  // base\\A. RemoveDirectoryA fails on a folder that still holds anything, so shared or
  // pre-existing folders with content survive.
  while (!rest.empty()) {
    RemoveDirectoryA((base + "\\" + rest).c_str());
    size_t slash = rest.find_last_of('\\');
    rest = slash == std::string::npos ? "" : rest.substr(0, slash);
  }
}

// SetValue compares the key pointer with this constant, not its text, to choose REG_EXPAND_SZ for
// this key and REG_SZ for the other.
const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Every test runs with the current user's desktop redirected into the test's temporary folder.
// Both registry keys are saved in SetUp and put back in TearDown.
class Shortcuts : public testing::Test {
 protected:
  std::string dir;
  std::string savedDesktop;
  std::string savedDesktopCache;

  void SetUp() override {
    CoInitialize(nullptr);
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    // Engine platform fields read during the tests. Individual cases override isNT.
    gEngine.run.osClass = 0x80000;
    gEngine.run.isNT = true;
    gEngine.run.isVistaOrLater = true;
    dir = wintest::TempFolder();
    // The user's desktop of the Wine prefix is the host's home folder: for these
    // tests it is a folder of their own.
    savedDesktop = Value(kUserShellFolders);
    savedDesktopCache = Value(kShellFolders);
    std::string desktop = dir + "Desktop";
    CreateDirectoryA(desktop.c_str(), nullptr);
    SetValue(kUserShellFolders, desktop);
    SetValue(kShellFolders, desktop);
    // Proves the shell now reports the redirected desktop before any test relies on it.
    ASSERT_EQ(lstrcmpiA(ShellFolder(CSIDL_DESKTOPDIRECTORY).c_str(), desktop.c_str()), 0)
        << ShellFolder(CSIDL_DESKTOPDIRECTORY);
  }
  void TearDown() override {
    SetValue(kUserShellFolders, savedDesktop);
    SetValue(kShellFolders, savedDesktopCache);
    FreePackage();
    ReleaseRunBuffers();
    CoUninitialize();
  }

  // RRF_NOEXPAND returns %-variables unexpanded, so the text written back in TearDown equals the
  // original. Any failure, including a missing or over-long value, yields "".
  static std::string Value(const char* key) {
    char text[MAX_PATH] = "";
    DWORD size = sizeof text;
    if (RegGetValueA(HKEY_CURRENT_USER, key, "Desktop", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                     text, &size) != ERROR_SUCCESS)
      return "";
    return text;
  }
  // Creates the key when missing. The size passed includes the terminating zero.
  static void SetValue(const char* key, const std::string& value) {
    HKEY h;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
      return;
    if (value.empty())
      RegDeleteValueA(h, "Desktop");
    else
      RegSetValueExA(h, "Desktop", 0, key == kUserShellFolders ? REG_EXPAND_SZ : REG_SZ,
                     reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(h);
  }
};

TEST_F(Shortcuts, EachFolderTextPutsTheLinkInItsFolder) {
  const std::string target = dir + "app.exe";
  ASSERT_TRUE(wintest::WriteBytes(target, image::Text("MZ")));
  // Each case names the folder text handed to CreateShortcut and the CSIDL plus subfolder where
  // the link must appear. The "#Startup#\\FerryT" row expects a literal folder of that name under
  // Programs. The lower-case "#start menu#" row expects the same place as the capitalised one.
  struct Case {
    const char* folderText;
    bool allUsers;
    bool nt;
    int folder;       // CSIDL of the base folder
    const char* sub;  // below it
  } cases[] = {
      {"FerryT Acme", false, true, CSIDL_PROGRAMS, "FerryT Acme"},
      {"FerryT B\\C", false, true, CSIDL_PROGRAMS, "FerryT B\\C"},
      {"FerryT Acme", true, true, CSIDL_COMMON_PROGRAMS, "FerryT Acme"},
      {"FerryT Acme", true, false, CSIDL_PROGRAMS, "FerryT Acme"},  // no all-users on Windows 9x
      {"#Start Menu#", false, true, CSIDL_STARTMENU, ""},
      {"#start menu#\\FerryT Tools", false, true, CSIDL_STARTMENU, "FerryT Tools"},
      {"#Start Menu#\\FerryT Tools", true, true, CSIDL_COMMON_STARTMENU, "FerryT Tools"},
      {"#Startup#", false, true, CSIDL_STARTUP, ""},
      {"#Startup#", true, true, CSIDL_COMMON_STARTUP, ""},
      {"#Startup#\\FerryT", false, true, CSIDL_PROGRAMS, "#Startup#\\FerryT"},
      {"#QuickLaunch#", false, true, CSIDL_APPDATA, "Microsoft\\Internet Explorer\\Quick Launch"},
      {"#QuickLaunch#", true, true, CSIDL_COMMON_APPDATA, "Microsoft\\Internet Explorer\\Quick Launch"},
      {"#Desktop#", false, true, CSIDL_DESKTOPDIRECTORY, ""},
      {"#Desktop#\\FerryT X", false, true, CSIDL_DESKTOPDIRECTORY, "FerryT X"},
      {"#Desktop#", true, true, CSIDL_COMMON_DESKTOPDIRECTORY, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Labels failures with the folder text and the all-users and 9x settings of the case.
    SCOPED_TRACE(c.folderText + std::string(c.allUsers ? " all users" : "") + (c.nt ? "" : " on 9x"));
    gEngine.run.isNT = c.nt;
    // A distinct name per case, so a link left by an earlier case cannot satisfy a later one.
    std::string name = "ferry-link-" + std::to_string(++n) + ".lnk";
    std::string base = ShellFolder(c.folder);
    ASSERT_FALSE(base.empty());
    std::string folder = std::string(c.sub).empty() ? base : base + "\\" + c.sub;
    // Removes a leftover from an earlier run, so a readable link proves this call made it.
    DeleteFileA((folder + "\\" + name).c_str());
    // The current folder is sampled before and after the call, so a change made while saving the
    // link is caught.
    char before[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, before);
    EXPECT_TRUE(CreateShortcut(target.c_str(), c.folderText, name.c_str(), "", "", 0, 0, c.allUsers, nullptr));
    char after[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, after);
    EXPECT_STREQ(after, before) << "the current folder is left alone";
    Link l = ReadLink(folder + "\\" + name);
    EXPECT_TRUE(l.loaded) << folder << "\\" << name;
    EXPECT_EQ(lstrcmpiA(l.target.c_str(), target.c_str()), 0) << l.target;
    // Only the Quick Launch folder's own parents are kept; the rest goes.
    RemoveLink(base, std::string(c.sub).rfind("Microsoft", 0) == 0 ? "" : c.sub, name);
    // For the Quick Launch rows RemoveLink was given no subfolder, so the link inside the Quick
    // Launch folder is deleted here instead.
    if (std::string(c.sub).rfind("Microsoft", 0) == 0) DeleteFileA((folder + "\\" + name).c_str());
  }
}

TEST_F(Shortcuts, LinksCarryArgumentsWorkingFolderIconAndShowCommand) {
  const std::string target = dir + "bin\\app.exe";
  CreateDirectoryA((dir + "bin").c_str(), nullptr);
  ASSERT_TRUE(wintest::WriteBytes(target, image::Text("MZ")));
  const std::string icon = dir + "app.ico";
  // state is the engine's show state and wantShow the show command expected in the link header.
  // Rows map 0 to normal, 1 to minimised without activation, 2 to maximised and 3 to normal.
  struct Case {
    const char* arguments;
    std::string icon;
    int iconIndex;
    int state;
    std::string wantIcon;
    int wantIndex;
    int wantShow;
  } cases[] = {
      {"", "", 0, 0, "", 0, SW_SHOWNORMAL},                 // no icon at all
      {"--fast \"two words\"", icon, 3, 1, icon, 3, SW_SHOWMINNOACTIVE},
      {"-x", "", 2, 2, target, 2, SW_SHOWMAXIMIZED},        // an index alone takes the target's icon
      {"", icon, 0, 3, icon, 0, SW_SHOWNORMAL},             // state 3 is normal
  };
  int n = 0;
  // Each case's link goes to "FerryT Props" under the user's Programs folder, since allUsers is
  // false.
  const std::string base = ShellFolder(CSIDL_PROGRAMS);
  for (const Case& c : cases) {
    std::string name = "ferry-props-" + std::to_string(++n) + ".lnk";
    SCOPED_TRACE(name);
    ASSERT_TRUE(CreateShortcut(target.c_str(), "FerryT Props", name.c_str(), c.arguments, c.icon.c_str(), c.iconIndex,
                               c.state, false, nullptr));
    Link l = ReadLink(base + "\\FerryT Props\\" + name);
    ASSERT_TRUE(l.loaded);
    EXPECT_EQ(lstrcmpiA(l.target.c_str(), target.c_str()), 0) << l.target;
    EXPECT_EQ(l.arguments, c.arguments);
    // No working folder is passed, yet every link is expected to carry the target's own folder,
    // dir + "bin".
    EXPECT_EQ(lstrcmpiA(l.folder.c_str(), (dir + "bin").c_str()), 0) << l.folder;
    EXPECT_EQ(lstrcmpiA(l.icon.c_str(), c.wantIcon.c_str()), 0) << l.icon;
    EXPECT_EQ(l.iconIndex, c.wantIndex);
    EXPECT_EQ(l.show, c.wantShow);
    // Also removes "FerryT Props" while it is empty, so the next case's CreateShortcut must make
    // the folder again.
    RemoveLink(base, "FerryT Props", name);
  }
  // A link name too long for a path makes no link and fails cleanly.
  std::string longName(300, 'n');
  // 300 characters plus ".lnk" is longer than MAX_PATH.
  EXPECT_FALSE(CreateShortcut(target.c_str(), "FerryT Props", (longName + ".lnk").c_str(), "", "", 0, 0, false, nullptr));
  // Clears the folder in case the failed call made it.
  RemoveDirectoryA((base + "\\FerryT Props").c_str());
}

// --- the shortcut chunk of the install log ---------------------------------------

struct Record {
  // One log record: a depth byte followed by three length-prefixed strings. The expected data uses
  // depth 2 for the Sub\\Deep link and 0 for the rest.
  uint8_t depth;
  std::string folder, actual, name;
};

// A 16-bit length followed by the raw characters, with no terminating zero.
Bytes Str16(const std::string& s) {
  Bytes b;
  image::Put16(b, uint32_t(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// Builds the whole chunk: an 8-byte head (id 0x1236, a zero word, the body size) and a body of a
// 32-bit record count followed by the records in order. The test then compares the log's bytes
// with this.
Bytes ShortcutChunk(const std::vector<Record>& records) {
  Bytes body;
  image::Put32(body, uint32_t(records.size()));
  for (const Record& r : records) {
    body.push_back(r.depth);
    image::Append(body, Str16(r.folder));
    image::Append(body, Str16(r.actual));
    image::Append(body, Str16(r.name));
  }
  Bytes chunk;
  image::Put16(chunk, 0x1236);
  image::Put16(chunk, 0);
  image::Put32(chunk, uint32_t(body.size()));
  image::Append(chunk, body);
  return chunk;
}

TEST_F(Shortcuts, InstallationMakesTheLinksAndRecordsThemInTheLog) {
  const std::string target = dir + "target";
  const std::string programs = ShellFolder(CSIDL_PROGRAMS);
  const std::string desktop = ShellFolder(CSIDL_DESKTOPDIRECTORY);

  // The uninstaller's data is only the placeholder; the log is written over it.
  const Bytes placeholder = {0x7F, 0x7F, 0, 0, 0, 0, 0, 0};
  struct File {
    image::Entry entry;
    Bytes data;
  };
  // Entry 0 is the uninstaller whose data the log replaces. Entries 1 to 4 exercise a recorded
  // link, an unrecorded one, a folder target and an entry that is not installed.
  std::vector<File> files(5);
  files[0].entry.kindBits = 2;
  files[0].entry.strings[0] = "uninstall.exe";
  files[0].data = placeholder;
  image::Entry& app = files[1].entry;
  // The folder-text string holds two texts separated by ';', so App.lnk is made in both FerryLog
  // and FerryLog\\Sub\\Deep. The sixth and seventh strings name the desktop link and its
  // arguments. #InstallDir# in the arguments becomes the install folder without its trailing
  // backslash (see the check on start.arguments).
  app.strings = {"app.exe", "FerryLog;FerryLog\\Sub\\Deep;", "App.lnk", "--dir \"#InstallDir#\"", "app.ico",
                 "App Desk.lnk", "-d", "", ""};
  app.flags2 = 2 | (1 << 2);  // maximised start-menu links, minimised desktop link
  files[1].data = image::Text("MZ app");
  image::Entry& never = files[2].entry;
  // The expected log leaves out this entry's link, though the link itself is still made.
  never.flags |= 0x80;
  never.strings = {"never.exe", "FerryLog", "Never.lnk", "", "", "", "", "", ""};
  files[2].data = image::Text("MZ never");
  image::Entry& folder = files[3].entry;
  // A folder entry: it stores no data (see the StoreFile condition below), and its link targets
  // target\\tools.
  folder.flags |= 0x200;
  folder.strings = {"tools\\", "FerryLog", "Tools.lnk", "", "", "", "", "", ""};
  image::Entry& other = files[4].entry;
  other.flags = 0x2000;  // Windows 95 only
  other.strings = {"other.exe", "FerryLog", "Other.lnk", "", "", "Other.lnk", "", "", ""};
  files[4].data = image::Text("MZ other");

  Bytes archive;
  std::vector<image::Entry> entries;
  for (File& f : files) {
    // Folder entries stay in the file list but add nothing to the archive.
    if (!(f.entry.flags & 0x200)) image::StoreFile(archive, f.entry, f.data);
    entries.push_back(f.entry);
  }
  // Icon index 5 on the start-menu links; the desktop link always takes 0.
  Bytes list = image::FileListOf(entries);
  // Starts past the list's four-byte head. It adds the 16-bit value at the start of the first
  // entry, taken as that entry's length, to reach app's entry, then writes the icon index at
  // offset 4 within it.
  size_t at = 4;
  at += fmt::LoadU16(list.data() + at);
  fmt::StoreU16(list.data() + at + 4, 5);

  image::Group g;
  g.tables = {{7, {"Shortcut test"}}};
  g.flags = 0;
  Bytes installer = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0x4000)),
                                    image::PackedChunk(0x143E, image::GroupHeader(g)),
                                    image::PackedChunk(0x143A, list), image::ArchiveChunk(archive)});
  std::string setup = dir + "setup.exe";
  ASSERT_TRUE(wintest::WriteBytes(setup, installer));
  std::strcpy(gEngine.run.modulePath, setup.c_str());
  ASSERT_EQ(LoadPackage(), 1);
  // The install folder ends in a backslash. The expected paths show no doubled separator.
  std::strcpy(gEngine.run.currentInstallDir, (target + "\\").c_str());

  // The install runs in this order: PreInstall, ExtractNext until it returns false, then
  // PostInstall. Status is checked after extraction and again after PostInstall.
  ASSERT_TRUE(PreInstall());
  while (ExtractNext()) {
  }
  ASSERT_EQ(gEngine.run.installStatus, 0);
  PostInstall(0);
  ASSERT_EQ(gEngine.run.installStatus, 0);

  // The log is read from the uninstaller's path, where it overwrote the placeholder data.
  Bytes log = wintest::ReadBytes(target + "\\uninstall.exe");
  // File-list chunk: app.exe and the folder (never.exe is not logged, other.exe not installed).
  ASSERT_GE(log.size(), 12u);
  ASSERT_EQ(fmt::LoadU16(log.data()), 0x1235);
  // Skips the first chunk: its 8-byte head plus the body size stored at bytes 4 to 7.
  const size_t shortcuts = 8 + fmt::LoadU32(log.data() + 4);
  // Expected order: App.lnk in each start-menu folder in list order, then App's desktop link, then
  // the folder entry's link. Every actual string is empty.
  Bytes want = ShortcutChunk({{0, programs + "\\FerryLog", "", "App.lnk"},
                              {2, programs + "\\FerryLog\\Sub\\Deep", "", "App.lnk"},
                              {0, desktop, "", "App Desk.lnk"},
                              {0, programs + "\\FerryLog", "", "Tools.lnk"}});
  // The log must be exactly file-list chunk, shortcut chunk and an 8-byte trailer. The trailer
  // keeps the placeholder's first two bytes and changes byte 2.
  ASSERT_GE(log.size(), shortcuts + want.size() + 8);
  EXPECT_EQ(Bytes(log.begin() + shortcuts, log.begin() + shortcuts + want.size()), want);
  EXPECT_EQ(Bytes(log.end() - 8, log.end()), (Bytes{0x7F, 0x7F, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log.size(), shortcuts + want.size() + 8);

  // The links themselves.
  Link start = ReadLink(programs + "\\FerryLog\\App.lnk");
  ASSERT_TRUE(start.loaded);
  EXPECT_EQ(lstrcmpiA(start.target.c_str(), (target + "\\app.exe").c_str()), 0) << start.target;
  EXPECT_EQ(start.arguments, "--dir \"" + target + "\"");
  EXPECT_EQ(lstrcmpiA(start.icon.c_str(), (target + "\\app.ico").c_str()), 0) << start.icon;
  // 5 comes from the file-list patch above.
  EXPECT_EQ(start.iconIndex, 5);
  EXPECT_EQ(start.show, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(ReadLink(programs + "\\FerryLog\\Sub\\Deep\\App.lnk").loaded);
  Link desk = ReadLink(desktop + "\\App Desk.lnk");
  ASSERT_TRUE(desk.loaded);
  EXPECT_EQ(desk.arguments, "-d");
  EXPECT_EQ(desk.iconIndex, 0);
  EXPECT_EQ(desk.show, SW_SHOWMINNOACTIVE);
  EXPECT_TRUE(ReadLink(programs + "\\FerryLog\\Never.lnk").loaded) << "made, only not recorded";
  Link tools = ReadLink(programs + "\\FerryLog\\Tools.lnk");
  ASSERT_TRUE(tools.loaded);
  EXPECT_EQ(lstrcmpiA(tools.target.c_str(), (target + "\\tools").c_str()), 0) << tools.target;
  EXPECT_FALSE(Exists(programs + "\\FerryLog\\Other.lnk"));
  EXPECT_FALSE(Exists(desktop + "\\Other.lnk"));

  // FerryLog's own links go first, so the RemoveDirectoryA calls in RemoveLink can empty the tree
  // up to and including FerryLog.
  for (const char* name : {"App.lnk", "Never.lnk", "Tools.lnk"}) DeleteFileA((programs + "\\FerryLog\\" + name).c_str());
  RemoveLink(programs, "FerryLog\\Sub\\Deep", "App.lnk");
  DeleteFileA((desktop + "\\App Desk.lnk").c_str());
  // Removes the uninstall registry key left under the current user so later runs start clean.
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme");
}

// The only entry is app.exe, so no uninstaller exists to receive a log. PostInstall must still
// leave status 0.
TEST_F(Shortcuts, WithoutAnUninstallerTheLinksAreMadeButNothingIsLogged) {
  image::Entry app;
  app.strings = {"app.exe", "FerryNoLog", "App.lnk", "", "", "", "", "", ""};
  Bytes stream;
  image::StoreFile(stream, app, image::Text("MZ"));
  image::Group g;
  g.tables = {{7, {"Shortcut test"}}};
  Bytes installer = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0x4000)),
                                    image::PackedChunk(0x143E, image::GroupHeader(g)),
                                    image::PackedChunk(0x143A, image::FileListOf({app})), image::ArchiveChunk(stream)});
  std::string setup = dir + "setup.exe";
  ASSERT_TRUE(wintest::WriteBytes(setup, installer));
  std::strcpy(gEngine.run.modulePath, setup.c_str());
  ASSERT_EQ(LoadPackage(), 1);
  std::strcpy(gEngine.run.currentInstallDir, (dir + "target\\").c_str());
  ASSERT_TRUE(PreInstall());
  while (ExtractNext()) {
  }
  PostInstall(0);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  const std::string programs = ShellFolder(CSIDL_PROGRAMS);
  EXPECT_TRUE(ReadLink(programs + "\\FerryNoLog\\App.lnk").loaded);
  RemoveLink(programs, "FerryNoLog", "App.lnk");
}

}  // namespace
