// The copy phase's patch entries in-process under Wine: a second group's entry
// rebuilt from the first group's file with blocks written from the layout tables,
// and every way a patch or its base can fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/engine_state.h"
#include "copy_steps.h"
#include "install/external_data.h"
#include "install/extract.h"
#include "install/install_sequence.h"
#include "package/messages.h"
#include "package/package_reader.h"
#include "package_image.h"
#include "win_test_util.h"

namespace {

using image::Bytes;

// The base file: 300 bytes that differ from their neighbours.
Bytes BaseFile() {
  Bytes b(300);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + i / 13);
  return b;
}

// Commands: copy 100 bytes; three literals, then 10 bytes from 3 further on; a run of
// five literals; 50 bytes from 123 further on (a 15-bit displacement).
const Bytes kCommands = {0x63, 0x80, 0xE8, 0x83, 0x84, 0x31, 0x00, 0x5B};
const std::string kLiterals = "abcVWXYZ!";
Bytes Target() {
  const Bytes base = BaseFile();
  Bytes t(base.begin(), base.begin() + 100);
  t.insert(t.end(), {'a', 'b', 'c'});
  t.insert(t.end(), base.begin() + 103, base.begin() + 113);
  t.insert(t.end(), {'V', 'W', 'X', 'Y', 'Z'});
  // 0x31: copy 50; 0x00 0x5B: v = 91, d = 91 + 32 = 123 from 113: 236.
  t.insert(t.end(), base.begin() + 236, base.begin() + 286);
  return t;
}

// A patch entry's stored data: a command block (packed with zlib, u16 lengths) and a
// raw literal block with a u32 length.
Bytes Blocks(const Bytes& commands, const std::string& literals) {
  Bytes out;
  const Bytes packed = image::Zlib(commands);
  out.push_back(0x01);
  image::Put16(out, uint32_t(commands.size()));
  image::Put16(out, uint32_t(1 + packed.size()));
  out.push_back(1);
  image::Append(out, packed);
  out.push_back(0x02);
  image::Put32(out, uint32_t(literals.size()));
  out.insert(out.end(), literals.begin(), literals.end());
  return out;
}

struct Shape {
  Bytes blocks = Blocks(kCommands, kLiterals);
  int storedCut = 0;          // bytes taken off the patch entry's stored size
  uint32_t baseIndex = 0;
  bool baseBesideSetup = false;
  uint32_t checksumFlip = 0;  // xor on the patch entry's checksum
  // Data files in this folder (a local-file location) instead of the archive: the
  // base's stored data as 7000.bin, the patch's blocks as 8000.bin.
  std::string dataFolder;
  bool externalBase = false;
  bool externalPatch = false;
};

// Group 0: the base entry "base.bin"; group 1: "app.bin", a patch of it.
Bytes TwoGroups(const Shape& s) {
  Bytes archive;
  image::Entry base;
  image::StoreFile(archive, base, BaseFile());
  base.strings[0] = "base.bin";
  if (s.baseBesideSetup) base.flags |= 0x20;
  if (s.externalBase) {
    wintest::WriteBytes(s.dataFolder + "7000.bin", archive);
    archive.clear();
    base.flags |= 0x200000;
    base.dataOffset = 7000;
  }
  image::Entry patch;
  patch.kindBits = 0x1;
  patch.dataOffset = uint32_t(archive.size());
  patch.storedSize = uint32_t(s.blocks.size() - s.storedCut);
  const Bytes target = Target();
  patch.fileSize = uint32_t(target.size());
  patch.checksum = image::Checksum(target) ^ s.checksumFlip;
  patch.baseGroup = 0;
  patch.baseIndex = s.baseIndex;
  patch.strings[0] = "app.bin";
  if (s.externalPatch) {
    wintest::WriteBytes(s.dataFolder + "8000.bin", Bytes(s.blocks.begin(), s.blocks.end() - s.storedCut));
    patch.flags |= 0x200000;
    patch.dataOffset = 8000;
  } else {
    image::Append(archive, s.blocks);
  }
  image::Group g;
  g.tables = {{7, {"Patch test"}}};
  Bytes record = image::SetupRecord(0x4000);
  if (!s.dataFolder.empty()) {
    image::Set32(record, 0x70, uint32_t(record.size()));
    image::PutString(record, "file://" + s.dataFolder);
  }
  return image::Package({image::PackedChunk(0x1435, record),
                         image::PackedChunk(0x143E, image::GroupHeader(g)),
                         image::PackedChunk(0x143A, image::FileListOf({base})),
                         image::PackedChunk(0x143E, image::GroupHeader(g)),
                         image::PackedChunk(0x143A, image::FileListOf({patch})), image::ArchiveChunk(archive)});
}

Shape With(Bytes blocks, int storedCut = 0, uint32_t baseIndex = 0) {
  Shape s;
  s.blocks = std::move(blocks);
  s.storedCut = storedCut;
  s.baseIndex = baseIndex;
  return s;
}

