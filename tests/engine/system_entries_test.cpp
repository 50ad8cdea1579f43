// Registry, INI and file-edit entries in-process under Wine: sets written by hand
// from the record tables, scrambled, loaded from a package and applied to the
// registry and to files in a temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "base/memory.h"
#include "copy_steps.h"
#include "format/system_entries.h"
#include "install/extract.h"
#include "install/install_sequence.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "system/entry_rules.h"
#include "system/entry_sets.h"
#include "system/file_edits.h"
#include "system/ini_entries.h"
#include "system/registry_entries.h"
#include "win_test_util.h"

namespace {

using image::Bytes;

// Root indexes of registry records as the tests use them: 1 reaches HKEY_CURRENT_USER, and both 2
// and 4 reach HKEY_LOCAL_MACHINE, as the Software64 tests show. Index 7 has no root and its record
// is skipped; index 25 lands in the user root.
constexpr uint32_t kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2, kMachineAlso = 4;
// Flag bits of registry and INI records. kIfAbsent keeps a value that already exists, and for INI
// files an empty value counts as absent. kNumber turns the text into a REG_DWORD. kDelete removes
// the named value, or the whole key tree when the name is empty.
constexpr uint8_t kIfAbsent = 1, kNumber = 2, kDelete = 4;
// Flag bits of file-edit records. kAppend writes at the end and creates a missing file. Together
// with it, kLineBreak puts "\r\n" before the text, unless the file already ends in "\r\n" or
// "\n\r" or is shorter than two bytes.
constexpr uint8_t kAppend = 0x08, kLineBreak = 0x10;

// ---- records, written field by field from the tables -------------------------

Bytes Registry(uint32_t root, uint8_t flags, const std::string& key, const std::string& name,
               const std::string& data) {
  // Layout: a 4-byte root index, one flag byte, then key, value name and data as NUL-terminated
  // texts. Records carry no length of their own, so the reader must walk each field to find the
  // next record.
  Bytes r;
  image::Put32(r, root);  // 0 root index
  r.push_back(flags);     // 4 flags
  image::PutString(r, key);
  image::PutString(r, name);
  image::PutString(r, data);
  return r;
}

Bytes Ini(uint8_t flags, const std::string& file, const std::string& section, const std::string& key,
          const std::string& value) {
  // An INI record has no root: the flag byte comes first, then file, section, key and value texts.
  Bytes r{flags};
  image::PutString(r, file);
  image::PutString(r, section);
  image::PutString(r, key);
  image::PutString(r, value);
  return r;
}

Bytes Edit(int32_t offset, const Bytes& pattern, uint8_t flags, const std::string& file, const std::string& text) {
  // The offset is the write position. -1 instead means: search for the pattern and write just
  // after its first match. The pattern bytes follow both texts, and their count is stored at
  // offset 4 so the reader knows how far they reach.
  Bytes r;
  image::Put32(r, uint32_t(offset));         // 0 offset
  image::Put32(r, uint32_t(pattern.size()));  // 4 pattern length
  image::Put32(r, 0xDEADBEEF);                // 8 reserved, never read
  r.push_back(flags);                         // 12 flags
  image::PutString(r, file);
  image::PutString(r, text);
  image::Append(r, pattern);
  return r;
}

Bytes Set(const std::vector<Bytes>& records) {
  // A set is a 16-bit record count followed by the records back to back. A count larger than the
  // records present makes the whole set damaged (see DamagedSetsApplyNothing).
  Bytes s;
  image::Put16(s, uint32_t(records.size()));
  for (const Bytes& r : records) image::Append(s, r);
  return s;
}

// Byte i of the stored set is the plain byte XOR (i + K) mod 256.
Bytes Scrambled(Bytes plain, uint8_t key) {
  // The XOR mask wraps with the position. With key 0x10, byte 0 is XORed with 0x10 and byte 0xF0
  // with 0x00, since (0xF0 + 0x10) mod 256 = 0. Applying the function twice gives the input back,
  // so the same helper makes the stored form of any plain set.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= uint8_t((i + key) % 256);
  return plain;
}

struct Sets {
  // An empty optional leaves the chunk out of the package entirely. Set({}) instead gives a chunk
  // that holds zero records; EmptyAndMissingSetsApplyNothing covers both.
  std::optional<Bytes> ini, registry, edits;  // plain; absent = no chunk
  // These names make up the package's file list. ResolveTargetFile maps a matching name into the
  // install folder and leaves any other name as it is.
  std::vector<std::string> files = {"conf.ini", "docs\\readme.txt"};  // the file list's names
};

// A package of one group with the given file names in its list and the given sets,
// scrambled.
Bytes Package(const Sets& sets) {
  image::Group g;
  g.tables = {{7, {"Entry test"}}};
  // Every package in this file has the same order: setup record, group header, file list, then
  // whichever entry sets are present, then the archive chunk last.
  std::vector<Bytes> chunks = {image::PackedChunk(0x1435, image::SetupRecord(0x4000)),
                               image::PackedChunk(0x143E, image::GroupHeader(g)),
                               image::PackedChunk(0x143A, image::FileList(sets.files))};
  // Each set is scrambled with its own key from fmt::entries, so the chunk matches what the engine
  // descrambles for that kind of set.
  if (sets.ini) chunks.push_back(image::PackedChunk(0x1440, Scrambled(*sets.ini, fmt::entries::kIniScrambleKey)));
  if (sets.registry)
    chunks.push_back(image::PackedChunk(0x1441, Scrambled(*sets.registry, fmt::entries::kRegistryScrambleKey)));
  if (sets.edits)
    chunks.push_back(image::PackedChunk(0x1442, Scrambled(*sets.edits, fmt::entries::kFileEditScrambleKey)));
  // The archive stays empty because these tests install no file data; only the entry sets matter.
  chunks.push_back(image::ArchiveChunk({}));
  return image::Package(chunks);
}

// ---- reading the registry back -----------------------------------------------

struct Value {
  // Stays false when either the key or the value cannot be read.
  bool found = false;
  DWORD type = 0;
  Bytes data;
};

// The value is read in two calls: the first, with no buffer, learns the size, and the second fills
// the buffer. view picks the registry view: KEY_WOW64_64KEY or KEY_WOW64_32KEY, or 0 for the
// process's own.
Value Read(HKEY root, const std::string& key, const std::string& name, REGSAM view = 0) {
  Value v;
  HKEY h;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return v;
  DWORD size = 0;
  // A REG_SZ size includes its terminating NUL, which is why the expectations compare against
  // Sz(...).
  if (RegQueryValueExA(h, name.c_str(), nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
    v.data.resize(size);
    v.found = RegQueryValueExA(h, name.c_str(), nullptr, &v.type, v.data.data(), &size) == ERROR_SUCCESS;
    // The buffer is trimmed to the size the second call reports.
    v.data.resize(size);
  }
  RegCloseKey(h);
  return v;
}

bool KeyExists(HKEY root, const std::string& key, REGSAM view = 0) {
  HKEY h;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// RegCreateKeyExA also creates any missing parent keys. An ASSERT here leaves only this helper:
// the calling test goes on, but it is marked failed.
void Put(HKEY root, const std::string& key, const std::string& name, DWORD type, const Bytes& data, REGSAM view = 0) {
  HKEY h;
  ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(h, name.c_str(), 0, type, data.data(), DWORD(data.size()));
  RegCloseKey(h);
}

// The byte image of a REG_SZ value as it reads back; Sz("") is a single zero byte.
Bytes Sz(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
// Four bytes built by image::Put32, compared with the REG_DWORD data read back from the registry.
Bytes Dword(uint32_t v) {
  Bytes b;
  image::Put32(b, v);
  return b;
}

std::string ReadText(const std::string& path) {
  Bytes b = wintest::ReadBytes(path);
  return std::string(b.begin(), b.end());
}
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every key the tests write lies under this path (or its Software64 form), so RemoveTestKeys can
// clear them all.
const char kTestKey[] = "Software\\FerryTest";

// Runs in both SetUp and TearDown, so keys left by an aborted run cannot leak into the next test.
// The user root also needs the literal Software64 path, because there the prefix is kept as it is.
// The last argument of DeleteKeyTree selects the view, as the Software64 tests show.
void RemoveTestKeys() {
  DeleteKeyTree(HKEY_CURRENT_USER, kTestKey, false);
  DeleteKeyTree(HKEY_CURRENT_USER, "Software64\\FerryTest", false);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kTestKey, false);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kTestKey, true);
}

class EntryTest : public testing::Test {
 protected:
  std::string dir;     // temporary folder of the test
  std::string target;  // the install folder, with a trailing backslash

  void SetUp() override {
    // Each test starts from copysteps::StartSilentRun; if that fails, SetUp stops the test before
    // any key is touched.
    ASSERT_TRUE(copysteps::StartSilentRun());
    dir = wintest::TempFolder();
    // target ends in a backslash; #InstallDir# expands to the same folder without it (see the
    // tests that strip the last character).
    target = dir + "target\\";
    CreateDirectoryA(target.c_str(), nullptr);
    CreateDirectoryA((target + "docs").c_str(), nullptr);
    RemoveTestKeys();
  }
  void TearDown() override {
    // The package loaded by Load is released even when a test failed partway, and then the run
    // buffers are released.
    FreePackage();
    ReleaseRunBuffers();
    RemoveTestKeys();
  }

  // The package is written next to the test as setup.exe, and modulePath points at it so
  // LoadPackage reads it as the running installer. The install folder is set only once loading has
  // returned 1.
  void Load(const Sets& sets) {
    std::string path = dir + "setup.exe";
    ASSERT_TRUE(wintest::WriteBytes(path, Package(sets)));
    std::strcpy(gEngine.run.modulePath, path.c_str());
    ASSERT_EQ(LoadPackage(), 1);
    std::strcpy(gEngine.run.currentInstallDir, target.c_str());
  }
  // A package holding the set damaged fails to load at all; put in place of a sound
  // set after loading, the damaged set is still refused as a whole when applied.
  // which: 0 INI, 1 registry, 2 file edits.
  void LoadDamaged(int which, const Bytes& plain) {
    // Two steps are checked here. First, a package carrying the damaged set must fail LoadPackage.
    // Then a package with an empty set in that slot is loaded, and its stored block is swapped for
    // the damaged bytes. That way the apply functions themselves meet a damaged set that got past
    // the loader.
    Sets damaged, sound;
    // Both slot arrays, and the block, length and key arrays below, follow the same order, so one
    // index picks matching entries: 0 INI, 1 registry, 2 file edits.
    std::optional<Bytes>* slots[] = {&damaged.ini, &damaged.registry, &damaged.edits};
    std::optional<Bytes>* soundSlots[] = {&sound.ini, &sound.registry, &sound.edits};
    *slots[which] = plain;
    *soundSlots[which] = Set({});
    std::string path = dir + "damaged.exe";
    ASSERT_TRUE(wintest::WriteBytes(path, Package(damaged)));
    std::strcpy(gEngine.run.modulePath, path.c_str());
    EXPECT_EQ(LoadPackage(), 0) << "a damaged set fails the load";
    FreePackage();
    Load(sound);
    // The group slot that Load just filled; the swap below edits its stored block in place.
    GroupSlot& slot = *gEngine.current.slot;
    uint8_t** blocks[] = {&slot.iniEntries, &slot.registryEntries, &slot.fileEdits};
    uint32_t* lengths[] = {&slot.iniEntriesLength, &slot.registryEntriesLength, &slot.fileEditsLength};
    const uint8_t keys[] = {fmt::entries::kIniScrambleKey, fmt::entries::kRegistryScrambleKey,
                            fmt::entries::kFileEditScrambleKey};
    // The slot keeps sets in scrambled form and the apply functions descramble them, so the
    // damaged bytes are scrambled with that set's key first.
    Bytes stored = Scrambled(plain, keys[which]);
    // The old block is released before the new one is allocated, and the length is updated to
    // match, so the apply function reads exactly the damaged bytes.
    Release(*blocks[which]);
    ASSERT_TRUE(Allocate(stored.size(), blocks[which]));
    std::memcpy(*blocks[which], stored.data(), stored.size());
    *lengths[which] = uint32_t(stored.size());
  }
  // Each Apply helper loads a package holding only that one set and applies it once. A test that
  // applies twice must call FreePackage in between.
  void ApplyRegistry(const std::vector<Bytes>& records) {
    Load({std::nullopt, Set(records), std::nullopt});
    ApplyRegistryEntries();
  }
  void ApplyIni(const std::vector<Bytes>& records) {
    Load({Set(records), std::nullopt, std::nullopt});
    ApplyIniEntries();
  }
  void ApplyEdits(const std::vector<Bytes>& records) {
    Load({std::nullopt, std::nullopt, Set(records)});
    ApplyFileEdits();
  }
};

// ---- registry ---------------------------------------------------------------

TEST_F(EntryTest, EachValueKindIsWrittenWithItsTypeAndExactBytes) {
  struct Case {
    uint8_t flags;
    std::string data;
    DWORD type;
    Bytes bytes;
  };
  // Worked cases for kNumber: leading blanks and "+" are skipped, digits are read up to the first
  // non-digit, and the result wraps modulo 2^32 ("-1" gives 0xFFFFFFFF). Only data starting
  // ":hex:", in any case, becomes REG_BINARY: "hex:01" stays text. Hex digits pair into bytes, and
  // commas between pairs are skipped.
  const Case cases[] = {
      {0, "hello", REG_SZ, Sz("hello")},  // the NUL is part of the value
      {0, "", REG_SZ, Sz("")},
      {0, "hex:01", REG_SZ, Sz("hex:01")},
      {kNumber, "42", REG_DWORD, Dword(42)},
      {kNumber, " \t+7", REG_DWORD, Dword(7)},
      {kNumber, "-1", REG_DWORD, Dword(0xFFFFFFFF)},
      {kNumber, "12abc", REG_DWORD, Dword(12)},
      {kNumber, "abc", REG_DWORD, Dword(0)},
      {kNumber, "", REG_DWORD, Dword(0)},
      {kNumber, "4294967295", REG_DWORD, Dword(0xFFFFFFFF)},
      {kNumber, "4294967296", REG_DWORD, Dword(0)},  // taken modulo 2^32
      {0, ":hex:01,ff, 2a", REG_BINARY, {0x01, 0xFF, 0x2A}},
      {0, ":HEX:a,1", REG_BINARY, {0x0A, 0x01}},
      {0, ":hex:", REG_BINARY, {}},
      {0, ":hex:0102", REG_BINARY, {0x01, 0x02}},
      {0, ":hex:1g", REG_BINARY, {0x01}},          // a non-hex low digit: the high digit alone
      {0, ":hex:zz", REG_BINARY, {0x00}},          // a non-hex high digit counts as 0
      {0, ":hex: 12", REG_BINARY, {0x01, 0x02}},   // the space is a high digit 0
      {0, ":Hex:FF,,, ,7", REG_BINARY, {0xFF, 0x07}},
  };
  // Each case gets its own value name (v0, v1, ...), so one set writes them all and each is read
  // back on its own.
  std::vector<Bytes> records;
  for (size_t i = 0; i < std::size(cases); ++i)
    records.push_back(Registry(kCurrentUser, cases[i].flags, "Software\\FerryTest\\Kinds", "v" + std::to_string(i),
                               cases[i].data));
  ApplyRegistry(records);
  for (size_t i = 0; i < std::size(cases); ++i) {
    Value v = Read(HKEY_CURRENT_USER, "Software\\FerryTest\\Kinds", "v" + std::to_string(i));
    EXPECT_TRUE(v.found) << cases[i].data;
    EXPECT_EQ(v.type, cases[i].type) << cases[i].data;
    EXPECT_EQ(v.data, cases[i].bytes) << cases[i].data;
  }
}

TEST_F(EntryTest, EmptyValueNameWritesTheDefaultValue) {
  ApplyRegistry({Registry(kCurrentUser, 0, "Software\\FerryTest\\Default", "", "standard")});
  Value v = Read(HKEY_CURRENT_USER, "Software\\FerryTest\\Default", "");
  EXPECT_EQ(v.type, DWORD(REG_SZ));
  EXPECT_EQ(v.data, Sz("standard"));
}

TEST_F(EntryTest, WriteIfAbsentLeavesAnExistingValueOfAnotherTypeAlone) {
  const std::string key = "Software\\FerryTest\\Absent";
  Put(HKEY_CURRENT_USER, key, "dword", REG_DWORD, Dword(5));
  Put(HKEY_CURRENT_USER, key, "empty", REG_SZ, Sz(""));
  // Records run in set order: the last one has no kIfAbsent, so it replaces "dword" even though
  // the first record kept it.
  ApplyRegistry({
      Registry(kCurrentUser, kIfAbsent, key, "dword", "text"),        // exists as REG_DWORD: kept
      Registry(kCurrentUser, kIfAbsent, key, "empty", "text"),        // exists, though empty: kept
      Registry(kCurrentUser, kIfAbsent | kNumber, key, "new", "9"),   // missing value: written
      Registry(kCurrentUser, kIfAbsent, key + "\\Fresh", "s", "x"),   // missing key: written
      Registry(kCurrentUser, 0, key, "dword", "replaced later"),      // without the flag: replaced
  });
  Value dword = Read(HKEY_CURRENT_USER, key, "dword");
  EXPECT_EQ(dword.type, DWORD(REG_SZ));
  EXPECT_EQ(dword.data, Sz("replaced later"));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, key, "empty").data, Sz(""));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, key, "new").data, Dword(9));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, key + "\\Fresh", "s").data, Sz("x"));
}

