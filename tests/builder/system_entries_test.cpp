// Registry, INI and file-edit entries in the builder: the project-file words, the
// records byte for byte (written by hand from the record tables), the scrambled
// chunks, the keys handed to the uninstaller, the errors, and `ferry inspect`.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "builder/errors.h"
#include "builder/inspect.h"
#include "builder/package_reader.h"
#include "builder/package_writer.h"
#include "format/checks.h"
#include "format/install_log.h"
#include "format/system_entries.h"
#include "test_support.h"

namespace ferry {
namespace {

using test::Hex;

// Returns the child named key; when it is absent, it records a non-fatal failure that prints the
// whole node and returns a shared empty node, so a chain of lookups keeps running and reports each
// missing step instead of crashing.
const Node& At(const Node& n, const std::string& key) {
  const Node* child = n.Find(key);
  if (!child) {
    ADD_FAILURE() << "no \"" << key << "\" in\n" << n.ToText();
    static const Node kNull;
    return kNull;
  }
  return *child;
}

Project Read(const test::TempDir& dir, const std::string& toml) {
  return test::ReadFromText(dir, "product = \"P\"\n" + toml);
}

// For the packages these tests build and look into: no uninstaller, so that the
// group's registry set holds only the project's entries.
Project ReadBuildable(const test::TempDir& dir, const std::string& toml) {
  return test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\n" + toml);
}

// The first chunk with this id, or null.
const ChunkRecord* FindChunk(const PackageScan& scan, uint16_t id) {
  for (const ChunkRecord& c : scan.chunks)
    if (c.id == id) return &c;
  return nullptr;
}

// The decoded body of the first chunk with this id; empty when there is none.
Bytes ChunkBody(const Bytes& installer, uint16_t id) {
  PackageScan scan = ScanPackage(installer);
  const ChunkRecord* c = FindChunk(scan, id);
  // A missing chunk and a chunk whose body did not decode both give empty bytes, so callers that
  // need content assert non-empty first.
  return c && c->body ? *c->body : Bytes{};
}

// The installer with the body of the first chunk of this id replaced by `body`,
// framed as the writer frames it: a set that decodes soundly but whose records are
// damaged, as another tool (or a forger) could write it.
Bytes WithChunkBody(const Bytes& installer, uint16_t id, const Bytes& body) {
  PackageScan scan = ScanPackage(installer);
  const ChunkRecord* c = FindChunk(scan, id);
  if (!c) {
    ADD_FAILURE() << "no chunk " << id;
    return installer;
  }
  // The splice keeps everything before the old chunk, puts in a freshly framed chunk with the new
  // body, and resumes after the old chunk's 8 header bytes plus its stored length; later chunks
  // shift but stay intact.
  Bytes out(installer.begin(), installer.begin() + long(c->offset));
  Bytes chunk = EncodeChunk(id, body);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), installer.begin() + long(c->offset + 8 + c->length), installer.end());
  return out;
}

TEST(EntryChunks, ARegistrySetIsWrittenScrambledByteForByte) {
  test::TempDir dir;
  Project p = ReadBuildable(dir, "[[registry]]\nkey = \"HKCU\\\\K\"\nvalue = \"N\"\ndata = \"D\"\n");
  Bytes installer = BuildInstaller(p, test::FakeStub(1100));
  PackageScan scan = ScanPackage(installer);
  const ChunkRecord* chunk = FindChunk(scan, 0x1441);
  ASSERT_NE(chunk, nullptr);
  // The set is written compressed, and the scan reports it as flags 1 and method 1.
  EXPECT_EQ(chunk->flags, 1) << "compressed, so that damage is found when loading";
  EXPECT_EQ(chunk->method, 1);
  // 13 is the plain length: 2 bytes of count, 4 of root, 1 of flags, and three one-letter strings
  // with their terminators (6).
  EXPECT_EQ(chunk->declaredLength, 13u);
  // Plain set: 01 00 (count) | 01 00 00 00 (HKCU) | 00 (flags) | "K" 00 | "N" 00 | "D" 00.
  // Byte i is XORed with (i + 0x5D): 5D 5E 5F 60 61 62 63 64 65 66 67 68 69.
  ASSERT_TRUE(chunk->body);
  // Worked: 'K' (0x4B) sits at index 7 and is XORed with 7 + 0x5D = 0x64, giving 0x2F; 'N' (0x4E)
  // at index 9 with 0x66 gives 0x28.
  EXPECT_EQ(*chunk->body, Hex("5C 5E  5E 60 61 62  63  2F 65  28 67  2C 69"));
  // The INI and file-edit chunks are absent when the project has none.
  EXPECT_EQ(FindChunk(scan, 0x1440), nullptr);
  EXPECT_EQ(FindChunk(scan, 0x1442), nullptr);
}

