// Default folder discovery: registry values, INI entries, "#parent#", existence and
// the on-disk case of the folder found.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "format/bytes.h"
#include "format/install_group.h"
#include "package/install_group.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "text/folder_variables.h"
#include "win_test_util.h"

namespace {

using image::Bytes;
namespace group = fmt::group;

// The same subkey is written by SetValue and named in the headers; DeleteTestKeys clears its
// parent tree before and after each test, so values never leak from one test into the next.
const char* const kSubkey = "Software\\FerryTest\\Discovery";

// The test bodies fill these fields with designated initializers, which must name them in this
// declaration order; any field left out keeps its default, so an empty text stays absent and the
// root index stays 1.
struct HeaderFields {
  uint16_t flags = 0;
  std::string defaultFolder;
  uint32_t rootIndex = 1;
  std::string subkey, valueName, iniFile, iniSection, iniKey;
};

// An install group header with the default-folder fields; empty texts are absent.
Bytes HeaderBytes(const HeaderFields& s) {
  // The header is zero-filled up to kDataStart and strings are appended after it. Each offset
  // therefore points past the fixed part, and a zero offset, which Discover turns into nullptr,
  // marks a text as absent.
  Bytes h(group::kDataStart, 0);
  h[0] = uint8_t(s.flags);
  h[1] = uint8_t(s.flags >> 8);
  image::Set32(h, group::kRootIndex, s.rootIndex);
  // Every slot of the page sequence holds the end marker, so the group lists no pages.
  for (uint32_t i = 0; i < group::kPageSequenceSize; ++i) h[group::kPageSequence + i] = group::kPageSequenceEnd;
  auto text = [&](uint32_t field, const std::string& value) {
    if (value.empty()) return;
    // The offset is the length before appending. For example, if kDataStart were 100, "Acme" would
    // land at offset 100 and the next text at 105, after its terminating zero.
    image::Set32(h, field, uint32_t(h.size()));
    image::PutString(h, value);
  };
  // The folder name is set in every header built here, whatever the fields hold.
  text(group::kFolderNameOffset, "Acme");
  text(group::kDefaultFolderOffset, s.defaultFolder);
  text(group::kRegistrySubkeyOffset, s.subkey);
  text(group::kRegistryValueOffset, s.valueName);
  text(group::kIniFileOffset, s.iniFile);
  text(group::kIniSectionOffset, s.iniSection);
  text(group::kIniKeyOffset, s.iniKey);
  return h;
}

void SetValue(HKEY root, const char* name, const std::string& value, REGSAM extra = 0) {
  HKEY key;
  // Passing KEY_WOW64_64KEY as extra writes into the 64-bit registry view. A failed ASSERT leaves
  // only this helper, so the calling test goes on running.
  ASSERT_EQ(RegCreateKeyExA(root, kSubkey, 0, nullptr, 0, KEY_WRITE | extra, nullptr, &key, nullptr), ERROR_SUCCESS);
  // The byte count includes the terminating zero, as REG_SZ data expects: "C:\\A" is 4 characters,
  // so 5 bytes are stored.
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void DeleteTestKeys() {
  // Both roots are visited in both views, so keys written through KEY_WOW64_64KEY are removed as
  // well. A root that cannot be opened is skipped silently.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY)}) {
      HKEY software;
      if (RegOpenKeyExA(root, "Software", 0, KEY_ALL_ACCESS | view, &software) == ERROR_SUCCESS) {
        RegDeleteTreeA(software, "FerryTest");
        RegCloseKey(software);
      }
    }
}

// This gives the expected result for a default folder that is kept after expansion.
std::string ExpandedText(const char* text) {
  char out[kPathSize];
  ExpandVariables(out, text, sizeof out);
  return out;
}

// Lower-case except the drive letter, as a user might have typed it.
std::string Lowered(std::string s) {
  // The loop starts at index 1 so the drive letter keeps its case: "C:\\Temp\\Acme" becomes
  // "C:\\temp\\acme".
  for (size_t i = 1; i < s.size(); ++i) s[i] = char(std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

class DefaultFolder : public testing::Test {
 protected:
  std::string base;  // a fresh folder, as stored on disk, without trailing backslash
  Bytes header;
  GroupSlot slot{};

  void SetUp() override {
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    // GetVersion leaves its high bit clear on NT, so isNT matches the system the test runs on.
    gEngine.run.isNT = (GetVersion() & 0x80000000u) == 0;
    DeleteTestKeys();
    base = wintest::TempFolder() + "Acme Tools";
    ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
    // Case tests compare against base as it was written. This check makes sure that canonicalising
    // the bare temporary folder changes nothing in it.
    char canonical[kPathSize];
    std::strcpy(canonical, base.c_str());
    CanonicaliseFolderPath(canonical);
    ASSERT_EQ(base, canonical) << "the temporary folder is already written as stored";
  }
  void TearDown() override {
    DeleteTestKeys();
    ReleaseRunBuffers();
  }

  // CreateDirectoryA creates only the last component, and its failure is ignored. A parent such as
  // "Tool" must therefore be made before "Tool\\bin".
  std::string Make(const std::string& relative) {
    std::string path = base + "\\" + relative;
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
  }

  // The header is kept in a member so that the slot's string pointers stay valid after return, for
  // checks on slot.strings. The engine state is not reset between calls, so whatever one Discover
  // leaves in currentInstallDir is what the next one starts with.
  std::string Discover(const HeaderFields& fields) {
    header = HeaderBytes(fields);
    slot = GroupSlot{};
    slot.header = header.data();
    slot.headerLength = uint32_t(header.size());
    for (int k = 0; k < 8; ++k) {
      uint32_t offset = fmt::LoadU32(header.data() + group::kStringOffsets[k]);
      slot.strings[k] = offset ? reinterpret_cast<const char*>(header.data() + offset) : nullptr;
    }
    DiscoverDefaultFolder(slot);
    return gEngine.run.currentInstallDir;
  }
};

TEST_F(DefaultFolder, QuotedProgramPathGivesItsFolder) {
  std::string app = Make("App");
  // The stored value is a quoted path to a file; the quotes and the file name are dropped, and the
  // folder that holds the file is returned.
  SetValue(HKEY_CURRENT_USER, "Path", "\"" + app + "\\app.exe\"");
  EXPECT_EQ(Discover({.defaultFolder = "#Program Files#\\Acme", .subkey = kSubkey, .valueName = "Path"}), app);
}

TEST_F(DefaultFolder, ParentOfTheFoundFolder) {
  Make("Tool");
  std::string bin = Make("Tool\\bin");
  SetValue(HKEY_CURRENT_USER, "Path", bin);
  // The uppercase "#PARENT#" is accepted just as "#parent#" is later on, and it yields the folder
  // above the one found.
  EXPECT_EQ(Discover({.defaultFolder = "#PARENT#", .subkey = kSubkey, .valueName = "Path"}), base + "\\Tool");
}

TEST_F(DefaultFolder, MachineValueFirstThenUserValue) {
  std::string machine = Make("Machine"), user = Make("User");
  // With root index 4, a value name containing a backslash is split in two: the part before it is
  // read under HKEY_LOCAL_MACHINE, the part after it under HKEY_CURRENT_USER.
  HeaderFields fields{.defaultFolder = "C:\\Default", .rootIndex = 4, .subkey = kSubkey, .valueName = "InstallPath\\UserPath"};
  SetValue(HKEY_CURRENT_USER, "UserPath", user);
  // This decoy sits under the user root with the machine name; the result shows it is never read.
  SetValue(HKEY_CURRENT_USER, "InstallPath", machine + "-wrong");
  EXPECT_EQ(Discover(fields), user) << "no machine value: the user value";
  SetValue(HKEY_LOCAL_MACHINE, "InstallPath", machine);
  EXPECT_EQ(Discover(fields), machine) << "the machine value wins";
  SetValue(HKEY_LOCAL_MACHINE, "InstallPath", "");
  EXPECT_EQ(Discover(fields), "C:\\Default") << "an empty machine value counts as read";
  EXPECT_STREQ(slot.strings[kGroupRegistryValue], "InstallPath\\UserPath") << "the header is left as it was";

  // Without a backslash the whole name is tried under the current user.
  DeleteTestKeys();
  SetValue(HKEY_CURRENT_USER, "OnlyName", user);
  fields.valueName = "OnlyName";
  EXPECT_EQ(Discover(fields), user);
  // Other roots have no second try.
  fields.rootIndex = 2;
  EXPECT_EQ(Discover(fields), "C:\\Default");
  fields.rootIndex = 20;
  EXPECT_EQ(Discover(fields), user) << "20 and above mean the current user";
  for (uint32_t unnamed : {5u, 19u}) {
    fields.rootIndex = unnamed;
    EXPECT_EQ(Discover(fields), "C:\\Default") << "index " << unnamed << " names no root";
  }
}

TEST_F(DefaultFolder, SixtyFourBitViewOnRequest) {
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  if (!wow64 || !gEngine.run.isNT) GTEST_SKIP() << "no separate 64-bit registry view here";
  std::string wide = Make("Wide");
  // The value exists only in the 64-bit view of HKEY_LOCAL_MACHINE, which root index 2 reads here.
  SetValue(HKEY_LOCAL_MACHINE, "Path", wide, KEY_WOW64_64KEY);
  HeaderFields fields{.defaultFolder = "C:\\Default", .rootIndex = 2, .subkey = kSubkey, .valueName = "Path"};
  EXPECT_EQ(Discover(fields), "C:\\Default") << "the 32-bit view does not hold the value";
  fields.flags = group::kRegistry64;
  EXPECT_EQ(Discover(fields), wide);
  gEngine.run.isNT = false;
  EXPECT_EQ(Discover(fields), "C:\\Default") << "only NT uses the 64-bit view";
}

TEST_F(DefaultFolder, MissingFolderKeepsTheDefaultExpanded) {
  SetValue(HKEY_CURRENT_USER, "Path", base + "\\Gone");
  SetValue(HKEY_CURRENT_USER, "File", base + "\\Gone\\app.exe");
  SetValue(HKEY_CURRENT_USER, "NoDot", base + "\\app");
  std::string want = ExpandedText("#Program Files#\\Acme");
  // This guards the comparison: if no variable were expanded, the expected text would still hold
  // '#' and prove nothing.
  ASSERT_EQ(want.find('#'), std::string::npos);
  // None of these values leads to an existing folder, and "Absent" has no value at all. Each case
  // falls back to the expanded default.
  for (const char* name : {"Path", "File", "NoDot", "Absent"})
    EXPECT_EQ(Discover({.defaultFolder = "#Program Files#\\Acme", .subkey = kSubkey, .valueName = name}), want) << name;
}

TEST_F(DefaultFolder, IniEntryWhenTheRegistryHasNone) {
  std::string found = Make("FromIni");
  std::string iniFolder = Make("ini");
  std::string ini = iniFolder + "\\acme.ini";
  // The INI value is stored in quotes; the discovered folder comes back without them.
  ASSERT_TRUE(WritePrivateProfileStringA("Setup", "Folder", ("\"" + found + "\"").c_str(), ini.c_str()));
  // The file path goes through folder variables: give it as #InstallDir#\acme.ini.
  std::strcpy(gEngine.run.currentInstallDir, iniFolder.c_str());
  HeaderFields fields{.subkey = kSubkey, .valueName = "Missing", .iniFile = "#InstallDir#\\acme.ini",
                  .iniSection = "Setup", .iniKey = "Folder"};
  EXPECT_EQ(Discover(fields), found);
  // A value in the registry comes first.
  std::string reg = Make("FromRegistry");
  SetValue(HKEY_CURRENT_USER, "Missing", reg);
  EXPECT_EQ(Discover(fields), reg);
  // Without a key name there is no INI lookup; the folder of the group before stays.
  DeleteTestKeys();
  fields.iniKey.clear();
  // With no key name and no default folder, currentInstallDir keeps what the previous Discover
  // stored.
  EXPECT_EQ(Discover(fields), reg);
}

TEST_F(DefaultFolder, FoundFolderTakesItsCaseFromDisk) {
  std::string app = Make("Mixed Case App");
  SetValue(HKEY_CURRENT_USER, "Path", Lowered(app));
  // Only the first two characters come from the typed value; every later character takes its case
  // from the folder on disk.
  EXPECT_EQ(Discover({.subkey = kSubkey, .valueName = "Path"}), Lowered(app).substr(0, 2) + app.substr(2));

  char path[kPathSize];
  std::strcpy(path, Lowered(app + "\\missing").c_str());
  CanonicaliseFolderPath(path);
  EXPECT_EQ(std::string(path), Lowered(app + "\\missing")) << "unchanged when a component is missing";
}

TEST_F(DefaultFolder, FoundFolderIsNotReadAsVariables) {
  std::string sharp = Make("C# and F# #Windows# Tools");
  SetValue(HKEY_CURRENT_USER, "Path", sharp);
  // The '#' signs in the found folder are taken literally and not expanded.
  EXPECT_EQ(Discover({.defaultFolder = "#Windows#", .subkey = kSubkey, .valueName = "Path"}), sharp);
  // The parent is taken of the found folder, which contains '#'; the result is base itself.
  EXPECT_EQ(Discover({.defaultFolder = "#parent#", .subkey = kSubkey, .valueName = "Path"}), base);
}

TEST_F(DefaultFolder, GroupWithoutDefaultFolderInheritsThePreviousOne) {
  std::strcpy(gEngine.run.currentInstallDir, "C:\\Previous");
  EXPECT_EQ(Discover({}), "C:\\Previous");
  EXPECT_EQ(Discover({.defaultFolder = "#parent#"}), "C:\\Previous");
  // "#InstallDir#" expands to the folder inherited from the previous group.
  EXPECT_EQ(Discover({.defaultFolder = "#InstallDir#\\Next"}), "C:\\Previous\\Next");
}

// The second group has neither a registry nor an INI rule: it keeps its own default
// folder, never what the discovery of the group before left behind. The two
// discoveries run back to back, as the package reader runs them, so the second finds
// the stack as the first left it.
TEST_F(DefaultFolder, GroupWithoutRulesFindsNothing) {
  std::string app = Make("Earlier");
  SetValue(HKEY_CURRENT_USER, "Path", app);
  // This builds slots the same way Discover does, but over local buffers, so the two slots are
  // valid at the same time.
  auto slotOf = [](Bytes& bytes) {
    GroupSlot s{};
    s.header = bytes.data();
    s.headerLength = uint32_t(bytes.size());
    for (int k = 0; k < 8; ++k) {
      uint32_t offset = fmt::LoadU32(bytes.data() + group::kStringOffsets[k]);
      s.strings[k] = offset ? reinterpret_cast<const char*>(bytes.data() + offset) : nullptr;
    }
    return s;
  };
  Bytes first = HeaderBytes({.defaultFolder = "C:\\First", .subkey = kSubkey, .valueName = "Path"});
  Bytes second = HeaderBytes({.defaultFolder = "C:\\Second"});
  GroupSlot withRule = slotOf(first), withoutRule = slotOf(second);
  char afterFirst[kPathSize];
  DiscoverDefaultFolder(withRule);
  // A copy is taken because the second discovery overwrites currentInstallDir.
  std::memcpy(afterFirst, gEngine.run.currentInstallDir, kPathSize);
  DiscoverDefaultFolder(withoutRule);
  EXPECT_EQ(std::string(afterFirst), app);
  EXPECT_EQ(std::string(gEngine.run.currentInstallDir), "C:\\Second");
}

TEST_F(DefaultFolder, PackageReaderStoresTheDiscoveredFolder) {
  std::string app = Make("Installed");
  SetValue(HKEY_CURRENT_USER, "Path", app + "\\app.exe");
  Bytes header = HeaderBytes({.defaultFolder = "C:\\Acme", .subkey = kSubkey, .valueName = "Path"});
  // This is a minimal package: a setup record, one group header carrying the registry rule, and an
  // empty archive.
  Bytes pkg = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0)), image::PackedChunk(0x143E, header),
                              image::ArchiveChunk({})});
  std::string file = wintest::TempFolder() + "setup.exe";
  ASSERT_TRUE(wintest::WriteBytes(file, pkg));
  std::strcpy(gEngine.run.modulePath, file.c_str());
  ASSERT_EQ(LoadPackage(), 1);
  // The group's own buffer holds the folder of app.exe, not the file path.
  EXPECT_STREQ(gEngine.package.groups[0].installDirBuffer, app.c_str());
  FreePackage();
}

}  // namespace