TEST_F(EntryTest, WriteIfAbsentKeepsTheFirstOfTwoRecords) {
  const std::string key = "Software\\FerryTest\\Absent";
  Put(HKEY_CURRENT_USER, key, "old", REG_BINARY, {1, 2});
  ApplyRegistry({Registry(kCurrentUser, kIfAbsent | kNumber, key, "old", "3")});
  Value v = Read(HKEY_CURRENT_USER, key, "old");
  EXPECT_EQ(v.type, DWORD(REG_BINARY));
  EXPECT_EQ(v.data, Bytes({1, 2}));
}

TEST_F(EntryTest, DeletesAValueOrAWholeTree) {
  const std::string key = "Software\\FerryTest\\Delete";
  Put(HKEY_CURRENT_USER, key, "gone", REG_SZ, Sz("a"));
  Put(HKEY_CURRENT_USER, key, "stays", REG_SZ, Sz("b"));
  Put(HKEY_CURRENT_USER, key + "\\Tree\\A\\Deep", "x", REG_SZ, Sz("c"));
  Put(HKEY_CURRENT_USER, key + "\\Tree\\B", "y", REG_SZ, Sz("d"));
  Put(HKEY_CURRENT_USER, key + "\\Tree", "z", REG_SZ, Sz("e"));
  // An empty value name with kDelete removes the key and all its subkeys. A missing key is skipped
  // without stopping the set, as the final record proves.
  ApplyRegistry({
      Registry(kCurrentUser, kDelete, key, "gone", "ignored"),
      Registry(kCurrentUser, kDelete, key + "\\Tree", "", "ignored"),
      Registry(kCurrentUser, kDelete, key + "\\Missing", "value", ""),  // cannot be opened: skipped
      Registry(kCurrentUser, kDelete, key + "\\Missing", "", ""),
      Registry(kCurrentUser, 0, key, "after", "written"),  // later records still run
  });
  EXPECT_FALSE(Read(HKEY_CURRENT_USER, key, "gone").found);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, key, "stays").data, Sz("b"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key + "\\Tree"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, key));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, key, "after").data, Sz("written"));
}