// The added index runs over the whole set rather than restarting per record, and only its low byte
// counts.
TEST(EntryChunks, ScramblingCountsOverTheWholeSetAndWrapsAt256) {
  Bytes zeros(300, 0);
  Bytes s = ScrambleSet(zeros, 0x5D);
  EXPECT_EQ(s[0], 0x5D);
  // 0xA2 + 0x5D = 0xFF, the last value before the wrap.
  EXPECT_EQ(s[0xA2], 0xFF);
  EXPECT_EQ(s[0xA3], 0x00);  // (0xA3 + 0x5D) mod 256
  EXPECT_EQ(s[0xA4], 0x01);
  // 299 + 0x5D = 392, which is 136 after mod 256.
  EXPECT_EQ(s[299], uint8_t(299 + 0x5D));
  // Scrambling is a plain XOR, so applying it twice gives the input back; the same call also
  // descrambles.
  EXPECT_EQ(ScrambleSet(s, 0x5D), zeros);
  // INI, registry and file edits use three consecutive constants.
  test::TempDir dir;
  // Both kinds of entry go in one project, so a single build yields the INI chunk and the
  // file-edit chunk.
  Project p = ReadBuildable(dir,
                   "[[ini]]\nfile = \"f\"\nsection = \"s\"\nkey = \"k\"\n"
                   "[[file-edit]]\nfile = \"f\"\nat = 0\ntext = \"t\"\n");
  Bytes installer = BuildInstaller(p, test::FakeStub(1100));
  Bytes ini = ChunkBody(installer, 0x1440), edits = ChunkBody(installer, 0x1442);
  ASSERT_GT(ini.size(), 1u);
  ASSERT_GT(edits.size(), 1u);
  // At index 0 the added index is zero, so the first byte is the count's low byte XORed with the
  // set's constant alone.
  EXPECT_EQ(ini[0], 0x01 ^ 0x5C);    // count 1, K = 0x5C
  EXPECT_EQ(edits[0], 0x01 ^ 0x5E);  // count 1, K = 0x5E
}

TEST(EntryRecords, RegistryWordsBecomeRootsFlagsAndDataTexts) {
  test::TempDir dir;
  Project p = ReadBuildable(dir, R"(
[[registry]]
key = "HKCR\\.acme"
data = "Acme.Document"
[[registry]]
key = "HKEY_USERS\\.DEFAULT\\Software\\Acme"
value = "Count"
data = -1
write-if-absent = true
[[registry]]
key = "HKLM\\Software\\Acme"
view-64 = true
value = "Blob"
data = [1, 255, 42]
[[registry]]
key = "HKCU\\Software\\Acme"
value = "Year"
type = "number"
data = "#Year#"
[[registry]]
key = "HKCU\\Software\\Acme"
value = "Hex"
type = "binary"
data = "0a0B, 0c"
[[registry]]
key = "HKLM\\Software"
view-64 = true
value = "Top"
[[registry]]
key = "HKCU\\Software\\Acme"
value = "Old"
delete = "value"
[[registry]]
key = "HKCU\\Software\\Acme\\Tree"
delete = "key"
)");
  // The set opens with a little-endian 16-bit count of its eight records.
  Bytes expected = Hex("08 00");
  // Each record is a four-byte root index, one flags byte, and then the key path without its root,
  // the value name and the data, each as zero-terminated text.
  auto record = [&](const char* root, const char* flags, const std::string& key, const std::string& name,
                    const std::string& data) {
    Bytes r = Hex(std::string(root) + flags);
    test::AppendString(r, key);
    test::AppendString(r, name);
    test::AppendString(r, data);
    expected.insert(expected.end(), r.begin(), r.end());
  };
  // HKCR is root index 0. An entry without "value" writes an empty name, which is the key's
  // default value.
  record("00 00 00 00", "00", ".acme", "", "Acme.Document");
  // HKEY_USERS is index 3. The number -1 is stored as the text "-1", and flags 03 combine
  // write-if-absent (01) with number (02).
  record("03 00 00 00", "03", ".DEFAULT\\Software\\Acme", "Count", "-1");  // write if absent, number
  // view-64 turns the first path part "Software" into "Software64" in the record. A byte array
  // becomes ":hex:" text with lowercase two-digit bytes joined by commas.
  record("02 00 00 00", "00", "Software64\\Acme", "Blob", ":hex:01,ff,2a");
  // type = "number" sets flag 02 and leaves a folder variable such as "#Year#" as text, to be
  // resolved later.
  record("01 00 00 00", "02", "Software\\Acme", "Year", "#Year#");
  // Binary text "0a0B, 0c" is normalised to the same lowercase comma form that a byte array gives.
  record("01 00 00 00", "00", "Software\\Acme", "Hex", ":hex:0a,0b,0c");
  // An entry without data writes empty data text.
  record("02 00 00 00", "00", "Software64", "Top", "");
  // Both kinds of deletion carry flag 04. A value deletion keeps its name, and a key deletion
  // (next record) has an empty name.
  record("01 00 00 00", "04", "Software\\Acme", "Old", "");
  record("01 00 00 00", "04", "Software\\Acme\\Tree", "", "");
  EXPECT_EQ(EncodeRegistryEntries(p.groups[0].registryEntries), expected);
}

