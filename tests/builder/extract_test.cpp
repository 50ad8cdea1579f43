// `ferry extract`: where each entry lands below the output folder, names that would
// leave it, and the command run on a real installer: files back byte for byte, a
// listing, nothing written over or through what is already there, damaged data.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "builder/extract.h"
#include "format/file_entry.h"
#include "test_support.h"

namespace ferry {
namespace {

namespace e = fmt::entry;
namespace fs = std::filesystem;

// `kind` is the destination kind, `custom` the custom folder, `relative` the entry's
// backslash-separated name, and `folder` marks folder entries; a null `place` means ExtractPlace
// must return no value.
struct PlaceCase {
  const char* name;
  uint32_t kind;
  const char* custom;
  const char* relative;
  bool folder;
  const char* place;  // null: refused
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

// Both install-folder kinds map to the output root and keep their subfolders. Fonts, system and
// custom folders go under #fonts#, #system# and #custom#, and unknown kinds under #kind-N#.
// Backslashes become slashes and a folder's trailing backslash is dropped. An unnamed folder entry
// maps to the root, but an unnamed file is refused, as are names with parent, dot or empty parts,
// drives, forward slashes, control characters, and custom folders that climb.
constexpr PlaceCase kPlaces[] = {
    {"install folder keeps subfolders", e::kDestInstallDir, "", "docs\\guide\\a.txt", false, "docs/guide/a.txt"},
    {"second install folder kind", e::kDestInstallDirAlt, "", "a.txt", false, "a.txt"},
    {"fonts", e::kDestFonts, "", "face.ttf", false, "#fonts#/face.ttf"},
    {"system", e::kDestSharedSystem, "", "lib.dll", false, "#system#/lib.dll"},
    {"custom folder with a variable", e::kDestCustomFolder, "#CommonFiles#\\Acme\\", "x.dll", false,
     "#custom#/#CommonFiles#/Acme/x.dll"},
    {"unknown kind is named by number", 77, "", "x", false, "#kind-77#/x"},
    {"folder entry with a trailing backslash", e::kDestInstallDir, "", "empty\\inner\\", true, "empty/inner"},
    {"folder entry for the install folder itself", e::kDestInstallDir, "", "", true, ""},
    {"file without a name", e::kDestInstallDir, "", "", false, nullptr},
    {"parent folder", e::kDestInstallDir, "", "..\\outside.txt", false, nullptr},
    {"parent folder inside", e::kDestInstallDir, "", "a\\..\\..\\b", false, nullptr},
    {"dot part", e::kDestInstallDir, "", "a\\.\\b", false, nullptr},
    {"empty part", e::kDestInstallDir, "", "a\\\\b", false, nullptr},
    {"drive", e::kDestInstallDir, "", "C:\\Windows\\x", false, nullptr},
    {"slash", e::kDestInstallDir, "", "a/../../b", false, nullptr},
    {"control character", e::kDestInstallDir, "", "a\x01.txt", false, nullptr},
    {"custom folder that climbs", e::kDestCustomFolder, "..\\..", "x", false, nullptr},
};

class ExtractPlaces : public testing::TestWithParam<PlaceCase> {};

TEST_P(ExtractPlaces, MapsOrRefuses) {
  const PlaceCase& c = GetParam();
  std::optional<std::string> place = ExtractPlace(c.kind, c.custom, c.relative, c.folder);
  if (c.place) {
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(*place, c.place);
  } else {
    // gtest builds the streamed message only when the expectation fails, which is when `place`
    // holds a value, so dereferencing it is valid there.
    EXPECT_FALSE(place.has_value()) << *place;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractPlaces, testing::ValuesIn(kPlaces), test::NameOfCase());


std::string Read(const fs::path& p) {
  // A missing file makes the stream fail, so the result is an empty string rather than an error.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An installer of nested payload files, a font, a file for a custom folder and an
// empty folder; the payload's bytes differ from file to file.
class ExtractCommand : public testing::Test {
 protected:
  void SetUp() override {
    big_ = std::string(300000, 'x');
    // Every seventh byte becomes a letter, and the 300000-byte size shows up later in the --list
    // output.
    for (size_t i = 0; i < big_.size(); i += 7) big_[i] = char('a' + i % 26);
    dir_.Write("payload/readme.txt", "read me\n");
    dir_.Write("payload/docs/guide.txt", "a guide\n");
    dir_.Write("payload/docs/deep/big.bin", big_);
    dir_.Write("extra/face.ttf", "not really a font");
    dir_.Write("extra/tool.dll", "MZ tool");
    const Bytes stub = test::FakeStub(4096);
    const fs::path stubPath = dir_.Write("stub.exe", std::string(stub.begin(), stub.end()));
    // In these TOML basic strings "\\" is one backslash. The project declares an empty nested
    // folder, sends face.ttf to the fonts destination and tool.dll to a custom folder that names a
    // variable.
    const fs::path project = dir_.Write("p.toml", R"(product = "Extract Test"
folders = ["empty\\inner"]

[[files]]
source = "payload"

[[files]]
source = "extra/face.ttf"
destination = "fonts"

[[files]]
source = "extra/tool.dll"
folder = "#CommonFiles#\\Acme"
)");
    setup_ = dir_.path() / "setup.exe";
    // The installer is built through the command line with a fake stub; ASSERT in SetUp stops any
    // test that would run without an installer.
    const test::FerryOutcome b = test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(setup_) + " --stub " + test::Quoted(stubPath), dir_);
    ASSERT_EQ(b.code, 0) << b.err;
  }

  test::TempDir dir_;
  fs::path setup_;
  std::string big_;
};

TEST_F(ExtractCommand, WritesEveryFileWhereTheInstallationPutsIt) {
  const fs::path out = dir_.path() / "out";
  const test::FerryOutcome r = test::RunFerry("extract " + test::Quoted(setup_) + " -o " + test::Quoted(out), dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Read(out / "readme.txt"), "read me\n");
  EXPECT_EQ(Read(out / "docs/guide.txt"), "a guide\n");
  EXPECT_EQ(Read(out / "docs/deep/big.bin"), big_);
  EXPECT_EQ(Read(out / "#fonts#/face.ttf"), "not really a font");
  EXPECT_EQ(Read(out / "#custom#/#CommonFiles#/Acme/tool.dll"), "MZ tool");
  EXPECT_TRUE(fs::is_directory(out / "empty/inner"));
}

TEST_F(ExtractCommand, ListsWithoutWriting) {
  const fs::path out = dir_.path() / "listed";
  const test::FerryOutcome r = test::RunFerry("extract --list " + test::Quoted(setup_), dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  // Each listed file shows its size right-aligned in 12 columns, then two spaces and its path;
  // folders show "folder" and a trailing slash. The listing is given no -o folder and creates
  // none.
  EXPECT_NE(r.out.find("      300000  docs/deep/big.bin\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  #fonts#/face.ttf\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      folder  empty/inner/\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ExtractCommand, NeverWritesOverOrThroughWhatIsThere) {
  const fs::path out = dir_.path() / "out";
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  // A file of the user's own sits where readme.txt would land, and docs is a symlink to another
  // folder. Extract must exit 2, naming both, leave readme.txt as it was and write nothing into
  // `elsewhere`.
  std::ofstream(out / "readme.txt") << "mine";
  fs::create_directory_symlink(elsewhere, out / "docs");
  const test::FerryOutcome r = test::RunFerry("extract " + test::Quoted(setup_) + " -o " + test::Quoted(out), dir_);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("readme.txt already exists"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("docs is in the way"), std::string::npos) << r.err;
  EXPECT_EQ(Read(out / "readme.txt"), "mine");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // What was free is written all the same.
  EXPECT_EQ(Read(out / "#fonts#/face.ttf"), "not really a font");
}

TEST_F(ExtractCommand, DamagedDataIsNamedAndTheRestWritten) {
  // The archive's last bytes are cut off: the files stored last cannot be read.
  std::string bytes = Read(setup_);
  const fs::path cut = dir_.path() / "cut.exe";
  // Dropping the last 40 bytes damages the data stored last, while readme.txt, stored earlier,
  // must still be written.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 40);
  const fs::path out = dir_.path() / "out";
  const test::FerryOutcome r = test::RunFerry("extract " + test::Quoted(cut) + " -o " + test::Quoted(out), dir_);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
  EXPECT_EQ(Read(out / "readme.txt"), "read me\n");
}

TEST(ExtractErrors, RefusesWhatIsNotAnInstallerAndGroupsItDoesNotHold) {
  test::TempDir dir;
  const fs::path text = dir.Write("note.txt", "just text");
  // A file that is not an installer ends with exit 1 before the output folder is created.
  test::FerryOutcome r = test::RunFerry("extract " + test::Quoted(text) + " -o " + test::Quoted(dir.path() / "out"), dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("not an installer"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "out"));

  const Bytes stub = test::FakeStub(4096);
  const fs::path stubPath = dir.Write("stub.exe", std::string(stub.begin(), stub.end()));
  dir.Write("a.txt", "a");
  const fs::path project = dir.Write("p.toml", "product = \"One\"\n[[files]]\nsource = \"a.txt\"\n");
  const fs::path setup = dir.path() / "setup.exe";
  ASSERT_EQ(test::RunFerry("build " + test::Quoted(project) + " -o " + test::Quoted(setup) + " --stub " + test::Quoted(stubPath), dir).code, 0);
  // The installer holds a single group, so index 1 is refused and the message names the only valid
  // index.
  r = test::RunFerry("extract --group 1 " + test::Quoted(setup) + " -o " + test::Quoted(dir.path() / "out"), dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("holds 1 install group; --group takes 0"), std::string::npos) << r.err;
  r = test::RunFerry("extract " + test::Quoted(setup), dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("-o FOLDER"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ferry