TEST_F(EntryTest, DeletingATreeOnWindows9xUsesOneCall) {
  // isNT false takes the tree-delete path for older systems; the outcome must match the NT path.
  gEngine.run.isNT = false;
  const std::string key = "Software\\FerryTest\\Delete9x";
  Put(HKEY_CURRENT_USER, key + "\\Leaf", "x", REG_SZ, Sz("c"));
  ApplyRegistry({Registry(kCurrentUser, kDelete, key + "\\Leaf", "", "")});
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key + "\\Leaf"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, key));
}

TEST_F(EntryTest, AnEmptyKeyPathIsNeverDeleted) {
  Put(HKEY_CURRENT_USER, "Software\\FerryTest\\Root", "v", REG_SZ, Sz("x"));
  // Both views refuse an empty path with the same return code, so a delete record with no key can
  // never remove the root.
  EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, "", false), 1010);
  EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, "", true), 1010);
  for (bool nt : {true, false}) {
    gEngine.run.isNT = nt;
    ApplyRegistry({Registry(kCurrentUser, kDelete, "", "", "")});
    // FreePackage between rounds, because ApplyRegistry loads a fresh package each time.
    FreePackage();
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\FerryTest\\Root")) << nt;
  }
}

TEST_F(EntryTest, DeleteKeyTreeRemovesEverythingBelowAndReportsAMissingKey) {
  Put(HKEY_CURRENT_USER, "Software\\FerryTest\\T\\a\\b\\c", "v", REG_SZ, Sz("x"));
  Put(HKEY_CURRENT_USER, "Software\\FerryTest\\T\\d", "v", REG_SZ, Sz("x"));
  // 0 means success; a second call on the now-missing key reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, "Software\\FerryTest\\T", false), 0);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\FerryTest\\T"));
  EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, "Software\\FerryTest\\T", false), ERROR_FILE_NOT_FOUND);
}