TEST(EntryRecords, IniEntriesAndFileEditsField_by_field) {
  test::TempDir dir;
  Project p = Read(dir, R"(
[[ini]]
file = "conf/acme.ini"
section = "S"
key = "k"
value = "#InstallDir#"
write-if-absent = true
[[file-edit]]
file = "a.txt"
after = "ab"
text = "T"
[[file-edit]]
file = "a.txt"
after-bytes = "00 ff"
text = "U"
[[file-edit]]
file = "log.txt"
append = true
text = "V"
[[file-edit]]
file = "log.txt"
append = true
line-break = false
text = "W"
[[file-edit]]
file = "a.txt"
at = 258
text = "X"
)");
  // A two-byte count of 1, then the flags byte 01 for write-if-absent.
  Bytes ini = Hex("01 00  01");
  test::AppendString(ini, "conf\\acme.ini");  // slashes become backslashes, as in stored file names
  test::AppendString(ini, "S");
  test::AppendString(ini, "k");
  test::AppendString(ini, "#InstallDir#");
  EXPECT_EQ(EncodeIniEntries(p.groups[0].iniEntries), ini);

  // Each edit record holds a four-byte offset (FF FF FF FF when a pattern finds the place, 0 for
  // append), a four-byte pattern length (2 here for both patterns), four zero bytes, a flags byte,
  // the file and text zero-terminated, and then the raw pattern bytes with no terminator. Append
  // gives flags 08, and 18 when line-break keeps its default. at = 258 is 0x0102, stored as 02 01
  // 00 00.
  Bytes edits = Hex(
      "05 00"
      "FF FF FF FF  02 00 00 00  00 00 00 00  00  61 2E 74 78 74 00  54 00  61 62"  // after "ab"
      "FF FF FF FF  02 00 00 00  00 00 00 00  00  61 2E 74 78 74 00  55 00  00 FF"  // after bytes
      "00 00 00 00  00 00 00 00  00 00 00 00  18  6C 6F 67 2E 74 78 74 00  56 00"   // append, line break
      "00 00 00 00  00 00 00 00  00 00 00 00  08  6C 6F 67 2E 74 78 74 00  57 00"   // append
      "02 01 00 00  00 00 00 00  00 00 00 00  00  61 2E 74 78 74 00  58 00");       // at 258
  EXPECT_EQ(EncodeFileEdits(p.groups[0].fileEdits), edits);
}

