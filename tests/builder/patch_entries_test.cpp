// Patch entries written by `ferry build`: the automatic choice across groups, the
// project's own choices (patch-of, patch-of-group, patch), the records as written,
// the file read back through the package view, and refused projects.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "builder/errors.h"
#include "builder/extract.h"
#include "builder/package_view.h"
#include "builder/package_writer.h"
#include "format/bytes.h"
#include "format/checksum.h"
#include "format/file_entry.h"
#include "test_support.h"

namespace ferry {
namespace {

namespace e = fmt::entry;

// A text of many words, and a variant of it with a few words changed: the shape of a
// file translated in places.
std::string Text(uint32_t seed, size_t words) {
  std::mt19937 rng(seed);
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    const int n = 2 + int(rng() % 8);
    for (int k = 0; k < n; ++k) out += char('a' + rng() % 20);
    out += (i % 17 == 16) ? '\n' : ' ';
  }
  return out;
}
std::string Variant(std::string text) {
  for (size_t i = 100; i + 8 < text.size(); i += 4000) text.replace(i, 6, "Umlaut");
  return text;
}

// What the package holds for one entry.
struct Written {
  FileEntry entry;
  Bytes bytes;
  uint16_t baseGroup = 0;
  uint32_t baseIndex = 0;
  bool patch() const { return entry.kind & e::kKindPatch; }
};

class PatchBuild : public testing::Test {
 protected:
  void Build(const std::string& toml) {
    installer_ = BuildInstaller(test::ReadFromText(dir_, toml), test::FakeStub(4096));
    view_ = ViewPackage(installer_);
  }
  Written Entry(uint32_t group, uint32_t index) {
    std::optional<FileEntry> entry = FindFileEntry(view_, group, index);
    EXPECT_TRUE(entry.has_value());
    Written w{*entry, {}, 0, 0};
    EntryData data = ReadEntryData(view_, w.entry, nullptr);
    EXPECT_TRUE(data.bytes.has_value()) << data.fault;
    if (data.bytes) w.bytes = *data.bytes;
    w.baseGroup = fmt::LoadU16(w.entry.record() + e::kBaseGroup);
    w.baseIndex = fmt::LoadU32(w.entry.record() + e::kBaseIndex);
    return w;
  }
  static Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

  test::TempDir dir_;
  const std::string notes_ = Text(7, 10000);
  Bytes installer_;
  PackageView view_;
};

TEST_F(PatchBuild, LaterGroupsVariantBecomesAPatchOfTheEarlierFile) {
  const std::string en = Text(1, 30000), de = Variant(en);
  dir_.Write("en/app.dat", en);
  dir_.Write("de/app.dat", de);
  dir_.Write("fr/app.dat", Variant(Variant(en)));
  dir_.Write("en/same.txt", "same");
  dir_.Write("de/same.txt", "same");
  Build(R"(product = "P"
uninstaller = false
[[group]]
name = "English"
[[group.files]]
source = "en"
[[group]]
name = "Deutsch"
[[group.files]]
source = "de"
[[group]]
name = "Francais"
[[group.files]]
source = "fr"
)");
  const Written base = Entry(0, 0), german = Entry(1, 0), french = Entry(2, 0), same = Entry(1, 1);
  EXPECT_FALSE(base.patch());
  ASSERT_TRUE(german.patch());
  // Its base as the record names it, and the whole file back through the patch.
  EXPECT_EQ(german.baseGroup, 0);
  EXPECT_EQ(german.baseIndex, 0u);
  EXPECT_EQ(german.bytes, B(de));
  EXPECT_EQ(german.entry.fileSize, de.size());
  EXPECT_EQ(german.entry.checksum, test::ReferenceChecksum(B(de)));
  // The third group's variant is a patch of the first group's file, never of a patch.
  ASSERT_TRUE(french.patch());
  EXPECT_EQ(french.baseGroup, 0);
  EXPECT_EQ(french.bytes, B(Variant(Variant(en))));
  // A patch of a few changed words costs far less than the file compressed.
  EXPECT_LT(german.entry.storedSize * 20, base.entry.storedSize);
  // Identical files are stored once, not as patches.
  EXPECT_FALSE(same.patch());
  EXPECT_EQ(same.entry.dataOffset, Entry(0, 1).entry.dataOffset);

  // ferry extract writes the second group's files whole.
  ExtractRequest request;
  request.group = 1;
  request.output = dir_.path() / "out";
  std::FILE* sink = std::tmpfile();
  EXPECT_EQ(ExtractInstaller(installer_, request, sink, sink), 0);
  std::fclose(sink);
  std::ifstream in(dir_.path() / "out" / "app.dat", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), B(de));
}