TEST_F(EntryTest, Software64OnTheMachineRootMeansThe64BitView) {
  // On the machine root (indexes 2 and 4) a Software64 prefix in any case is rewritten to Software
  // and written in the 64-bit view. On the user root it stays literal. "Software6" is shorter than
  // the prefix and is left unchanged.
  ApplyRegistry({
      Registry(kLocalMachine, 0, "SOFTWARE64\\FerryTest\\Wide", "v", "64"),
      Registry(kMachineAlso, 0, "software64\\FerryTest\\Also", "v", "index 4"),
      Registry(kCurrentUser, 0, "Software64\\FerryTest\\User", "v", "as it is"),
      Registry(kLocalMachine, 0, "Software6", "FerryTestShort", "too short for the rule"),
  });
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Software\\FerryTest\\Wide", "v", KEY_WOW64_64KEY).data, Sz("64"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\FerryTest\\Wide", KEY_WOW64_32KEY));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Software\\FerryTest\\Also", "v", KEY_WOW64_64KEY).data, Sz("index 4"));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software64\\FerryTest\\User", "v").data, Sz("as it is"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\FerryTest\\User"));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Software6", "FerryTestShort").data, Sz("too short for the rule"));
  // RemoveTestKeys does not cover this key, so it is removed here.
  DeleteKeyTree(HKEY_LOCAL_MACHINE, "Software6", false);
}