TEST(EntryRecords, TheProductsOwnKeysAreHandedToTheUninstaller) {
  test::TempDir dir;
  Project p = test::ReadFromText(dir, R"(
product = "Widget"
uninstaller = false
uninstall-registry-keys = ["HKCU\\Software\\Acme"]
[folder-registry]
root = "HKLM"
key = "Software\\Acme\\Widget\\Setup"
value = "Folder"
[[registry]]
key = "HKCU\\Software\\ACME"
value = "a"
[[registry]]
key = "HKCU\\Software\\Acme\\Widget\\Settings"
value = "b"
[[registry]]
key = "HKLM\\Software\\Acme\\WIDGET"
view-64 = true
value = "c"
[[registry]]
key = "HKCU\\Software\\Acme\\Tools\\Sub"
value = "d"
[[registry]]
key = "HKCU\\Software\\Acme\\#UserName#"
value = "e"
[[registry]]
key = "HKCU\\Environment"
value = "f"
[[registry]]
key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
value = "Widget"
[[registry]]
key = "HKCU\\Software\\Vendor"
value = "g"
[[registry]]
key = "HKCR\\.wid\\Shell"
value = "h"
[[registry]]
key = "HKCU\\Software\\Other\\Tool"
value = "i"
uninstall = false
[[registry]]
key = "HKCU\\Software\\Old\\Stuff"
delete = "key"
)");
  std::vector<std::pair<uint32_t, std::string>> keys;
  // Roots here are the handle values 0x80000001 (HKEY_CURRENT_USER) and 0x80000002
  // (HKEY_LOCAL_MACHINE), not the 0..3 indexes used in registry records.
  for (const RegistryKey& k : p.groups[0].uninstallKeys) keys.emplace_back(k.root, k.path);
  // Listed: the project's own list, the product's key cut behind its name (a 64-bit
  // one too), a key three levels deep outside the system's areas, and the key the
  // install folder is stored in. Not: a vendor's key, the system's keys (Run,
  // Environment, HKCR), keys with folder variables, uninstall = false, deletions.
  EXPECT_EQ(keys, (std::vector<std::pair<uint32_t, std::string>>{{0x80000001, "Software\\Acme"},
                                                                  {0x80000001, "Software\\Acme\\Widget"},
                                                                  {0x80000002, "Software64\\Acme\\WIDGET"},
                                                                  {0x80000001, "Software\\Acme\\Tools\\Sub"},
                                                                  {0x80000002, "Software\\Acme\\Widget"}}));
}

TEST(EntryRecords, TheAddRemoveEntryIsWrittenAsRegistryEntriesOfTheGroup) {
  test::TempDir dir;
  dir.Write("app.exe", std::string(3000, 'x'));
  dir.Write("data.bin", std::string(2000, 'y'));
  Project p = test::ReadFromText(dir, R"(
product = "Widget"
version = "2.1.0"
publisher = "Acme Ltd"
url = "https://acme.example/widget"
help-url = "https://acme.example/help"
icon = "app.exe"
uninstaller-name = "bin/remove.exe"
[[files]]
source = "app.exe"
[[files]]
source = "data.bin"
)");
  // Each entry is reduced to the fields the record encodes, so the comparison below checks their
  // order as well as their content.
  std::vector<std::tuple<uint32_t, std::string, std::string, std::string, uint8_t>> got;
  for (const RegistryEntry& e : p.groups[0].registryEntries) {
    got.emplace_back(e.rootIndex, e.key, e.name, e.data, e.flags);
    EXPECT_FALSE(e.uninstall) << e.name << ": the key goes with the uninstall registration";
  }
  // rootIndex 1 below is per-user. The next test shows all-users moving these entries to 2.
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Widget";
  const uint8_t number = fmt::entries::kDecimalNumber;
  // Values follow a fixed order. uninstaller-name's slash becomes a backslash in the quoted path,
  // and " /S" is appended for the quiet form.
  EXPECT_EQ(got, (std::vector<std::tuple<uint32_t, std::string, std::string, std::string, uint8_t>>{
                     {1, key, "DisplayVersion", "2.1.0", 0},
                     {1, key, "Publisher", "Acme Ltd", 0},
                     {1, key, "DisplayIcon", "#InstallDir#\\app.exe", 0},
                     {1, key, "EstimatedSize", "5", number},  // 5000 bytes of payload, in KiB rounded up
                     {1, key, "URLInfoAbout", "https://acme.example/widget", 0},
                     {1, key, "HelpLink", "https://acme.example/help", 0},
                     {1, key, "NoModify", "1", number},
                     {1, key, "NoRepair", "1", number},
                     {1, key, "QuietUninstallString", "\"#InstallDir#\\bin\\remove.exe\" /S", 0}}));
  // Every added entry has uninstall = false, and the project names no other keys, so nothing is
  // handed to the uninstaller.
  EXPECT_TRUE(p.groups[0].uninstallKeys.empty());
}

