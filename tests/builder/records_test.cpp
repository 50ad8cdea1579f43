// Records as the engine reads them, compared byte for byte with fixtures written by
// hand from the layout tables (field by field, offsets in the comments). The
// projects go through the reader too, so the words-to-bits mapping is covered.
#include <gtest/gtest.h>

#include "builder/compression.h"
#include "builder/package_writer.h"
#include "test_support.h"

namespace ferry {
namespace {

using test::AppendString;
using test::Hex;

TEST(SetupRecordBytes, MatchesTheLayoutField_by_field) {
  test::TempDir dir;
  Project p = test::ReadFromText(dir, R"(
product = "Acme"
framed = true
silent = true
background-colour = "#112233"
gradient-end-colour = "#445566"
marker-key = "HKLM\\Software\\Acme"
required-file = "C:\\x.dll"
[font]
face = "Tahoma"
size = 8
)");
  Bytes expected = Hex(
      "02 40 00 00"   // 0x00 setupFlags: framed 0x2 | silent 0x4000
      "11 22 33 00"   // 0x04 background colour r, g, b, 0
      "44 55 66 00"   // 0x08 gradient end colour
      "F4 01 00 00"   // 0x0C windowWidth 500
      "68 01 00 00"   // 0x10 windowHeight 360
      "03 00 00 00"   // 0x14 buttonBarFlags: etched line, visual styles
      // 0x18 LOGFONTA: height -11, width, escapement, orientation, weight 400,
      // italic, underline, strike-out, charset 1, out precision, clip precision,
      // quality, pitch and family, then 32 bytes of face name.
      "F5 FF FF FF  00 00 00 00  00 00 00 00  00 00 00 00  90 01 00 00"
      "00 00 00 01  00 00 00 00"
      "54 61 68 6F 6D 61 00 00  00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
      "FF FF FF FF"   // 0x54 buttonBarColour: system colour
      "2E 00 00 00"   // 0x58 buttonBarHeight 46
      "00 00 00 00"   // 0x5C buttonBarControlCount
      "00 00 00 00"   // 0x60 buttonBarControlOffset
      "02 00 00 80"   // 0x64 marker root: HKEY_LOCAL_MACHINE
      "B2 00 00 00"   // 0x68 marker subkey at 0xB2
      "C0 00 00 00"   // 0x6C required file at 0xC0 (0xB2 + 14)
      "00 00 00 00"   // 0x70 no external data location
      "00 00 00 00 00 00 00 00 00 00"  // 0x74 reserved, 10 bytes
      // 0x7E 13 page layout offsets, none yet
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  ASSERT_EQ(expected.size(), 0xB2u);
  AppendString(expected, "Software\\Acme");  // 0xB2
  AppendString(expected, "C:\\x.dll");       // 0xC0
  EXPECT_EQ(EncodeSetupRecord(p.setup), expected);
}

TEST(MessageTableBytes, CountThenStringsBackToBack) {
  EXPECT_EQ(EncodeMessageTable({"Back", "", "Next"}), Hex("03 00  42 61 63 6B 00  00  4E 65 78 74 00"));
  EXPECT_EQ(EncodeMessageTable({}), Hex("00 00"));
}

TEST(GroupHeaderBytes, MatchesTheLayoutField_by_field) {
  test::TempDir dir;
  Project p = test::ReadFromText(dir, R"(
product = "Acme"
name = "Acme EN"
pages = ["welcome", "folder", "install", "finish"]
folder-page-starts-install = true
[folder-registry]
root = "HKLM-then-HKCU"
key = "Software\\Acme"
value = "Dir"
)");
  ASSERT_EQ(p.groups.size(), 1u);
  GroupSettings g = p.groups[0];
  // Small tables keep the fixture readable; the default texts are tested elsewhere.
  for (auto& t : g.texts) t.clear();
  g.texts[0] = {"Hi"};
  g.texts[7] = {"T", "x%s"};

  Bytes expected = Hex(
      "26 20"         // 0x00 groupFlags: folder changeable 0x2, store in registry 0x4,
                      //      register uninstall 0x20, append folder name 0x2000
      "00 00"         // 0x02 reserved
      "10 00 00 00"   // 0x04 groupOptions: folder page starts the installation
      "00 00 00 00"   // 0x08 reserved
      "8A 00 00 00"   // 0x0C groupFolderName at 0x8A
      "00 00 00 00 00 00 00 00"  // 0x10 reserved
      "8F 00 00 00"   // 0x18 groupName at 0x8F
      "00 00 00 00"   // 0x1C reserved
      "97 00 00 00"   // 0x20 default folder at 0x97
      "00 00 00 00"   // 0x24 reserved
      "04 00 00 00"   // 0x28 root index 4: local machine, then current user
      "AC 00 00 00"   // 0x2C registry subkey at 0xAC
      "BA 00 00 00"   // 0x30 registry value name at 0xBA
      "00 00 00 00"   // 0x34 reserved
      "00 00 00 00  00 00 00 00  00 00 00 00"  // 0x38 no INI file, section, key
      "00 03 05 06 FF FF FF FF FF FF FF FF FF FF FF"  // 0x44 pageSequence
      "00 00 00"      // 0x53 reserved
      // 0x56 message table offsets 0..12
      "BE 00 00 00  C3 00 00 00  C5 00 00 00  C7 00 00 00  C9 00 00 00"
      "CB 00 00 00  CD 00 00 00  CF 00 00 00  D7 00 00 00  D9 00 00 00"
      "DB 00 00 00  DD 00 00 00  DF 00 00 00");
  ASSERT_EQ(expected.size(), 0x8Au);
  AppendString(expected, "Acme");                    // 0x8A
  AppendString(expected, "Acme EN");                 // 0x8F
  AppendString(expected, "#Program Files#\\Acme");   // 0x97
  AppendString(expected, "Software\\Acme");          // 0xAC
  AppendString(expected, "Dir");                     // 0xBA
  Bytes tables = Hex(
      "01 00 48 69 00"              // 0xBE table 0: "Hi"
      "00 00 00 00 00 00 00 00"     // 0xC3.. tables 1 to 4, empty
      "00 00 00 00"                 // 0xCB.. tables 5, 6
      "02 00 54 00 78 25 73 00"     // 0xCF table 7: "T", "x%s"
      "00 00 00 00 00 00 00 00 00 00");  // 0xD7.. tables 8 to 12
  expected.insert(expected.end(), tables.begin(), tables.end());
  EXPECT_EQ(EncodeGroupHeader(g), expected);
}

TEST(FileEntryBytes, VersionAndTimeBlocksAndCustomFolderSlot) {
  test::TempDir dir;
  dir.Write("app.dll", "MZ");
  Project p = test::ReadFromText(dir, R"(
product = "Acme"
uninstaller = false
[[files]]
source = "app.dll"
folder = "#CommonFiles#\\Acme"
version = "1.2.3.4"
version-check = true
language = 0x0409
never-overwrite = true
keep-times = true
os = ["xp", "vista"]
hidden = true
shortcut.start-menu = "Acme"
shortcut.name = "App"
shortcut.window = "maximised"
)");
  ASSERT_EQ(p.groups[0].files.size(), 1u);
  const FileItem& f = p.groups[0].files[0];
  StoredData d{0x10, 0x20, 0x30, 0xDEADBEEF};
  TimeBlock t{1, 2, 0x0102030405060708ull};

  Bytes expected = Hex(
      "86 00"         // 0  entrySize 134
      "00 00"         // 2  kind bits
      "00 00"         // 4  icon index
      "10 00 00 00"   // 6  dataOffset
      "20 00 00 00"   // 10 storedSize
      "00 00 00 00"   // 14 pendingTempName
      "30 00 00 00"   // 18 fileSize
      "EF BE AD DE"   // 22 checksum
      "4A 00 0C 00"   // 26 entryFlags: version check 0x2, times 0x8, never overwrite 0x40,
                      //    OS mask XP 0x40000 | Vista 0x80000
      "12 08 00 00"   // 30 entryFlags2: start menu maximised 2, keep folders 0x10, hidden 0x800
      "08 00 00 00"   // 34 destinationKind 8: folder of slot 9
      "00 00"         // 38 baseGroup
      "05 00 00 00"   // 40 baseIndex
      // 44 versionBlock: MS 1.2, LS 3.4, two unused, translation 0x0409 / 1252
      "02 00 01 00  04 00 03 00  00 00 00 00  00 00 00 00  09 04 E4 04"
      // 64 timeBlock: creation, last access, last write
      "01 00 00 00 00 00 00 00  02 00 00 00 00 00 00 00  08 07 06 05 04 03 02 01");
  ASSERT_EQ(expected.size(), 88u);
  AppendString(expected, "app.dll");  // slot 0
  AppendString(expected, "Acme");     // slot 1 start-menu folders
  AppendString(expected, "App.lnk");  // slot 2 link name
  for (int slot = 3; slot <= 8; ++slot) AppendString(expected, "");
  AppendString(expected, "#CommonFiles#\\Acme");  // slot 9
  EXPECT_EQ(EncodeFileEntry(f, d, t, 0, 5), expected);
}

TEST(FileEntryBytes, PlainEntryHasNineSlotsAndNoBlocks) {
  FileItem f;
  f.flags = 0x000FE000;  // every system
  f.strings[0] = "a";
  Bytes expected = Hex(
      "36 00  00 00  00 00  00 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
      "00 E0 0F 00  00 00 00 00  00 00 00 00  01 00  02 00 00 00"
      "61 00  00 00 00 00 00 00 00 00");  // "a" and eight empty slots
  EXPECT_EQ(EncodeFileEntry(f, StoredData{0, 1, 0, 0}, std::nullopt, 1, 2), expected);
}

TEST(ChunkBytes, RawAndCompressedFraming) {
  // The fixed page selector is read raw by the engine, so it is written raw.
  EXPECT_EQ(EncodeChunk(0x143B, Hex("06 00 01 00")), Hex("3B 14 00 00 04 00 00 00 06 00 01 00"));
  // Every other chunk is compressed, even when that makes it larger: four bytes too.
  Bytes small = EncodeChunk(0x1438, Hex("41 42 43 00"));
  ASSERT_GT(small.size(), 13u);
  EXPECT_EQ(Bytes(small.begin(), small.begin() + 4), Hex("38 14 01 00"));          // id, flags bit 0
  EXPECT_EQ(small.size() - 8, size_t(small[4] | small[5] << 8));                    // body length
  EXPECT_EQ(Bytes(small.begin() + 8, small.begin() + 13), Hex("04 00 00 00 01"));  // 4, method zlib
  EXPECT_EQ(DecompressPiece(std::span<const uint8_t>(small).subspan(12), 4), Hex("41 42 43 00"));
  Bytes big(1000, 'x');
  Bytes c = EncodeChunk(0x1438, big);
  ASSERT_GT(c.size(), 13u);
  EXPECT_EQ(Bytes(c.begin(), c.begin() + 4), Hex("38 14 01 00"));      // id, flags bit 0
  EXPECT_EQ(c.size() - 8, size_t(c[4] | c[5] << 8));                   // body length
  EXPECT_EQ(Bytes(c.begin() + 8, c.begin() + 13), Hex("E8 03 00 00 01"));  // 1000, method zlib
  EXPECT_EQ(DecompressPiece(std::span<const uint8_t>(c).subspan(12), 1000), big);
}

TEST(PreparedLogBytes, RegistryKeyChunk) {
  EXPECT_EQ(EncodePreparedLog({{0x80000002, "Software\\A"}, {0x80000001, "B"}}),
            Hex("37 12 00 00  1B 00 00 00"  // chunk 0x1237, flags 0, 27 bytes
                "02 00 00 00"                // two keys
                "02 00 00 80  0A 00  53 6F 66 74 77 61 72 65 5C 41"
                "01 00 00 80  01 00  42"));
}

TEST(UninstallerDataBytes, TextsChunkThenPlaceholder) {
  EXPECT_EQ(EncodeUninstallerData({"U", "Q?"}),
            Hex("34 12 00 00  07 00 00 00  02 00 55 00 51 3F 00"  // texts chunk 0x1234
                "7F 7F 00 00  00 00 00 00"));                    // placeholder header
}

}  // namespace
}  // namespace ferry