TEST_F(EntryTest, ExactlySoftware64BecomesSoftwareAndDeletesWorkInThe64BitView) {
  ApplyRegistry({
      Registry(kLocalMachine, 0, "Software64", "FerryTestValue", "top"),
      Registry(kLocalMachine, 0, "Software64\\FerryTest\\Gone\\Sub", "v", "x"),
      Registry(kLocalMachine, kDelete, "Software64\\FerryTest\\Gone", "", ""),
  });
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Software", "FerryTestValue", KEY_WOW64_64KEY).data, Sz("top"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\FerryTest\\Gone", KEY_WOW64_64KEY));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\FerryTest", KEY_WOW64_64KEY));
  // Released before the second ApplyRegistry, which loads its own package.
  FreePackage();
  ApplyRegistry({Registry(kLocalMachine, kDelete, "Software64", "FerryTestValue", "")});
  EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, "Software", "FerryTestValue", KEY_WOW64_64KEY).found);
}

TEST_F(EntryTest, OnWindows9xTheSoftware64PrefixIsRemovedWithoutTheView) {
  gEngine.run.isNT = false;
  ApplyRegistry({Registry(kLocalMachine, 0, "Software64\\FerryTest\\Nine", "v", "9x")});
  // The process's own (32-bit) view.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Software\\FerryTest\\Nine", "v").data, Sz("9x"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\FerryTest\\Nine", KEY_WOW64_64KEY));
}

TEST_F(EntryTest, FolderVariablesAreExpandedInKeyNameAndData) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::string year = std::to_string(now.wYear);
  // #Year# expands to the current local year in the key, name and data alike. For a kNumber
  // record, the data is expanded before it is parsed as a number.
  ApplyRegistry({Registry(kCurrentUser, 0, "Software\\FerryTest\\Y#Year#", "At #Year#", "#InstallDir#\\bin"),
                 Registry(kCurrentUser, kNumber, "Software\\FerryTest\\Y#Year#", "n", "#Year#")});
  // #InstallDir# gives the install folder without its trailing backslash, so "#InstallDir#\\bin"
  // yields a single separator.
  std::string folder = target.substr(0, target.size() - 1);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\FerryTest\\Y" + year, "At " + year).data, Sz(folder + "\\bin"));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\FerryTest\\Y" + year, "n").data, Dword(now.wYear));
}

TEST_F(EntryTest, RootIndexesWithoutARootAreSkippedAndHighOnesMeanTheUser) {
  ApplyRegistry({Registry(7, 0, "Software\\FerryTest\\Nowhere", "v", "x"),
                 Registry(25, 0, "Software\\FerryTest\\High", "v", "user")});
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\FerryTest\\Nowhere"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\FerryTest\\Nowhere"));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\FerryTest\\High", "v").data, Sz("user"));
}

// ---- sets as a whole ----------------------------------------------------------