TEST(EntryRecords, AllUsersRegisterInTheMachinesKeyAndWithoutUninstallerNothingIsAdded) {
  test::TempDir dir;
  Project all = test::ReadFromText(dir, "product = \"W\"\nall-users = true\n");
  ASSERT_FALSE(all.groups[0].registryEntries.empty());
  // With all-users every registration entry goes to root index 2, the machine's key.
  for (const RegistryEntry& e : all.groups[0].registryEntries) EXPECT_EQ(e.rootIndex, 2u) << e.name;
  // The icon is the uninstaller's when the project names none.
  EXPECT_EQ(all.groups[0].registryEntries[0].name, "DisplayIcon");
  EXPECT_EQ(all.groups[0].registryEntries[0].data, "#InstallDir#\\uninstall.exe");
  // Either switch alone removes every registration entry, so a group can have none.
  EXPECT_TRUE(test::ReadFromText(dir, "product = \"W\"\nuninstaller = false\n").groups[0].registryEntries.empty());
  EXPECT_TRUE(test::ReadFromText(dir, "product = \"W\"\nregister-uninstall = false\n").groups[0].registryEntries.empty());
}

TEST(EntryRecords, TheIniValuesAreHandedToTheUninstallerInAChunkOfTheirOwn) {
  test::TempDir dir;
  dir.Write("app.ini", "[a]\n");
  Project p = test::ReadFromText(dir, R"(
product = "W"
uninstaller-name = "bin\\u.exe"
[[files]]
source = "app.ini"
[[ini]]
file = "app.ini"
section = "S"
key = "K1"
value = "1"
[[ini]]
file = "#InstallDir#\\conf\\w.ini"
section = "S"
key = "K2"
value = "2"
[[ini]]
file = "#Windows#\\w.ini"
section = "T"
key = "K3"
value = "3"
[[ini]]
file = "#AppData#\\w.ini"
section = "T"
key = "K4"
value = "4"
)");
  const auto& v = p.groups[0].iniValuesToRemove;
  ASSERT_EQ(v.size(), 3u) << "a file below #AppData# is not listed";
  // A value in an installed file, and one in a path below #InstallDir#, is stored relative to the
  // uninstaller, which sits in "bin", hence the leading "..\\".
  EXPECT_EQ(v[0].base, fmt::log::kIniBelowUninstaller);
  EXPECT_EQ(v[0].file, "..\\app.ini");
  EXPECT_EQ(v[1].file, "..\\conf\\w.ini");
  EXPECT_EQ(v[2].base, fmt::log::kIniAsWritten);
  // A file below #Windows# is kept as written, with its folder variable intact.
  EXPECT_EQ(v[2].file, "#Windows#\\w.ini");
  // The prepared block: no key list (there are no keys), then the INI values, byte
  // for byte.
  const Bytes block = EncodePreparedLog({}, {v[2]});
  // The second word, 0x1D = 29, matches the bytes after the first eight: 4 + 1 + 2 + 15 + 3 + 4.
  // Strings here carry a 16-bit length and no terminator: 0F 00 counts the 15 characters of
  // "#Windows#\\w.ini", 01 00 precedes "T", and 02 00 precedes "K3".
  EXPECT_EQ(block, Hex("3B 12 00 00  1D 00 00 00  01 00 00 00  01  0F 00 23 57 69 6E 64 6F 77 73 23 5C 77 2E 69 6E 69"
                       "  01 00 54  02 00 4B 33"));
  // The check returns null when the block is sound.
  EXPECT_EQ(fmt::CheckPreparedLog({block.data(), block.size()}), nullptr);
  // inspect shows them.
  p.uninstaller = dir.Write("u.exe", "MZ uninstaller");
  Inspection r = InspectInstaller(BuildInstaller(p, test::FakeStub(1100)), "setup.exe");
  EXPECT_EQ(r.faults, 0) << r.report.ToText();
  const Node& g = At(r.report, "groups").items().at(0);
  const std::string text = r.report.ToText();
  // These are searched in the report's text instead of walking the tree, so only their presence is
  // checked.
  EXPECT_NE(text.find("uninstall-ini-values"), std::string::npos) << text;
  EXPECT_NE(text.find("from: \"as-written\""), std::string::npos) << text;
  EXPECT_NE(text.find("QuietUninstallString"), std::string::npos) << text;
  (void)g;
}

