// Files that go out of the package: which files the rules send out, the data files
// written for them and their names, the location in the setup record, the checks of
// data-location, the warnings and the refused projects.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "builder/compression.h"
#include "builder/errors.h"
#include "builder/external_data.h"
#include "builder/extract.h"
#include "builder/inspect.h"
#include "builder/package_view.h"
#include "builder/package_writer.h"
#include "format/bytes.h"
#include "format/file_entry.h"
#include "format/package.h"
#include "format/setup_record.h"
#include "test_support.h"

namespace ferry {
namespace {

namespace e = fmt::entry;

// Each byte is the seed plus an offset from 0 to 60 taken from its index, so contents vary within
// a file and between seeds. The same size and seed always give the same string, which lets
// copy.pak below repeat big.pak byte for byte and lets the extract check compare against a fresh
// Filler call.
std::string Filler(size_t n, char seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char(seed + (i * 7919 + i / 13) % 61);
  return s;
}

// The payload of every case: sizes chosen around the limits the cases use.
void WritePayload(const test::TempDir& dir) {
  // The sizes fit the rule table: with a minimum of "4K" (4096) only app.exe's 5000 bytes qualify,
  // while a minimum of 3000 bytes takes big.pak too, so a file exactly at the minimum goes out.
  dir.Write("payload/big.pak", Filler(3000, 'a'));
  dir.Write("payload/small.pak", Filler(100, 'b'));
  dir.Write("payload/app.exe", Filler(5000, 'c'));
  dir.Write("payload/docs/readme.txt", Filler(10, 'd'));
}

// The names of a group's entries that are external.
std::set<std::string> ExternalNames(const Project& p, size_t group = 0) {
  // Only the relative-name slot is collected, and it keeps the backslash separators of the stored
  // entry, as in "docs\\readme.txt".
  std::set<std::string> out;
  for (const FileItem& f : p.groups[group].files)
    if (f.flags & e::kExternalData) out.insert(f.strings[e::kSlotRelativeName]);
  return out;
}

// One project variant for the rule table; `external` is the exact set of group 0 names expected to
// carry the external flag, and PrintTo gives gtest the case name for its output.
struct RuleCase {
  const char* name;
  std::string rules;  // top-level keys after product and data-location
  std::string files;  // the [[files]] tables
  std::set<std::string> external;
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

// A single [[files]] table that takes the whole payload folder, so every payload file is an entry.
const std::string kAll = "[[files]]\nsource = \"payload\"\n";

// What the cases show: without any rule nothing goes out even with a location set; "*.pak" matches
// in any folder; "*.TXT" matches readme.txt, so letter case is ignored; patterns and size combine
// as either-or; and a file's own `external` key overrides the rules both ways.
const RuleCase kRuleCases[] = {
    {"nothing goes out without a rule", "", kAll, {}},
    {"patterns of names in any folder", "external-files = [\"*.pak\"]\n", kAll, {"big.pak", "small.pak"}},
    {"a pattern with folders", "external-files = [\"docs/**\"]\n", kAll, {"docs\\readme.txt"}},
    {"a size with a unit", "external-min-size = \"4K\"\n", kAll, {"app.exe"}},
    {"a size in bytes", "external-min-size = 3000\n", kAll, {"big.pak", "app.exe"}},
    {"patterns or size", "external-files = [\"*.TXT\"]\nexternal-min-size = \"4KiB\"\n", kAll,
     {"app.exe", "docs\\readme.txt"}},
    {"a file's own key wins over the rules", "external-files = [\"*.pak\"]\n",
     "[[files]]\nsource = \"payload/big.pak\"\nexternal = false\n[[files]]\nsource = \"payload/small.pak\"\n"
     "[[files]]\nsource = \"payload/app.exe\"\nexternal = true\n",
     {"small.pak", "app.exe"}},
};

class ExternalRules : public testing::TestWithParam<RuleCase> {};

TEST_P(ExternalRules, PickTheFilesThatGoOut) {
  const RuleCase& c = GetParam();
  test::TempDir dir;
  WritePayload(dir);
  // Every case sets a data-location, since rules that send files out without one are refused (see
  // kBad).
  const Project p = test::ReadFromText(dir, "product = \"P\"\ndata-location = \"https://example.com/p/\"\n" + c.rules + c.files);
  EXPECT_EQ(ExternalNames(p), c.external);
}

INSTANTIATE_TEST_SUITE_P(Table, ExternalRules, testing::ValuesIn(kRuleCases), test::NameOfCase());

TEST(ExternalRules, AGroupsOwnRulesApplyToItsFilesOnly) {
  test::TempDir dir;
  WritePayload(dir);
  const Project p = test::ReadFromText(dir, "product = \"P\"\ndata-location = \"D:\\\\data\"\n" + kAll +
                                                "[[group]]\nname = \"Full\"\nexternal-files = [\"*.exe\"]\n"
                                                "[[group]]\nname = \"Light\"\n");
  EXPECT_EQ(ExternalNames(p, 0), std::set<std::string>{"app.exe"});
  EXPECT_TRUE(ExternalNames(p, 1).empty());
  EXPECT_EQ(p.setup.externalDataPrefix, "file://D:\\data\\");
}

// A built package with its data files, read back as `ferry inspect` and `extract` do.
TEST(ExternalDataFiles, HoldTheStoredDataUnderTheirOffsetsAndReadBack) {
  test::TempDir dir;
  WritePayload(dir);
  // Identical bytes to big.pak, so the writer keeps one data file for both entries.
  dir.Write("payload/copy.pak", Filler(3000, 'a'));  // the same bytes as big.pak
  const Project p = test::ReadFromText(
      dir, "product = \"P\"\nuninstaller = false\ncompression = \"zlib\"\ndata-location = \"https://example.com/p\"\n"
           "external-files = [\"*.pak\"]\n" + kAll);
  ExternalDataWriter data;
  // BuildOptions.external gathers the stored data of external entries into `data`; WriteDataFolder
  // then writes that data out as numbered files.
  const Bytes installer = BuildInstaller(p, test::FakeStub(4096), BuildOptions{.external = &data});
  const std::filesystem::path folder = dir.path() / "setup-data";
  WriteDataFolder(folder, data);

  PackageView view = ViewPackage(installer);
  // The data folder must be set on the view before ReadEntryData, so that external entries can be
  // read from it.
  view.dataFolder = folder;
  // The setup record names the location, with the slash the build added.
  const ChunkRecord* record = nullptr;
  for (const ChunkRecord& c : view.scan.chunks)
    if (c.id == fmt::kChunkSetupRecord) record = &c;
  ASSERT_TRUE(record && record->body);
  // The record stores a 32-bit offset into its own body, where the location sits as a
  // NUL-terminated string; the test requires that offset to be nonzero.
  const uint32_t at = fmt::LoadU32(record->body->data() + fmt::setup::kExternalDataPrefixOffset);
  ASSERT_NE(at, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(record->body->data() + at), "https://example.com/p/");

  std::set<std::string> names;
  // Walks group 0 by entry index until FindFileEntry finds none, checking only the entries flagged
  // external.
  for (uint32_t i = 0;; ++i) {
    std::optional<FileEntry> entry = FindFileEntry(view, 0, i);
    if (!entry) break;
    if (!(entry->flags & e::kExternalData)) continue;
    const std::filesystem::path bin = folder / DataFileNameOf(*entry);
    names.insert(bin.filename().string());
    std::ifstream in(bin, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Stored exactly as the archive would hold it: the method byte and the stream.
    EXPECT_EQ(bytes.size(), entry->storedSize);
    ASSERT_FALSE(bytes.empty());
    // The project sets compression to zlib, so the first byte of each data file is the zlib method
    // byte. DecompressPiece takes the whole piece, method byte included, with the expected
    // unpacked size.
    EXPECT_EQ(bytes[0], fmt::kMethodZlib);
    const auto decoded = DecompressPiece(bytes, entry->fileSize);
    ASSERT_TRUE(decoded);
    // The stored checksum must match the reference checksum of the decoded bytes, so a data file
    // that decodes to the wrong content fails here.
    EXPECT_EQ(test::ReferenceChecksum(*decoded), entry->checksum);
    EntryData read = ReadEntryData(view, *entry, nullptr);
    EXPECT_TRUE(read.bytes) << read.fault;
  }
  // big.pak and copy.pak share one data file; small.pak's follows it, numbered by
  // where its data begins when the data files are laid end to end.
  ASSERT_EQ(data.files().size(), 2u);
  // The first data file's byte count is where the second one begins: if the shared big.pak data
  // took 1200 stored bytes, small.pak's file would be "1200.bin".
  const uint32_t second = uint32_t(data.files().begin()->second.size());
  EXPECT_EQ(names, (std::set<std::string>{"0.bin", std::to_string(second) + ".bin"}));
  // Exactly two files in the folder: the data that big.pak and copy.pak share is written once.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);

  // inspect verifies them beside the installer, and says when they are not at hand.
  const std::string with = InspectInstaller(installer, "setup.exe", nullptr, folder).report.ToText();
  // With the folder given, inspect verifies each data file; without it, the report says which data
  // file went unchecked and why.
  EXPECT_NE(with.find("in data file 0.bin: verified"), std::string::npos) << with;
  const std::string without = InspectInstaller(installer, "setup.exe").report.ToText();
  EXPECT_NE(without.find("in data file 0.bin, not checked: no data folder beside the installer"), std::string::npos);
  // extract writes the files from the data folder, and without it says why it cannot.
  {
    ExtractRequest request;
    request.output = dir.path() / "extracted";
    request.dataFolder = folder;
    std::FILE* sink = std::tmpfile();
    // Output and messages both go to one temporary file; a return of 0 means every entry was
    // written.
    EXPECT_EQ(ExtractInstaller(installer, request, sink, sink), 0);
    std::ifstream in(dir.path() / "extracted" / "small.pak", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), Filler(100, 'b'));
    request.output = dir.path() / "without";
    // With no data folder, the external entries cannot be read; the reason goes to `err`, which is
    // rewound and read back line by line.
    request.dataFolder.clear();
    std::FILE* err = std::tmpfile();
    ExtractInstaller(installer, request, sink, err);
    std::rewind(err);
    char line[512] = "";
    std::string said;
    while (std::fgets(line, sizeof line, err)) said += line;
    EXPECT_NE(said.find("no data folder beside the installer"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "without" / "small.pak"));
    std::fclose(err);
    std::fclose(sink);
  }
  // A data file that lost a byte is a fault.
  std::filesystem::resize_file(folder / "0.bin", second - 1);
  // 0.bin is cut to one byte less than its expected size; inspect counts this as a fault and
  // reports how many bytes the file holds.
  const Inspection damaged = InspectInstaller(installer, "setup.exe", nullptr, folder);
  EXPECT_GT(damaged.faults, 0);
  EXPECT_NE(damaged.report.ToText().find("holds " + std::to_string(second - 1) + " bytes"), std::string::npos);
}

TEST(ExternalDataFiles, ANewBuildReplacesTheWholeFolder) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.path() / "out" / "setup-data";
  // A stale file from an earlier build; the new build's folder must not keep it.
  dir.Write("out/setup-data/999.bin", "left from an earlier build");
  ExternalDataWriter data;
  const std::string content = Filler(500, 'x');
  // A single Add gives one data file, which begins at offset 0 and so is named 0.bin.
  data.Add(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()), Packing::kZlib);
  WriteDataFolder(folder, data);
  EXPECT_FALSE(std::filesystem::exists(folder / "999.bin"));
  EXPECT_TRUE(std::filesystem::exists(folder / "0.bin"));
  // The default data folder is "setup-data" in the same directory as the installer.
  EXPECT_EQ(DefaultDataFolder("out/setup.exe"), std::filesystem::path("out/setup-data"));
}

struct LocationCase {
  const char* name;
  std::string given;
  std::string stored;  // empty: refused
  bool plainHttp = false;
  friend void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }
};