TEST_F(EntryTest, ASetIsDescrambledAndAppliedOnlyOnce) {
  const std::string key = "Software\\FerryTest\\Once";
  ApplyRegistry({Registry(kCurrentUser, 0, key, "v", "first")});
  EXPECT_EQ(Read(HKEY_CURRENT_USER, key, "v").data, Sz("first"));
  Put(HKEY_CURRENT_USER, key, "v", REG_SZ, Sz("changed"));
  // After the first apply, the slot's block is released and set to null, so a second call finds no
  // set and changes nothing.
  ApplyRegistryEntries();  // the set was used: nothing happens
  EXPECT_EQ(Read(HKEY_CURRENT_USER, key, "v").data, Sz("changed"));
  EXPECT_EQ(gEngine.current.slot->registryEntries, nullptr);
}

TEST_F(EntryTest, EmptyAndMissingSetsApplyNothing) {
  Load({Set({}), Set({}), Set({})});
  ApplyIniEntries();
  ApplyRegistryEntries();
  ApplyFileEdits();
  FreePackage();
  // Load({}) leaves all three chunks out, and the file list empty too.
  Load({});
  ApplyIniEntries();
  ApplyRegistryEntries();
  ApplyFileEdits();
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kTestKey));
}

// A set whose count or texts reach past its end fails the load; and should one get
// past the load, it is refused as a whole: not even the records before the damage
// are applied.
TEST_F(EntryTest, DamagedSetsApplyNothing) {
  Bytes good = Registry(kCurrentUser, 0, "Software\\FerryTest\\Damaged", "v", "x");
  // The count claims two records but only one follows.
  Bytes countTooHigh = Set({good});
  countTooHigh[0] = 2;
  Bytes textCut = Set({good, Registry(kCurrentUser, 0, "Software\\FerryTest\\Damaged", "w", "y")});
  // The last text loses its NUL and so runs past the end of the set.
  textCut.pop_back();  // the last NUL
  Bytes rootCut = Set({good});
  // Two records are claimed, but the second is only two bytes, too short for its 4-byte root
  // index.
  rootCut[0] = 2;
  image::Append(rootCut, {1, 0});
  // Bytes{1} is a single byte, too short even for the 16-bit count. In each case the good first
  // record must not be applied either.
  for (const Bytes& set : {countTooHigh, textCut, rootCut, Bytes{1}}) {
    LoadDamaged(1, set);
    ApplyRegistryEntries();
    FreePackage();
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\FerryTest\\Damaged"));
  }

  std::string file = dir + "damaged.txt";
  Bytes editGood = Edit(0, {}, kAppend, file, "x");
  Bytes patternPastEnd = Set({editGood, Edit(-1, {'a', 'b'}, 0, file, "y")});
  // The last pattern byte is cut, so the stored pattern length reaches past the end.
  patternPastEnd.pop_back();
  // 16385 is one byte over the longest pattern FindPattern is shown handling (16384), and such a
  // set is refused.
  Bytes patternTooLong = Set({editGood, Edit(-1, Bytes(16385, 'a'), 0, file, "y")});
  Bytes editCount = Set({editGood});
  editCount[0] = 3;
  for (const Bytes& set : {patternPastEnd, patternTooLong, editCount}) {
    LoadDamaged(2, set);
    ApplyFileEdits();
    FreePackage();
    EXPECT_FALSE(Exists(file));
  }

  Bytes iniCut = Set({Ini(0, dir + "damaged.ini", "S", "k", "v")});
  // Three bytes are cut from the end of the value text.
  iniCut.resize(iniCut.size() - 3);
  LoadDamaged(0, iniCut);
  ApplyIniEntries();
  EXPECT_FALSE(Exists(dir + "damaged.ini"));
}

TEST_F(EntryTest, PostInstallAppliesIniThenRegistryThenFileEdits) {
  std::string ini = dir + "order.ini";
  // The fourth member is the file list, left empty. The edit appends to the same file the INI
  // entry writes, so the order shows in the result: had the edit run first, "[S]" would not open
  // the file.
  Load({Set({Ini(0, ini, "S", "k", "v")}), Set({Registry(kCurrentUser, 0, "Software\\FerryTest\\Order", "v", "r")}),
        Set({Edit(0, {}, kAppend | kLineBreak, ini, "; edited")}), {}});
  ASSERT_TRUE(PreInstall());
  // Extraction must run to completion before PostInstall applies the three sets.
  while (ExtractNext()) {
  }
  PostInstall(0);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  // The file edit came after the INI entry had written the file.
  std::string text = ReadText(ini);
  EXPECT_EQ(text.find("[S]"), 0u) << text;
  EXPECT_NE(text.find("k=v"), std::string::npos) << text;
  // "\r\n; edited" is exactly 10 characters: the kLineBreak separator and then the text.
  EXPECT_EQ(text.substr(text.size() - 10), "\r\n; edited") << text;
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\FerryTest\\Order", "v").data, Sz("r"));
}

// ---- target files -------------------------------------------------------------

TEST_F(EntryTest, TargetFilesAreInstalledEntriesOrExpandedNames) {
  Load({});
  struct Case {
    std::string name, path;
  };
  // A name that matches a file-list entry, ignoring case, resolves into the install folder under
  // the stored spelling. Other names are expanded and then taken as they stand. A result too long
  // for kPathSize gives an empty path.
  const Case cases[] = {
      {"conf.ini", target + "conf.ini"},
      {"CONF.INI", target + "conf.ini"},
      {"Docs\\ReadMe.txt", target + "docs\\readme.txt"},
      {"readme.txt", "readme.txt"},  // not a stored name: taken as it is
      {"#InstallDir#\\other.ini", target + "other.ini"},
      {std::string(300, 'a'), ""},   // too long for a path: no file
      {"#InstallDir#\\" + std::string(250, 'b'), ""},
  };
  for (const Case& c : cases) {
    char path[kPathSize];
    ResolveTargetFile(c.name.c_str(), path);
    EXPECT_EQ(std::string(path), c.path) << c.name;
  }
}

