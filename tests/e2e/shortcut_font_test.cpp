// Installers built by ferry with shortcuts and a font, run under Wine: the links in
// their folders, the file records of the install log with the font's flag, the
// shortcut chunk byte for byte, and the font's registration.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
using harness::WriteText;
uint16_t U16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t U32(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); }

// The Linux path of a Windows path on drive C: of the prefix.
fs::path OnDriveC(const std::string& windows) {
  std::string rest = windows.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  return harness::DriveC() / rest;
}

void Put16(Bytes& b, size_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Str16(Bytes& b, const std::string& s) {
  Put16(b, s.size());
  b.insert(b.end(), s.begin(), s.end());
}

const char* kShellFolders = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char* kUserShellFolders = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

class ShortcutsAndFonts : public testing::Test {
 protected:
  fs::path dir;
  fs::path target;
  std::string windowsTarget;
  std::string desktop = "C:\\FerryE2EDesktop";
  std::string savedDesktop, savedDesktopCache;

  void SetUp() override {
    dir = harness::TestFolder("shortcuts");
    fs::remove_all(dir);
    windowsTarget = "C:\\FerryE2E\\Shortcuts";
    target = harness::DriveC() / "FerryE2E" / "Shortcuts";
    fs::remove_all(target);
    // The prefix's desktop is the host's home folder: the installers get one of
    // their own.
    std::string type;
    harness::QueryRegistry(kUserShellFolders, "Desktop", &type, &savedDesktop);
    harness::QueryRegistry(kShellFolders, "Desktop", &type, &savedDesktopCache);
    fs::create_directories(OnDriveC(desktop));
    harness::RunWine({"reg", "add", kUserShellFolders, "/v", "Desktop", "/t", "REG_EXPAND_SZ", "/d", desktop, "/f"});
    harness::RunWine({"reg", "add", kShellFolders, "/v", "Desktop", "/d", desktop, "/f"});
  }
  void TearDown() override {
    if (!savedDesktop.empty())
      harness::RunWine(
          {"reg", "add", kUserShellFolders, "/v", "Desktop", "/t", "REG_EXPAND_SZ", "/d", savedDesktop, "/f"});
    if (!savedDesktopCache.empty())
      harness::RunWine({"reg", "add", kShellFolders, "/v", "Desktop", "/d", savedDesktopCache, "/f"});
    fs::remove_all(OnDriveC(desktop));
    fs::remove_all(target);
    fs::remove_all(dir);
  }

  fs::path Build(const std::string& project) {
    harness::Command c = harness::BuildProject(dir, project);
    EXPECT_EQ(c.status, 0) << c.output;
    return dir / "setup.exe";
  }
};

TEST_F(ShortcutsAndFonts, LinksAreMadeAndLoggedAndTheFontIsRegistered) {
  WriteText(dir / "payload" / "acme.exe", "MZ acme");
  WriteText(dir / "payload" / "keep.exe", "MZ keep");
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "FerryE2ESans.ttf");
  fs::path setup = Build(
      "product = \"Ferry Shortcut Test\"\nsilent = true\ndefault-folder = \"C:\\\\FerryE2E\\\\Shortcuts\"\n"
      "uninstaller = \"" FERRY_PLACEHOLDER_UNINSTALLER "\"\n"
      "\n[[files]]\nsource = \"payload/acme.exe\"\n"
      "shortcut.start-menu = [\"FerryE2E Acme\", \"FerryE2E Acme\\\\Tools\\\\More\"]\n"
      "shortcut.name = \"Acme Widget\"\nshortcut.arguments = \"--fast\"\nshortcut.window = \"maximised\"\n"
      "shortcut.desktop = true\n"
      "\n[[files]]\nsource = \"payload/keep.exe\"\nnever-uninstall = true\n"
      "shortcut.start-menu = \"FerryE2E Acme\"\n"
      "\n[[files]]\nsource = \"FerryE2ESans.ttf\"\ndestination = \"fonts\"\n");
  harness::InstallerRun run = harness::RunUnderWine(setup);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  std::string type, programs;
  ASSERT_TRUE(harness::QueryRegistry(kShellFolders, "Programs", &type, &programs));
  const fs::path links = OnDriveC(programs) / "FerryE2E Acme";
  EXPECT_TRUE(fs::exists(links / "Acme Widget.lnk"));
  EXPECT_TRUE(fs::exists(links / "Tools" / "More" / "Acme Widget.lnk"));
  EXPECT_TRUE(fs::exists(links / "keep.lnk")) << "made, though never uninstalled";
  EXPECT_TRUE(fs::exists(OnDriveC(desktop) / "Acme Widget.lnk"));
  // The show command of the start-menu link (header offset 0x3C): maximised.
  Bytes link = ReadAll(links / "Acme Widget.lnk");
  ASSERT_GE(link.size(), 0x40u);
  EXPECT_EQ(U32(link, 0x3C), 3u);

  // The log: the file-list chunk after the uninstaller's text chunk, then the
  // shortcut chunk, byte for byte, then the trailer.
  Bytes log = ReadAll(target / "uninstall.exe");
  size_t at = fs::file_size(FERRY_PLACEHOLDER_UNINSTALLER);
  ASSERT_EQ(U16(log, at), 0x1234);
  at += 8 + U32(log, at + 4);
  ASSERT_EQ(U16(log, at), 0x1235);
  // Its file records: str16 folder, str16 name, one flag byte each.
  struct FileRecord {
    std::string folder, name;
    int flags;
  };
  std::vector<FileRecord> files;
  const size_t listEnd = at + 8 + U32(log, at + 4);
  ASSERT_LE(listEnd, log.size());
  size_t p = at + 12;
  auto str16 = [&](std::string* out) {
    if (p + 2 > listEnd || p + 2 + U16(log, p) > listEnd) return false;
    out->assign(log.begin() + long(p + 2), log.begin() + long(p + 2 + U16(log, p)));
    p += 2 + U16(log, p);
    return true;
  };
  for (uint32_t i = 0, n = U32(log, at + 8); i < n; ++i) {
    FileRecord r;
    ASSERT_TRUE(str16(&r.folder) && str16(&r.name) && p < listEnd) << "record " << i;
    r.flags = log[p++];
    files.push_back(r);
  }
  EXPECT_EQ(p, listEnd);
  auto fileRecord = [&](const std::string& name) -> const FileRecord* {
    for (const FileRecord& r : files)
      if (r.name == name) return &r;
    return nullptr;
  };
  // The font's record carries the font bit (0x02) and no other: it is not shared,
  // registered or bound to be out of use. The program beside the uninstaller has none;
  // the one never to be uninstalled has no record at all.
  const FileRecord* font = fileRecord("FerryE2ESans.ttf");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->flags, 0x02);
  EXPECT_TRUE(strcasecmp(font->folder.c_str(), "C:\\windows\\Fonts") == 0) << font->folder;
  const FileRecord* acme = fileRecord("acme.exe");
  ASSERT_NE(acme, nullptr);
  EXPECT_EQ(acme->flags, 0x00);
  EXPECT_EQ(acme->folder, ".");
  EXPECT_EQ(fileRecord("keep.exe"), nullptr);
  at = listEnd;
  Bytes body;
  for (uint8_t b : {3, 0, 0, 0}) body.push_back(b);
  auto record = [&](uint8_t depth, const std::string& folder, const std::string& name) {
    body.push_back(depth);
    Str16(body, folder);
    Str16(body, "");
    Str16(body, name);
  };
  record(0, programs + "\\FerryE2E Acme", "Acme Widget.lnk");
  record(2, programs + "\\FerryE2E Acme\\Tools\\More", "Acme Widget.lnk");
  record(0, desktop, "Acme Widget.lnk");
  Bytes want = {0x36, 0x12, 0, 0};
  for (int i = 0; i < 4; ++i) want.push_back(uint8_t(body.size() >> (8 * i)));
  want.insert(want.end(), body.begin(), body.end());
  ASSERT_GE(log.size(), at + want.size());
  EXPECT_EQ(Bytes(log.begin() + long(at), log.begin() + long(at + want.size())), want);
  EXPECT_EQ(Bytes(log.begin() + long(at + want.size()), log.end()), (Bytes{0x7F, 0x7F, 2, 0, 0, 0, 0, 0}));

  // The font: in the fonts folder, named after its Macintosh full name.
  std::string data;
  ASSERT_TRUE(harness::QueryRegistry("HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
                                     "DejaVu Sans (TrueType)", &type, &data));
  EXPECT_EQ(type, "REG_SZ");
  EXPECT_EQ(data, "FerryE2ESans.ttf");
  EXPECT_TRUE(fs::exists(harness::DriveC() / "windows" / "Fonts" / "FerryE2ESans.ttf"));

  fs::remove_all(links);
  fs::remove(harness::DriveC() / "windows" / "Fonts" / "FerryE2ESans.ttf");
  harness::RunWine({"reg", "delete", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", "/v",
                    "DejaVu Sans (TrueType)", "/f"});
  harness::RunWine({"reg", "delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Shortcut Test",
                    "/f"});
}

}  // namespace
