// Every chunk the engine may read compressed is written compressed, so that damage
// to a body is found by the stream's own check when the package is loaded; and
// `ferry inspect` names a damaged set of system entries (or prepared log) instead of
// listing garbage.
#include <gtest/gtest.h>

#include <set>

#include "builder/inspect.h"
#include "builder/package_reader.h"
#include "builder/package_writer.h"
#include "test_support.h"

namespace ferry {
namespace {

// A package with a chunk of every kind the writer makes, in two groups.
Bytes BuildEveryChunk(const test::TempDir& dir) {
  dir.Write("a.txt", "a");
  const Bytes bg = test::BmpFile(8, 6, 0x40);
  dir.Write("bg.bmp", std::string(bg.begin(), bg.end()));
  dir.Write("u.exe", test::FakeProgram("uninstaller"));
  Project p = test::ReadFromText(dir, R"(product = "P"
caption = "Caption"
uninstaller = "u.exe"
[[background]]
width = 800
height = 600
image = "bg.bmp"
[fixed-page]
page = "finish"
[[files]]
source = "a.txt"
[[registry]]
key = "HKCU\\Software\\P"
value = "Folder"
data = "#InstallDir#"
[[ini]]
file = "#Windows#\\p.ini"
section = "P"
key = "Folder"
value = "#InstallDir#"
[[file-edit]]
file = "a.txt"
append = true
text = "more"
[[group]]
name = "A"
[[group]]
name = "B"
)");
  return BuildInstaller(p, test::FakeStub(1100));
}

TEST(ChunkProtection, EveryChunkButTheFixedPageSelectorIsWrittenCompressed) {
  test::TempDir dir;
  Bytes file = BuildEveryChunk(dir);
  PackageScan scan = ScanPackage(file);
  ASSERT_TRUE(scan.archiveComplete);
  std::set<uint16_t> seen;
  for (const ChunkRecord& c : scan.chunks) {
    seen.insert(c.id);
    EXPECT_TRUE(c.fault.empty()) << ChunkName(c.id) << ": " << c.fault;
    if (c.id == 0x7F7F) {
      EXPECT_EQ(c.flags, 0) << "the archive has a framing of its own";
    } else if (c.id == 0x143B) {
      EXPECT_EQ(c.flags, 0) << "the engine reads the selector raw";
      EXPECT_EQ(c.length, 4u);
    } else {
      EXPECT_EQ(c.flags, 1) << ChunkName(c.id) << " at " << c.offset;
      EXPECT_EQ(c.method, 1) << ChunkName(c.id);
      ASSERT_TRUE(c.body) << ChunkName(c.id);
      EXPECT_EQ(c.body->size(), c.declaredLength) << ChunkName(c.id);
    }
  }
  EXPECT_EQ(seen, (std::set<uint16_t>{0x1435, 0x1436, 0x1437, 0x1438, 0x143A, 0x143B, 0x143D, 0x143E, 0x143F, 0x1440,
                                      0x1441, 0x1442, 0x1444, 0x1445, 0x7F7F}))
      << "the package holds every kind of chunk";
}

struct DamagedSet {
  const char* name;
  uint16_t id;
  const char* key;    // in the group's report
  const char* words;  // in the fault
  friend void PrintTo(const DamagedSet& c, std::ostream* os) { *os << c.name; }
};

const DamagedSet kDamagedSets[] = {
    {"ini", 0x1440, "ini", "INI entries"},
    {"registry", 0x1441, "registry", "registry entries"},
    {"file_edits", 0x1442, "file-edit", "file edits"},
    {"prepared_log", 0x1445, "prepared-log", "prepared log"},
};

class DamagedSets : public testing::TestWithParam<DamagedSet> {};

// Any one bit flipped in the stored body of the second group's set either changes
// nothing the set holds (the few bits that pad the stream's last byte) or makes the
// package damaged, with a fault that names the group and the set, and the set's
// records are then not listed.
TEST_P(DamagedSets, AreNamedByInspectWhateverBitIsFlipped) {
  const DamagedSet& c = GetParam();
  test::TempDir dir;
  const Bytes file = BuildEveryChunk(dir);
  PackageScan scan = ScanPackage(file);
  const ChunkRecord* chunk = nullptr;
  for (const ChunkRecord& r : scan.chunks)
    if (r.id == c.id && r.group == 1) chunk = &r;
  ASSERT_NE(chunk, nullptr);
  Inspection sound = InspectInstaller(file, "setup.exe");
  ASSERT_EQ(sound.faults, 0) << sound.report.ToText();
  const Node& soundGroup = sound.report.Find("groups")->items().at(1);
  EXPECT_EQ(soundGroup.Find(std::string(c.key) + "-check")->text(), "ok");
  const std::string soundSet = soundGroup.Find(c.key)->ToText();

  int found = 0, harmless = 0;
  for (uint32_t at = 0; at < chunk->length; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes damaged = file;
      damaged[chunk->offset + 8 + at] ^= uint8_t(1 << bit);
      Inspection r = InspectInstaller(damaged, "setup.exe");
      const std::string where = "body byte " + std::to_string(at) + " bit " + std::to_string(bit);
      const Node& group = r.report.Find("groups")->items().at(1);
      if (r.faults == 0) {
        // The stream decodes to the very same set.
        ASSERT_NE(group.Find(c.key), nullptr) << where;
        EXPECT_EQ(group.Find(c.key)->ToText(), soundSet) << where;
        ++harmless;
        continue;
      }
      const Node* check = group.Find(std::string(c.key) + "-check");
      ASSERT_NE(check, nullptr) << where << "\n" << group.ToText();
      EXPECT_NE(check->text(), "ok") << where;
      EXPECT_EQ(group.Find(c.key), nullptr) << where << ": a damaged set is not listed";
      bool named = false;
      for (const Node& fault : r.report.Find("faults")->items())
        named = named || fault.text().starts_with("group 1 " + std::string(c.words));
      EXPECT_TRUE(named) << where << "\n" << r.report.Find("faults")->ToText();
      ++found;
    }
  }
  EXPECT_LT(harmless, 8) << "only padding bits of one byte may change nothing";
  EXPECT_GT(found, 8 * 12) << "a compressed body has a header, a stream and its check";
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedSets, testing::ValuesIn(kDamagedSets), test::NameOfCase());

}  // namespace
}  // namespace ferry