// ---- INI entries --------------------------------------------------------------

TEST_F(EntryTest, IniEntriesWriteValuesWithVariablesAndRespectWriteIfAbsent) {
  std::string file = target + "conf.ini";
  ASSERT_TRUE(wintest::WriteBytes(file, image::Text("[Paths]\r\nempty=\r\nset=keep\r\n")));
  ApplyIni({
      Ini(kIfAbsent, "conf.ini", "Paths", "empty", "filled"),   // an empty value counts as absent
      Ini(kIfAbsent, "conf.ini", "Paths", "set", "lost"),       // has a value: kept
      Ini(kIfAbsent, "conf.ini", "Paths", "new", "#InstallDir#\\data"),
      Ini(0, "#InstallDir#\\conf.ini", "Other", "plain", "v #Year#"),
  });
  char value[300];
  GetPrivateProfileStringA("Paths", "empty", "", value, sizeof value, file.c_str());
  EXPECT_STREQ(value, "filled");
  GetPrivateProfileStringA("Paths", "set", "", value, sizeof value, file.c_str());
  EXPECT_STREQ(value, "keep");
  GetPrivateProfileStringA("Paths", "new", "", value, sizeof value, file.c_str());
  EXPECT_EQ(std::string(value), target + "data");
  SYSTEMTIME now;
  GetLocalTime(&now);
  GetPrivateProfileStringA("Other", "plain", "", value, sizeof value, file.c_str());
  EXPECT_EQ(std::string(value), "v " + std::to_string(now.wYear));
}

// ---- file edits ---------------------------------------------------------------

TEST_F(EntryTest, AFixedOffsetOverwritesWithoutTruncatingAndPastTheEndExtends) {
  std::string file = dir + "fixed.bin";
  ASSERT_TRUE(wintest::WriteBytes(file, image::Text("0123456789")));
  // Offset 2 overwrites two bytes in place; the file keeps its length of 10.
  ApplyEdits({Edit(2, {}, 0, file, "XY")});
  EXPECT_EQ(ReadText(file), "01XY456789");
  FreePackage();
  // Offset 14 lies past the end at 10, so bytes 10 to 13 are filled with zeros and "end" follows.
  ApplyEdits({Edit(14, {}, 0, file, "end")});
  Bytes expected = image::Text("01XY456789");
  expected.resize(14, 0);
  image::Append(expected, image::Text("end"));
  EXPECT_EQ(wintest::ReadBytes(file), expected);
}

TEST_F(EntryTest, APatternFoundTwiceIsWrittenAfterTheFirstOnly) {
  std::string file = dir + "twice.txt";
  ASSERT_TRUE(wintest::WriteBytes(file, image::Text("key=....;key=....;")));
  // Only the first "key=" is followed by the write; the second copy is untouched.
  ApplyEdits({Edit(-1, image::Text("key="), 0, file, "abcd")});
  EXPECT_EQ(ReadText(file), "key=abcd;key=....;");
}

TEST_F(EntryTest, PatternsAreFoundWhereverTheWindowBoundariesFall) {
  struct Case {
    size_t size;   // of the file
    size_t where;  // of the pattern
  };
  // The search reads through a 32768-byte window in 16384-byte halves. These positions make the
  // 6-byte pattern straddle, start at or end at those boundaries, or fill the whole file.
  const Case cases[] = {
      {40000, 16380},   // straddles the end of the first half (16384)
      {40000, 16383},
      {40000, 16384},   // first position of the second half
      {40000, 32765},   // straddles the end of the first window (32768)
      {70000, 49150},   // straddles the end of the second window
      {40000, 39994},   // ends the file
      {32768, 32762},   // a file exactly one window long
      {32769, 32763},   // one byte more than a window
      {100, 0},
      {6, 0},           // the file is the pattern
  };
  const Bytes pattern = image::Text("<MARK>");
  for (const Case& c : cases) {
    std::string file = dir + "window.bin";
    Bytes content(c.size, '.');
    std::copy(pattern.begin(), pattern.end(), content.begin() + long(c.where));
    ASSERT_TRUE(wintest::WriteBytes(file, content));
    ApplyEdits({Edit(-1, pattern, 0, file, "!")});
    FreePackage();
    Bytes after = wintest::ReadBytes(file);
    // The '!' goes on the byte just after the pattern. When the pattern ends the file, that
    // position is the end, and the file grows by one byte.
    size_t at = c.where + pattern.size();
    Bytes expected = content;
    if (at < expected.size())
      expected[at] = '!';
    else
      expected.push_back('!');
    EXPECT_EQ(after, expected) << c.size << " " << c.where;
  }
}

