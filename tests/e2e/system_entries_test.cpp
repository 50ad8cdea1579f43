// Registry values, INI entries and file edits of a project, built with ferry and
// applied by a silent installation under Wine; the keys they write are handed to the
// uninstaller in the prepared block of the install log.
#include <gtest/gtest.h>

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

using harness::ReadText;
using harness::WriteText;

// One key of the registry-key list: u32 root handle value, u16 length, the path.
std::string KeyRecord(uint32_t root, const std::string& path) {
  std::string r;
  // The root handle is written as 4 bytes, low first, so 0x80000001 becomes 01 00 00 80.
  for (int i = 0; i < 4; ++i) r += char(root >> (8 * i));
  // The path length follows as a 16-bit little-endian count. For the 22-character
  // "Software\FerryTest\E2E" that is 16 00.
  r += char(path.size());
  r += char(path.size() >> 8);
  // No terminator follows the path. The test finds records by substring search in the log.
  return r + path;
}

const char kUserKey[] = "HKCU\\Software\\FerryTest\\E2E";
// This key is written only in the 64-bit view of the registry; the test checks that the 32-bit
// view lacks it.
const char kMachineKey[] = "HKLM\\Software\\FerryTest\\E2E64";

class SystemEntries : public testing::Test {
 protected:
  fs::path dir, target;
  std::string windowsTarget;