struct BadEntry {
  const char* name;
  const char* toml;  // after the line naming the product
  int line;          // of the whole file
  std::vector<std::string> fragments;
  // With this, gtest prints a case by its name instead of dumping the struct's bytes.
  friend void PrintTo(const BadEntry& c, std::ostream* os) { *os << c.name; }
};

// A missing field is reported at the table's header line ("registry without key" gives 2), and a
// bad value at its own line ("unknown root" gives 3). An entry inside a group is still numbered as
// [[ini]] number 1.
const BadEntry kBadEntries[] = {
    {"registry without key", "[[registry]]\nvalue = \"x\"\n", 2, {"[[registry]] number 1 needs \"key\"", "HKCU"}},
    {"unknown root", "[[registry]]\nkey = \"HKXX\\\\Software\"\n", 3, {"must start with a registry root", "HKLM"}},
    {"root without path", "[[registry]]\nkey = \"HKCU\"\n", 3, {"needs a key path after the root"}},
    {"view-64 outside HKLM", "[[registry]]\nkey = \"HKCU\\\\Software\\\\A\"\nview-64 = true\n", 4,
     {"\"view-64\" is for keys below HKLM\\\\Software only"}},
    {"view-64 outside Software", "[[registry]]\nkey = \"HKLM\\\\System\\\\A\"\nview-64 = true\n", 4,
     {"\"view-64\" is for keys below HKLM\\\\Software only"}},
    {"literal Software64", "[[registry]]\nkey = \"HKLM\\\\software64\\\\A\"\n", 3,
     {"starts with \"Software64\"", "view-64 = true"}},
    {"string that looks binary", "[[registry]]\nkey = \"HKCU\\\\A\"\ndata = \":HEX:01\"\n", 4,
     {"cannot start with \":hex:\"", "type = \"binary\""}},
    {"number too large", "[[registry]]\nkey = \"HKCU\\\\A\"\ndata = 4294967296\n", 4,
     {"from -2147483648 to 4294967295", "not 4294967296"}},
    {"number text", "[[registry]]\nkey = \"HKCU\\\\A\"\ntype = \"number\"\ndata = \"12a\"\n", 5,
     {"folder variables such as \"#Year#\"", "not \"12a\""}},
    {"number without data", "[[registry]]\nkey = \"HKCU\\\\A\"\ntype = \"number\"\n", 2, {"needs \"data\"", "data = 42"}},
    {"odd hex digits", "[[registry]]\nkey = \"HKCU\\\\A\"\ntype = \"binary\"\ndata = \"01 2\"\n", 5,
     {"\"2\" has an odd number of digits"}},
    {"byte out of range", "[[registry]]\nkey = \"HKCU\\\\A\"\ndata = [1, 256]\n", 4, {"array of numbers 0..255"}},
    {"unknown type", "[[registry]]\nkey = \"HKCU\\\\A\"\ntype = \"dword\"\n", 4,
     {"unknown registry type \"dword\"", "string, number, binary"}},
    {"delete value without name", "[[registry]]\nkey = \"HKCU\\\\A\"\ndelete = \"value\"\n", 4,
     {"needs the value's name", "delete = \"key\""}},
    {"delete key with a name", "[[registry]]\nkey = \"HKCU\\\\A\"\nvalue = \"v\"\ndelete = \"key\"\n", 4,
     {"drop \"value\""}},
    {"delete with data", "[[registry]]\nkey = \"HKCU\\\\A\"\nvalue = \"v\"\ndelete = \"value\"\ndata = \"x\"\n", 6,
     {"\"data\" has no meaning in an entry that deletes"}},
    {"delete as a bool", "[[registry]]\nkey = \"HKCU\\\\A\"\ndelete = true\n", 4, {"\"value\"", "\"key\""}},
    {"misspelt registry key", "[[registry]]\nkey = \"HKCU\\\\A\"\nvaleu = \"x\"\n", 4,
     {"unknown key \"valeu\" in [[registry]] number 1", "did you mean \"value\""}},
    {"ini without section", "[[ini]]\nfile = \"a.ini\"\nkey = \"k\"\n", 2,
     {"[[ini]] number 1 needs \"file\", \"section\" and \"key\""}},
    {"ini key with =", "[[ini]]\nfile = \"a.ini\"\nsection = \"s\"\nkey = \"a=b\"\n", 5, {"must not contain '='"}},
    {"ini value on two lines", "[[ini]]\nfile = \"a.ini\"\nsection = \"s\"\nkey = \"k\"\nvalue = \"a\\nb\"\n", 6,
     {"\"value\" must be one line"}},
    {"file edit two ways", "[[file-edit]]\nfile = \"a.txt\"\ntext = \"t\"\nat = 1\nappend = true\n", 2,
     {"needs exactly one of \"at\"", "append = true"}},
    {"file edit no way", "[[file-edit]]\nfile = \"a.txt\"\ntext = \"t\"\n", 2, {"needs exactly one of"}},
    {"file edit without text", "[[file-edit]]\nfile = \"a.txt\"\nat = 1\n", 2, {"needs \"text\""}},
    {"file edit without file", "[[file-edit]]\ntext = \"t\"\nat = 1\n", 2, {"needs \"file\""}},
    {"line break without append", "[[file-edit]]\nfile = \"a.txt\"\ntext = \"t\"\nat = 1\nline-break = true\n", 6,
     {"\"line-break\" belongs to append = true"}},
    {"negative offset", "[[file-edit]]\nfile = \"a.txt\"\ntext = \"t\"\nat = -1\n", 5, {"between 0 and 2147483647"}},
    {"bad pattern bytes", "[[file-edit]]\nfile = \"a.txt\"\ntext = \"t\"\nafter-bytes = \"zz\"\n", 5,
     {"bytes written in hex"}},
    {"empty pattern", "[[file-edit]]\nfile = \"a.txt\"\ntext = \"t\"\nafter = \"\"\n", 5, {"must not be empty"}},
    {"entry in a group", "[[group]]\nname = \"G\"\n[[group.ini]]\nfile = \"a.ini\"\n", 4, {"[[ini]] number 1 needs"}},
};