TEST_F(EntryTest, FindPatternReadsThroughTheWindow) {
  struct Stream {
    const Bytes* data;
    size_t at;
  };
  // A read callback over a byte vector: it returns at most the bytes left, so the final read is
  // short and a read at the end returns 0.
  auto read = [](void* context, uint8_t* buffer, uint32_t count) -> uint32_t {
    Stream* s = static_cast<Stream*>(context);
    uint32_t n = uint32_t(std::min<size_t>(count, s->data->size() - s->at));
    std::memcpy(buffer, s->data->data() + s->at, n);
    s->at += n;
    return n;
  };
  // FindPattern is given a caller-owned 32768-byte window, twice the longest pattern.
  std::vector<uint8_t> window(32768);
  // Five halves plus 7 bytes, so the 16384-byte pattern at the very end does not start on a half
  // boundary; the expected result is its offset, 65543.
  Bytes big(16384 * 5 + 7, 'x');
  Bytes pattern(16384, 'p');  // the longest pattern, right at the end
  std::copy(pattern.begin(), pattern.end(), big.end() - long(pattern.size()));
  Stream s{&big, 0};
  EXPECT_EQ(FindPattern(read, &s, big.size(), pattern.data(), uint32_t(pattern.size()), window.data()),
            int64_t(big.size() - pattern.size()));
  Bytes small = image::Text("abc");
  s = {&small, 0};
  // A pattern longer than the data returns -1; "bc" inside "abc" returns offset 1.
  EXPECT_EQ(FindPattern(read, &s, small.size(), image::Text("abcd").data(), 4, window.data()), -1);
  s = {&small, 0};
  EXPECT_EQ(FindPattern(read, &s, small.size(), image::Text("bc").data(), 2, window.data()), 1);
}

TEST_F(EntryTest, AMissingPatternOrAnEmptyPatternWritesNothing) {
  std::string file = dir + "none.txt";
  ASSERT_TRUE(wintest::WriteBytes(file, image::Text("abcdef")));
  // A pattern that is not found, an empty pattern, and a pattern longer than the file all leave
  // the file unchanged.
  ApplyEdits({Edit(-1, image::Text("zz"), 0, file, "X"), Edit(-1, {}, 0, file, "Y"),
              Edit(-1, image::Text("abcdefg"), 0, file, "Z")});
  EXPECT_EQ(ReadText(file), "abcdef");
}

TEST_F(EntryTest, AppendFollowsTheLineBreakRule) {
  struct Case {
    std::string before;  // "-" = no file
    uint8_t flags;
    std::string after;
  };
  // Worked cases of the line-break rule. "abc\n" still gets "\r\n", because only the last two
  // bytes "\r\n" or "\n\r" count as a line end.
  const Case cases[] = {
      {"-", kAppend | kLineBreak, "T"},  // created, no leading line break
      {"-", kAppend, "T"},
      {"", kAppend | kLineBreak, "T"},
      {"a", kAppend | kLineBreak, "aT"},  // shorter than two bytes: as it is
      {"abc", kAppend | kLineBreak, "abc\r\nT"},
      {"abc\r\n", kAppend | kLineBreak, "abc\r\nT"},
      {"abc\n\r", kAppend | kLineBreak, "abc\n\rT"},
      {"abc\n", kAppend | kLineBreak, "abc\n\r\nT"},
      {"abc", kAppend, "abcT"},
  };
  for (const Case& c : cases) {
    std::string file = dir + "append.txt";
    DeleteFileA(file.c_str());
    if (c.before != "-") ASSERT_TRUE(wintest::WriteBytes(file, image::Text(c.before)));
    ApplyEdits({Edit(0, {}, c.flags, file, "T")});
    FreePackage();
    EXPECT_EQ(ReadText(file), c.after) << c.before;
  }
}

TEST_F(EntryTest, EditsThatCannotApplyLeaveFilesAlone) {
  std::string missing = dir + "missing.txt";
  std::string present = dir + "present.txt";
  ASSERT_TRUE(wintest::WriteBytes(present, image::Text("abc")));
  // Each of these records fails on its own while the set goes on. A missing folder is not created,
  // and the last record still writes.
  ApplyEdits({
      Edit(0, {}, 0, missing, "not created"),         // no append: the file must exist
      Edit(0, {}, kAppend, dir + "empty.txt", ""),    // empty text: nothing, not even the file
      Edit(-2, {}, 0, present, "before the start"),   // a negative offset other than -1
      Edit(0, {}, 0, "", "no name"),
      Edit(0, {}, kAppend, dir + "nofolder\\x.txt", "x"),
      Edit(1, {}, 0, present, "#InstallDir#"),        // later records still run
  });
  EXPECT_FALSE(Exists(missing));
  EXPECT_FALSE(Exists(dir + "empty.txt"));
  // Offset 1 overwrites from the second byte, and #InstallDir# expands to the folder without its
  // trailing backslash: the result is "a" followed by the folder.
  EXPECT_EQ(ReadText(present), "a" + target.substr(0, target.size() - 1));
}

TEST_F(EntryTest, AFileThatCannotBeOpenedIsNotReplacedWhenAppending) {
  std::string file = dir + "locked.txt";
  ASSERT_TRUE(wintest::WriteBytes(file, image::Text("precious")));
  // The handle is opened with no sharing, so the engine cannot open the file. Appending must then
  // give up instead of recreating the file.
  HANDLE lock = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  ApplyEdits({Edit(0, {}, kAppend, file, "more")});
  CloseHandle(lock);
  EXPECT_EQ(ReadText(file), "precious");
}

}  // namespace