TEST_F(PatchBuild, WholeFileWhenThePatchIsNotSmallerOrTheProjectSaysNever) {
  // The same name, nothing in common: random bytes, and zeros that compress whole to
  // a few bytes while a patch must still spell them out as literals.
  std::mt19937 rng(2);
  std::string noise(20000, 0);
  for (char& c : noise) c = char(rng());
  dir_.Write("a/x.dat", noise);
  dir_.Write("b/x.dat", std::string(20000, '\0'));
  dir_.Write("a/y.dat", Text(4, 5000));
  dir_.Write("b/y.dat", Variant(Text(4, 5000)));
  Build(R"(product = "P"
uninstaller = false
[[group]]
[[group.files]]
source = "a"
[[group]]
[[group.files]]
source = "b/x.dat"
[[group.files]]
source = "b/y.dat"
patch = "never"
)");
  EXPECT_FALSE(Entry(1, 0).patch());
  EXPECT_FALSE(Entry(1, 1).patch());
  EXPECT_EQ(Entry(1, 1).bytes, B(Variant(Text(4, 5000))));
}

TEST_F(PatchBuild, PatchOfNamesAnyEntryAndAlwaysForcesThePatch) {
  const std::string tool = Text(5, 20000);
  dir_.Write("tool.exe", tool);
  dir_.Write("tool-pro.exe", Variant(tool));
  dir_.Write("small.txt", "tiny");
  dir_.Write("other.txt", "else");
  dir_.Write("notes.txt", notes_);
  dir_.Write("notes-v.txt", Variant(notes_));
  Build(R"(product = "P"
uninstaller = false
[[group]]
name = "Base"
[[group.files]]
source = "tool.exe"
[[group.files]]
source = "small.txt"
[[group]]
name = "Pro"
[[group.files]]
source = "tool-pro.exe"
patch-of = "tool.exe"
patch-of-group = "Base"
[[group.files]]
source = "other.txt"
patch-of = "small.txt"
patch-of-group = 0
patch = "always"
[[group.files]]
source = "notes.txt"
[[group.files]]
source = "notes-v.txt"
patch-of = "notes.txt"
)");
  const Written pro = Entry(1, 0), forced = Entry(1, 1), inGroup = Entry(1, 3);
  ASSERT_TRUE(pro.patch());
  EXPECT_EQ(pro.baseGroup, 0);
  EXPECT_EQ(pro.baseIndex, 0u);
  EXPECT_EQ(pro.bytes, B(Variant(tool)));
  // Forced although four bytes compress better whole.
  ASSERT_TRUE(forced.patch());
  EXPECT_EQ(forced.baseIndex, 1u);
  EXPECT_EQ(forced.bytes, B("else"));
  // A base in the patch's own group.
  ASSERT_TRUE(inGroup.patch());
  EXPECT_EQ(inGroup.baseGroup, 1);
  EXPECT_EQ(inGroup.baseIndex, 2u);
  EXPECT_EQ(inGroup.bytes, B(Variant(notes_)));
}