  // Clean also runs before the test, so values left by an earlier run can't satisfy the checks or
  // clash with them.
  void SetUp() override {
    dir = harness::TestFolder("system-entries");
    fs::remove_all(dir);
    windowsTarget = "C:\\FerryE2E\\SystemEntries";
    target = harness::DriveC() / "FerryE2E" / "SystemEntries";
    fs::remove_all(target);
    Clean();
  }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove_all(target);
    Clean();
  }
  // The exit status of reg delete is not checked, so keys that are already gone are fine.
  void Clean() {
    harness::RunWine({"reg", "delete", kUserKey, "/f"});
    // The deletion needs /reg:64 because that view is where the view-64 entry writes.
    harness::RunWine({"reg", "delete", kMachineKey, "/reg:64", "/f"});
    harness::RunWine({"reg", "delete",
                      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ferry Test System Entries", "/f"});
  }

  // EXPECT rather than ASSERT, so the path is returned even when the build fails; the installer
  // run then fails in turn.
  fs::path Build(const std::string& project) {
    harness::Command c = harness::BuildProject(dir, project);
    EXPECT_EQ(c.status, 0) << c.output;
    return dir / "setup.exe";
  }
};

TEST_F(SystemEntries, ASilentInstallationWritesTheRegistryIniFilesAndEdits) {
  // "mode=" appears twice, which shows the after edit changes only the first occurrence.
  WriteText(dir / "payload" / "app.cfg", "mode=slow;colour=red;mode=slow;\n");
  WriteText(dir / "payload" / "notes.txt", "first line");
  // The file is 10 bytes, so the edit at offset 12 starts past its end.
  WriteText(dir / "payload" / "fixed.bin", "0123456789");
  // An existing value that write-if-absent must keep, and one the installation deletes.
  harness::RunWine({"reg", "add", kUserKey, "/v", "Kept", "/t", "REG_DWORD", "/d", "7", "/f"});
  harness::RunWine({"reg", "add", kUserKey, "/v", "Obsolete", "/d", "old", "/f"});
  // The nested Deep subkey shows that delete = "key" removes Old together with the keys under it.
  harness::RunWine({"reg", "add", std::string(kUserKey) + "\\Old\\Deep", "/v", "x", "/d", "y", "/f"});

  std::string project = R"(product = "Ferry Test System Entries"
silent = true
default-folder = "C:\\FerryE2E\\SystemEntries"
uninstaller = ")" FERRY_PLACEHOLDER_UNINSTALLER R"("

[[files]]
source = "payload"

[[registry]]
key = "HKCU\\Software\\FerryTest\\E2E"
value = "Folder"
data = "#InstallDir#\\bin"

[[registry]]
key = "HKCU\\Software\\FerryTest\\E2E"
value = "Count"
data = 42

[[registry]]
key = "HKCU\\Software\\FerryTest\\E2E"
value = "Blob"
type = "binary"
data = "01 ff 2a"

[[registry]]
key = "HKCU\\Software\\FerryTest\\E2E"
value = "Kept"
data = "replaced?"
write-if-absent = true

[[registry]]
key = "HKCU\\Software\\FerryTest\\E2E"
value = "Obsolete"
delete = "value"

[[registry]]
key = "HKCU\\Software\\FerryTest\\E2E\\Old"
delete = "key"

[[registry]]
key = "HKLM\\Software\\FerryTest\\E2E64"
view-64 = true
value = "Wide"
data = "sixty-four"

[[ini]]
file = "settings.ini"
section = "Paths"
key = "Data"
value = "#InstallDir#\\data"

[[file-edit]]
file = "app.cfg"
after = "mode="
text = "fast"

[[file-edit]]
file = "notes.txt"
append = true
text = "second line"

[[file-edit]]
file = "#InstallDir#\\fixed.bin"
at = 12
text = "AB"

[[file-edit]]
file = "#InstallDir#\\created.log"
append = true
text = "made by the installer"
)";
  harness::InstallerRun run = harness::RunUnderWine(Build(project));
  ASSERT_EQ(run.exitCode, 0) << run.output;

  struct Expected {
    std::string key, name, type, data;
  };
  // reg query prints DWORDs in hex, so 42 shows as 0x2a.
  const Expected values[] = {
      {kUserKey, "Folder", "REG_SZ", windowsTarget + "\\bin"},
      {kUserKey, "Count", "REG_DWORD", "0x2a"},
      {kUserKey, "Blob", "REG_BINARY", "01FF2A"},
      {kUserKey, "Kept", "REG_DWORD", "0x7"},
  };
  for (const Expected& v : values) {
    std::string type, data;
    ASSERT_TRUE(harness::QueryRegistry(v.key, v.name, &type, &data)) << v.name;
    EXPECT_EQ(type, v.type) << v.name;
    // The comparison ignores case, since the case of the hex and path text reg prints may differ
    // from what is listed here.
    EXPECT_TRUE(harness::EqualsNoCase(data, v.data)) << v.name << ": " << data;
  }
  // view-64: in the 64-bit view of the registry only.
  harness::Command wide = harness::RunWine({"reg", "query", kMachineKey, "/v", "Wide", "/reg:64"});
  EXPECT_EQ(wide.status, 0) << wide.output;
  EXPECT_NE(wide.output.find("REG_SZ    sixty-four"), std::string::npos) << wide.output;
  // A nonzero status here means the key is missing from the 32-bit view.
  EXPECT_NE(harness::RunWine({"reg", "query", kMachineKey, "/reg:32"}).status, 0);
  // Null outputs ask QueryRegistry only whether the value exists.
  EXPECT_FALSE(harness::QueryRegistry(kUserKey, "Obsolete", nullptr, nullptr));
  EXPECT_NE(harness::RunWine({"reg", "query", std::string(kUserKey) + "\\Old"}).status, 0);

  // The INI file is not among the files: its name is taken as a path in the Windows folder.
  std::string ini = ReadText(harness::DriveC() / "windows" / "settings.ini");
  EXPECT_NE(ini.find("[Paths]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Data=" + windowsTarget + "\\data"), std::string::npos) << ini;
  // The file is removed here because TearDown does not clean the Windows folder.
  fs::remove(harness::DriveC() / "windows" / "settings.ini");

  // Only the first "mode=" is edited; the second mode=slow stays as it was.
  EXPECT_EQ(ReadText(target / "app.cfg"), "mode=fast;colour=red;mode=slow;\n");
  // The original file has no trailing newline, and the appended text lands after a CRLF.
  EXPECT_EQ(ReadText(target / "notes.txt"), "first line\r\nsecond line");
  // Bytes 10 and 11 are zero-filled, and "AB" lands at 12 and 13, giving 14 bytes.
  EXPECT_EQ(ReadText(target / "fixed.bin"), std::string("0123456789\0\0AB", 14));
  // Appending to a missing file creates it with only the text, with no leading line break.
  EXPECT_EQ(ReadText(target / "created.log"), "made by the installer");

  // The prepared block of the log lists the keys the entries write, for the uninstaller.
  std::string log = ReadText(target / "uninstall.exe");
  // The HKLM root is 0x80000002. The 64-bit view shows up as the path prefix Software64.
  EXPECT_NE(log.find(KeyRecord(0x80000002, "Software64\\FerryTest\\E2E64")), std::string::npos);
  EXPECT_NE(log.find(KeyRecord(0x80000001, "Software\\FerryTest\\E2E")), std::string::npos);
  // The deleted Old key is not among the keys written, so no uninstall record is kept for it.
  EXPECT_EQ(log.find(KeyRecord(0x80000001, "Software\\FerryTest\\E2E\\Old")), std::string::npos) << "deleted, not written";
}

}  // namespace