class PatchInstall : public testing::Test {
 protected:
  std::string dir, target;
  void SetUp() override {
    ASSERT_TRUE(copysteps::StartSilentRun());
    dir = wintest::TempFolder();
    target = dir + "target\\";
  }
  void TearDown() override {
    RemoveFetchFolder();
    FreePackage();
    ReleaseRunBuffers();
  }
  // Loads the package, selects the second group and copies its files.
  int InstallSecondGroup(const Shape& s) {
    EXPECT_TRUE(copysteps::LoadInstaller(dir, TwoGroups(s), target));
    SelectInstallGroup(1);
    std::strcpy(gEngine.run.currentInstallDir, target.c_str());
    const int calls = copysteps::CopyAll();
    PostInstall(0);
    return calls;
  }
  bool NothingLeft(const char* name) {
    return GetFileAttributesA((target + name).c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetFileAttributesA((target + "app.$$A").c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetFileAttributesA((target + "app.$AA").c_str()) == INVALID_FILE_ATTRIBUTES;
  }
};

TEST_F(PatchInstall, BaseAndBlocksMayComeFromDataFiles) {
  struct Case {
    const char* what;
    bool base, patch;
  } cases[] = {{"an external base", true, false}, {"external blocks", false, true}, {"both", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Shape s;
    s.dataFolder = dir + "data\\";
    ASSERT_TRUE(CreateDirectoryA(s.dataFolder.c_str(), nullptr));
    s.externalBase = c.base;
    s.externalPatch = c.patch;
    EXPECT_EQ(InstallSecondGroup(s), c.base + c.patch + 1) << "one prefetch step per data file, then the entry";
    EXPECT_EQ(gEngine.run.installStatus, 0) << gEngine.run.errorSubject;
    EXPECT_EQ(wintest::ReadBytes(target + "app.bin"), Target());
  }
}

TEST_F(PatchInstall, RebuildsTheFileFromTheOtherGroupsBase) {
  EXPECT_EQ(InstallSecondGroup(Shape{}), 1);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  EXPECT_EQ(wintest::ReadBytes(target + "app.bin"), Target());
  EXPECT_EQ(copysteps::EntryState(0), 25);
  EXPECT_EQ(GetFileAttributesA((target + "app.$$A").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA((target + "app.$AA").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA((target + "base.bin").c_str()), INVALID_FILE_ATTRIBUTES) << "only the patch's group";
}

TEST_F(PatchInstall, ABaseBesideTheSetupProgramIsReadFromThere) {
  ASSERT_TRUE(wintest::WriteBytes(dir + "base.bin", BaseFile()));
  Shape s;
  s.baseBesideSetup = true;
  EXPECT_EQ(InstallSecondGroup(s), 1);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  EXPECT_EQ(wintest::ReadBytes(target + "app.bin"), Target());
}

TEST_F(PatchInstall, AMismatchedChecksumIsAcceptedWithTheRSwitch) {
  Shape s;
  s.checksumFlip = 1;
  gEngine.run.acceptDamagedData = true;
  EXPECT_EQ(InstallSecondGroup(s), 1);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  EXPECT_EQ(wintest::ReadBytes(target + "app.bin"), Target());
}

TEST_F(PatchInstall, AResultLongerThanTheEntryStopsAtItsSizeAndStaysOnlyWithTheRSwitch) {
  // Two copies of 100 bytes for an entry of 168: the output ends at 168 bytes, and
  // the mismatch is the user's question (/R: yes).
  gEngine.run.acceptDamagedData = true;
  EXPECT_EQ(InstallSecondGroup(With(Blocks({0x63, 0x80, 0x63, 0x80}, ""))), 1);
  EXPECT_EQ(gEngine.run.installStatus, 0);
  const Bytes base = BaseFile();
  EXPECT_EQ(wintest::ReadBytes(target + "app.bin"), Bytes(base.begin(), base.begin() + 168));
}

struct Failure {
  const char* name;
  Shape shape;
  int status;
  const char* subject;  // "package", "destination" or "entry"
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class PatchInstallFailures : public PatchInstall, public testing::WithParamInterface<Failure> {};

TEST_P(PatchInstallFailures, StopWithTheirStatusAndLeaveNothing) {
  const Failure& f = GetParam();
  EXPECT_EQ(InstallSecondGroup(f.shape), 0);
  EXPECT_EQ(gEngine.run.installStatus, f.status);
  const std::string subject = gEngine.run.errorSubject;
  const std::string want = std::string(f.subject) == "package"       ? std::string(gEngine.run.modulePath)
                           : std::string(f.subject) == "destination" ? target + "app.bin"
                                                                     : "app.bin";
  EXPECT_EQ(subject, want);
  EXPECT_TRUE(NothingLeft("app.bin")) << "no file and no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatchInstallFailures,
    testing::Values(
        Failure{"NoSuchBase", With(Blocks(kCommands, kLiterals), 0, 7), 31, "entry"},
        Failure{"BlocksPastTheStoredSize", With(Blocks(kCommands, kLiterals), 1), 18, "package"},
        Failure{"CommandBlockEndsInsideACommand", With(Blocks({0x63}, kLiterals)), 18, "package"},
        Failure{"LiteralsRunOut", With(Blocks(kCommands, "abc")), 18, "package"},
        Failure{"LiteralBlockEmpty", With(Blocks({0x80}, "")), 18, "package"},
        Failure{"CopyBeforeTheBase", With(Blocks({0x01, 0xA0}, "")), 18, "destination"},
        Failure{"CopyPastTheBase", With(Blocks({0x00, 0xFF, 0x00, 0x80}, "")), 18, "destination"},
        Failure{"PackedBlockUnpacksShort", [] {
                  Bytes b = Blocks(kCommands, kLiterals);
                  b[1] = uint8_t(kCommands.size() + 1);  // the command block claims one byte more
                  return With(b);
                }(), 31, "package"}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