TEST_F(PatchBuild, DamagedPatchIsReportedNotInstalled) {
  const std::string en = Text(6, 20000);
  dir_.Write("en/app.dat", en);
  dir_.Write("de/app.dat", Variant(en));
  Build("product = \"P\"\nuninstaller = false\n[[group]]\n[[group.files]]\nsource = \"en\"\n"
        "[[group]]\n[[group.files]]\nsource = \"de\"\n");
  const Written german = Entry(1, 0);
  ASSERT_TRUE(german.patch());
  // Cut the command block's length field to nothing: the patch no longer fits.
  Bytes damaged = installer_;
  const size_t archiveStart = size_t(view_.archive.present.data() - view_.file.data());
  damaged[archiveStart + german.entry.dataOffset + 1] ^= 0xFF;
  const PackageView view = ViewPackage(damaged);
  EntryData data = ReadEntryData(view, *FindFileEntry(view, 1, 0), nullptr);
  EXPECT_FALSE(data.bytes.has_value());
  EXPECT_FALSE(data.fault.empty());
}

struct BadPatchProject {
  const char* name;
  const char* files;  // the [[group]] tables after two groups' worth of settings
  int line;
  const char* fragment;
  friend void PrintTo(const BadPatchProject& c, std::ostream* os) { *os << c.name; }
};

const BadPatchProject kBadPatchProjects[] = {
    {"unknown base", "[[group]]\n[[group.files]]\nsource = \"a.txt\"\npatch-of = \"nope.txt\"\n", 6,
     "names \"nope.txt\", which group 0 does not install"},
    {"several files", "[[group]]\n[[group.files]]\nsource = \"d\"\npatch-of = \"a.txt\"\n", 6, "needs a single file"},
    {"group without patch-of", "[[group]]\n[[group.files]]\nsource = \"a.txt\"\npatch-of-group = 1\n", 6,
     "\"patch-of-group\" goes with \"patch-of\""},
    {"unknown group",
     "[[group]]\n[[group.files]]\nsource = \"a.txt\"\n[[group.files]]\nsource = \"b.txt\"\npatch-of = \"a.txt\"\n"
     "patch-of-group = \"Klingon\"\n",
     8, "not a group's name or number"},
    {"itself", "[[group]]\n[[group.files]]\nsource = \"a.txt\"\npatch-of = \"a.txt\"\n", 6, "a patch of itself"},
    {"chain",
     "[[group]]\n[[group.files]]\nsource = \"a.txt\"\n[[group.files]]\nsource = \"b.txt\"\npatch-of = \"a.txt\"\n"
     "[[group.files]]\nsource = \"c.txt\"\npatch-of = \"b.txt\"\n",
     11, "\"b.txt\" is itself a patch"},
    {"always without a base", "[[group]]\n[[group.files]]\nsource = \"a.txt\"\npatch = \"always\"\n", 6,
     "patch = \"always\" needs a base"},
    {"unknown choice", "[[group]]\n[[group.files]]\nsource = \"a.txt\"\npatch = \"maybe\"\n", 6, "auto, always, never"},
    {"beside the setup program",
     "[[group]]\n[[group.files]]\nsource = \"a.txt\"\n[[group.files]]\nsource = \"b.txt\"\nbeside-setup = true\n"
     "patch-of = \"a.txt\"\n",
     9, "beside the setup program"},
    {"base beside the setup program",
     "[[group]]\n[[group.files]]\nsource = \"a.txt\"\nbeside-setup = true\n[[group.files]]\nsource = \"b.txt\"\n"
     "patch-of = \"a.txt\"\n",
     9, "lies beside the setup program"},
};

class PatchProjectErrors : public testing::TestWithParam<BadPatchProject> {};

TEST_P(PatchProjectErrors, NameTheLineAndTheFault) {
  const BadPatchProject& c = GetParam();
  test::TempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d/one.txt", "d/two.txt"}) dir.Write(name, name);
  const std::string toml = std::string("product = \"P\"\nuninstaller = false\n") + c.files;
  try {
    test::ReadFromText(dir, toml);
    FAIL() << "accepted: " << toml;
  } catch (const UserError& e) {
    EXPECT_EQ(e.line(), c.line) << e.Describe();
    EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PatchProjectErrors, testing::ValuesIn(kBadPatchProjects), test::NameOfCase());

}  // namespace
}  // namespace ferry