const LocationCase kLocations[] = {
    {"https gets its slash", "https://example.com/acme/1.0", "https://example.com/acme/1.0/"},
    {"https as given", "HTTPS://example.com/a/", "HTTPS://example.com/a/"},
    {"plain http", "http://example.com/a/", "http://example.com/a/", true},
    {"drive path", "D:\\acme-data", "file://D:\\acme-data\\"},
    {"drive path with slashes", "D:/acme-data/", "file://D:/acme-data/"},
    {"network share", "\\\\server\\share\\acme", "file://\\\\server\\share\\acme\\"},
    {"file address", "file:///D:/acme", "file://D:/acme/"},
    {"ftp", "ftp://example.com/a/", ""},
    {"relative folder", "data", ""},
    {"web address without a host", "https:///a", ""},
    {"empty", "", ""},
};

class DataLocations : public testing::TestWithParam<LocationCase> {};

TEST_P(DataLocations, AreCheckedAndStoredAsTheInstallerTakesThem) {
  const LocationCase& c = GetParam();
  const DataLocation l = ParseDataLocation(c.given);
  EXPECT_EQ(l.stored, c.stored);
  EXPECT_EQ(l.plainHttp, c.plainHttp);
  EXPECT_EQ(l.problem.empty(), !c.stored.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, DataLocations, testing::ValuesIn(kLocations), test::NameOfCase());

TEST(DataLocations, PlainHttpIsWarnedAboutWithItsLine) {
  test::TempDir dir;
  WritePayload(dir);
  const Project http = test::ReadFromText(dir, "product = \"P\"\ndata-location = \"http://example.com/\"\n" + kAll);
  ASSERT_EQ(http.warnings.size(), 1u);
  EXPECT_NE(http.warnings[0].find("test.toml:2:"), std::string::npos);
  EXPECT_NE(http.warnings[0].find("plain http"), std::string::npos);
  EXPECT_TRUE(test::ReadFromText(dir, "product = \"P\"\ndata-location = \"https://example.com/\"\n" + kAll).warnings.empty());
}

TEST(ByteSizes, ReadWithAndWithoutUnits) {
  // The units are binary multiples whether written K, KB or KiB, and letter case and a space
  // before the unit are accepted. Fractions are allowed: "2.5MB" is 2.5 × 2^20 = 5 × 2^19 =
  // 2621440.
  EXPECT_EQ(ParseByteSize("10M"), 10u << 20);
  EXPECT_EQ(ParseByteSize("512k"), 512u << 10);
  EXPECT_EQ(ParseByteSize("1 GiB"), 1u << 30);
  EXPECT_EQ(ParseByteSize("2.5MB"), 5u << 19);
  EXPECT_EQ(ParseByteSize("4096"), 4096u);
  // Refused: an empty string, a unit alone, words, negative sizes, the T unit and a number with
  // two dots.
  for (const char* bad : {"", "M", "ten", "-1K", "5T", "1.2.3"}) EXPECT_FALSE(ParseByteSize(bad)) << bad;
}

// `line` is the line number UserError must report, and `fragment` a piece of text its message must
// contain.
struct BadCase {
  const char* name;
  std::string toml;
  int line;
  std::string fragment;
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

const BadCase kBad[] = {
    {"a location of another kind", "product = \"P\"\ndata-location = \"ftp://example.com/\"\n" + kAll, 2,
     "\"data-location\" must be a web address"},
    {"files out without a location", "product = \"P\"\n\nexternal-files = [\"*.pak\"]\n" + kAll, 3,
     "the project has no \"data-location\""},
    {"a file out without a location", "product = \"P\"\n[[files]]\nsource = \"payload/app.exe\"\nexternal = true\n", 4,
     "no \"data-location\""},
    {"a file beside the setup program",
     "product = \"P\"\ndata-location = \"https://e.com/\"\n[[files]]\nsource = \"payload/app.exe\"\n"
     "beside-setup = true\nexternal = true\n",
     6, "cannot go into a data file"},
    {"a size that is none", "product = \"P\"\ndata-location = \"https://e.com/\"\nexternal-min-size = \"big\"\n" + kAll, 3,
     "\"external-min-size\" is a size such as \"10M\""},
};

class RefusedExternal : public testing::TestWithParam<BadCase> {};

TEST_P(RefusedExternal, NamesTheLineAndTheRemedy) {
  const BadCase& c = GetParam();
  test::TempDir dir;
  WritePayload(dir);
  // ReadFromText must throw UserError; reaching FAIL means the project was accepted. Any other
  // exception type is not caught here.
  try {
    test::ReadFromText(dir, c.toml);
    FAIL() << "accepted";
  } catch (const UserError& error) {
    EXPECT_EQ(error.line(), c.line) << error.what();
    EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedExternal, testing::ValuesIn(kBad), test::NameOfCase());

}  // namespace
}  // namespace ferry