class EntryErrors : public testing::TestWithParam<BadEntry> {};

// Each snippet must be refused with a UserError that names test.toml and the expected line,
// contains every fragment, and whose Describe text starts with "test.toml:<line>: ".
TEST_P(EntryErrors, NameFileLineAndRemedy) {
  const BadEntry& c = GetParam();
  test::TempDir dir;
  try {
    Read(dir, c.toml);
    // Reached only when Read returns normally. An exception of another type escapes the catch and
    // fails the test through gtest.
    FAIL() << "accepted: " << c.toml;
  } catch (const UserError& e) {
    EXPECT_EQ(e.file(), "test.toml");
    EXPECT_EQ(e.line(), c.line) << e.Describe();
    for (const std::string& f : c.fragments) EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
    EXPECT_TRUE(e.Describe().starts_with("test.toml:" + std::to_string(c.line) + ": ")) << e.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EntryErrors, testing::ValuesIn(kBadEntries), test::NameOfCase());

TEST(EntryPatterns, APatternLongerThanTheSearchWindowIsRefused) {
  test::TempDir dir;
  std::string toml = "[[file-edit]]\nfile = \"a.txt\"\ntext = \"t\"\nafter = \"" + std::string(16385, 'a') + "\"\n";
  try {
    Read(dir, toml);
    FAIL() << "accepted";
  } catch (const UserError& e) {
    EXPECT_EQ(e.line(), 5);
    EXPECT_NE(std::string(e.what()).find("at most 16384"), std::string::npos) << e.what();
  }
  // Exactly 16384 bytes is accepted, so the limit is inclusive.
  EXPECT_NO_THROW(Read(dir, "[[file-edit]]\nfile = \"a.txt\"\ntext = \"t\"\nafter = \"" + std::string(16384, 'a') + "\"\n"));
}

TEST(EntryInspect, ShowsEverySetDescrambledInTheProjectsWords) {
  test::TempDir dir;
  Project p = ReadBuildable(dir, R"(
[[registry]]
key = "HKLM\\Software\\Acme"
view-64 = true
value = "Count"
data = 42
write-if-absent = true
[[registry]]
key = "HKCU\\Software\\Acme"
value = "Blob"
data = [1, 255]
[[registry]]
key = "HKCU\\Software\\Acme\\Old"
delete = "key"
[[ini]]
file = "#Windows#\\acme.ini"
section = "Acme"
key = "Folder"
value = "#InstallDir#"
[[file-edit]]
file = "a.txt"
after-bytes = [0, 1]
text = "x"
[[file-edit]]
file = "a.txt"
append = true
line-break = false
text = "y"
)");
  // The sets go through a full build, so inspect has to descramble and decode them.
  Inspection r = InspectInstaller(BuildInstaller(p, test::FakeStub(1100)), "setup.exe");
  EXPECT_EQ(r.faults, 0) << r.report.ToText();
  const Node& g = At(r.report, "groups").items().at(0);
  const Node& reg = At(g, "registry");
  ASSERT_EQ(reg.items().size(), 3u);
  // Inspect shows the root name and the plain "Software" path again, though the record holds a
  // root index and "Software64" beside the view-64 flag.
  EXPECT_EQ(At(reg.items()[0], "key").text(), "HKLM\\Software\\Acme");
  EXPECT_TRUE(At(reg.items()[0], "view-64").flag());
  EXPECT_EQ(At(reg.items()[0], "type").text(), "number");
  EXPECT_EQ(At(reg.items()[0], "data").text(), "42");
  EXPECT_TRUE(At(reg.items()[0], "write-if-absent").flag());
  EXPECT_EQ(At(reg.items()[1], "type").text(), "binary");
  // Binary data is shown as lowercase comma-separated hex, without the ":hex:" prefix of the
  // record.
  EXPECT_EQ(At(reg.items()[1], "data").text(), "01,ff");
  EXPECT_EQ(At(reg.items()[2], "delete").text(), "key");
  // A key deletion has no value name, so inspect shows no "value" field for it.
  EXPECT_EQ(reg.items()[2].Find("value"), nullptr);
  const Node& ini = At(g, "ini").items().at(0);
  EXPECT_EQ(At(ini, "file").text(), "#Windows#\\acme.ini");
  EXPECT_EQ(At(ini, "value").text(), "#InstallDir#");
  const Node& edits = At(g, "file-edit");
  ASSERT_EQ(edits.items().size(), 2u);
  // A byte-array pattern is shown as space-separated hex text.
  EXPECT_EQ(At(edits.items()[0], "after-bytes").text(), "00 01");
  EXPECT_TRUE(At(edits.items()[1], "append").flag());
  EXPECT_FALSE(At(edits.items()[1], "line-break").flag());
}

TEST(EntryInspect, ADamagedSetIsAFaultAndItsSoundRecordsAreShown) {
  test::TempDir dir;
  Project p = ReadBuildable(dir, "[[registry]]\nkey = \"HKCU\\\\K\"\nvalue = \"N\"\ndata = \"D\"\n");
  Bytes file = BuildInstaller(p, test::FakeStub(1100));
  Bytes set = ChunkBody(file, 0x1441);
  ASSERT_FALSE(set.empty());
  // Because scrambling is XOR, flipping bits in the scrambled byte flips the same bits in the
  // plain count: 0x01 ^ 0x03 = 0x02.
  set[0] ^= 0x03;  // the count: 1 becomes 2
  // WithChunkBody keeps the chunk framed soundly, so only the record check can find the damage.
  Inspection r = InspectInstaller(WithChunkBody(file, 0x1441, set), "setup.exe");
  EXPECT_EQ(r.faults, 1);
  EXPECT_NE(r.report.ToText().find("registry record runs past its set"), std::string::npos) << r.report.ToText();
  const Node& group = At(r.report, "groups").items().at(0);
  // The one sound record is still listed, and the group's registry-check field carries the fault's
  // message.
  EXPECT_EQ(At(group, "registry").items().size(), 1u);
  EXPECT_EQ(At(group, "registry-check").text(), "registry record runs past its set");
}

}  // namespace
}  // namespace ferry
