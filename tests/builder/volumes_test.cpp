// Installers spread over volumes: the volume size as people write it, the split of a
// finished installer (files cut in the middle of their streams, read back through the
// engine's own archive reader), and `ferry build --volume-size`, `ferry inspect` and
// `ferry extract` on spanned installers with sound, missing, empty and short volumes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/engine_state.h"
#include "base/platform_host.h"
#include "builder/errors.h"
#include "builder/package_reader.h"
#include "builder/package_view.h"
#include "builder/project_reader.h"
#include "builder/volumes.h"
#include "format/bytes.h"
#include "install/archive.h"
#include "package/package_reader.h"
#include "package/stream_reader.h"
#include "test_support.h"

namespace ferry {
namespace {

namespace fs = std::filesystem;

struct SizeCase {
  const char* name;
  const char* text;
  uint64_t bytes;       // 0: refused
  const char* message;  // part of the refusal
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

constexpr SizeCase kSizes[] = {
    {"megabytes", "650M", 650ull << 20, nullptr},
    {"gigabytes", "1G", 1ull << 30, nullptr},
    {"kilobytes", "100K", 100ull << 10, nullptr},
    {"plain bytes", "1474560", 1474560, nullptr},
    {"lower case with B", "650mb", 650ull << 20, nullptr},
    {"binary unit", "2MiB", 2ull << 20, nullptr},
    {"fraction", "1.5G", 3ull << 29, nullptr},
    {"four gigabytes", "4G", 4ull << 30, nullptr},
    {"empty", "", 0, "is not a size"},
    {"words", "big", 0, "is not a size"},
    {"negative", "-5M", 0, "is not a size"},
    {"leading blank", " 5M", 0, "is not a size"},
    {"unknown unit", "5T", 0, "unknown unit \"T\""},
    {"unit with junk", "5Mx", 0, "unknown unit"},
    {"zero", "0", 0, "too small"},
    {"below the smallest", "4095", 0, "too small"},
    {"beyond four gigabytes", "5G", 0, "larger than a volume can be"},
};

class VolumeSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(VolumeSizes, ReadOrRefused) {
  const SizeCase& c = GetParam();
  std::string why;
  std::optional<uint64_t> size = ParseVolumeSize(c.text, &why);
  if (c.bytes) {
    ASSERT_TRUE(size.has_value()) << why;
    EXPECT_EQ(*size, c.bytes);
  } else {
    EXPECT_FALSE(size.has_value());
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
  }
}
INSTANTIATE_TEST_SUITE_P(Table, VolumeSizes, testing::ValuesIn(kSizes), test::NameOfCase());

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1103515245 + 12345;
    x = uint8_t(seed >> 16);  // incompressible: the streams are as long as the files
  }
  return b;
}

// Files of a spanned project: two long ones, a short one and two empty ones (which
// share one stored byte, so the second reads back into an earlier volume).
const std::vector<std::pair<std::string, Bytes>>& Payload() {
  static const std::vector<std::pair<std::string, Bytes>> files = {
      {"a.bin", Noise(30000, 1)}, {"empty1.txt", {}}, {"b.bin", Noise(50000, 2)},
      {"c.txt", Bytes(300, 'c')},  {"empty2.txt", {}},
  };
  return files;
}

fs::path WriteProject(const test::TempDir& dir, const std::string& extra = "") {
  std::string toml = "product = \"Spanned\"\nuninstaller = false\n" + extra;
  for (const auto& [name, bytes] : Payload()) {
    dir.Write("payload/" + name, std::string(bytes.begin(), bytes.end()));
    toml += "[[files]]\nsource = \"payload/" + name + "\"\n";
  }
  return dir.Write("spanned.toml", toml);
}

// The engine's archive reader over the installer and its volumes held in memory
// under Windows names: every entry of the first group, decoded in list order.
std::vector<Bytes> ReadThroughEngine(const Bytes& installer, const std::vector<Bytes>& volumes) {
  ResetEngineState();
  HostResetUi();
  EXPECT_EQ(AllocateRunBuffers(), 1);
  std::strcpy(gEngine.run.modulePath, "C:\\cd\\setup.exe");
  std::vector<std::string> names = {"C:\\cd\\setup.exe"};
  HostRegisterMemoryFile(names[0].c_str(), installer.data(), installer.size());
  for (size_t k = 0; k < volumes.size(); ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "C:\\cd\\setup.D%02zu", k + 1);
    names.push_back(name);
    HostRegisterMemoryFile(name, volumes[k].data(), volumes[k].size());
  }
  std::vector<Bytes> out;
  if (LoadPackage() == 1 && OpenArchive() == 0) {
    const PackageView view = ViewPackage(installer);
    for (const ChunkRecord* c : view.groups.at(0).parts) {
      if (c->id != fmt::kChunkFileList) continue;
      for (const FileEntry& e : ReadFileEntries(*c->body)) {
        Bytes data(e.fileSize);
        uint32_t produced = 0;
        int result = SeekArchive(e.dataOffset);
        if (result == 0)
          result = DecompressToMemory(data.data(), &gEngine.package.archiveFile, e.fileSize, e.storedSize, &produced);
        EXPECT_EQ(result, 0) << "entry " << e.index << ", status " << gEngine.run.installStatus;
        out.push_back(data);
      }
    }
  }
  CloseArchive();
  FreePackage();
  ReleaseRunBuffers();
  for (const std::string& n : names) HostRegisterMemoryFile(n.c_str(), nullptr, 0);
  return out;
}

// The installer's bytes before its archive: the engine stub and the package's chunks.
uint64_t HeadSize(const test::TempDir& dir) {
  Project p = ReadProject(WriteProject(dir), "spanned.toml");
  return ScanPackage(BuildInstaller(p, test::FakeStub(4096))).archiveData;
}

struct SplitCase {
  const char* name;
  uint64_t room;        // archive bytes setup.exe has room for: the size is the head plus this
  size_t minVolumes;    // continuation volumes at least
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

constexpr SplitCase kSplits[] = {
    {"everything fits", 1u << 20, 0},
    {"cut inside the long files", 5000, 2},
    {"volumes smaller than a file", 100, 4},
};

class Splitting : public testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, VolumesHoldTheArchiveInOrderAndReadBackWhole) {
  const SplitCase& c = GetParam();
  test::TempDir dir;
  Project p = ReadProject(WriteProject(dir), "spanned.toml");
  Bytes whole = BuildInstaller(p, test::FakeStub(4096));
  const PackageScan before = ScanPackage(whole);
  Bytes installer = whole;
  const uint64_t size = before.archiveData + c.room;
  std::vector<Bytes> volumes = SplitIntoVolumes(installer, size);
  ASSERT_GE(volumes.size(), c.minVolumes);
  if (c.minVolumes == 0) {
    EXPECT_TRUE(volumes.empty());
    EXPECT_EQ(installer, whole);
  } else {
    // Every file but the last is filled to the size.
    EXPECT_EQ(installer.size(), size);
    for (size_t k = 0; k + 1 < volumes.size(); ++k) EXPECT_EQ(volumes[k].size(), size) << k;
  }

  // No file exceeds the size; the parts put together are the archive; each part
  // is announced by its volume and the installer's chunk announces its own.
  EXPECT_LE(installer.size(), size);
  const PackageScan after = ScanPackage(installer);
  ASSERT_TRUE(after.archiveComplete);
  EXPECT_EQ(after.archiveData + after.archiveSize, installer.size());
  EXPECT_EQ(fmt::LoadU32(installer.data() + after.archiveSizeField - 4), after.archiveSize);  // header length
  Bytes joined(installer.begin() + ptrdiff_t(after.archiveData), installer.end());
  for (const Bytes& v : volumes) {
    EXPECT_LE(v.size(), size);
    ASSERT_GE(v.size(), 5u);
    EXPECT_EQ(fmt::LoadU32(v.data()), v.size() - 4);
    joined.insert(joined.end(), v.begin() + 4, v.end());
  }
  EXPECT_EQ(joined, Bytes(whole.begin() + ptrdiff_t(before.archiveData), whole.end()));
  // Everything before the archive is untouched but the two length fields.
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + ptrdiff_t(before.archiveSizeField) - 8, installer.begin()));

  // The engine's reader gets every file back, across the volume borders.
  std::vector<Bytes> read = ReadThroughEngine(installer, volumes);
  ASSERT_EQ(read.size(), Payload().size());
  for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], Payload()[i].second) << Payload()[i].first;
}
INSTANTIATE_TEST_SUITE_P(Table, Splitting, testing::ValuesIn(kSplits), test::NameOfCase());

TEST(Splitting, AVolumeTooSmallForTheInstallersHeadIsRefused) {
  test::TempDir dir;
  Project p = ReadProject(WriteProject(dir), "spanned.toml");
  Bytes installer = BuildInstaller(p, test::FakeStub(4096));
  try {
    SplitIntoVolumes(installer, ScanPackage(installer).archiveData);
    FAIL() << "split";
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("leaves no room for files in setup.exe"), std::string::npos) << e.what();
  }
}

// ---- the ferry program ----


Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SpannedCommands : public testing::Test {
 protected:
  test::TempDir dir;
  fs::path setup;
  fs::path stub;
  uint64_t size = 0;  // a volume size that leaves setup.exe room for 5000 archive bytes
  std::string sizeText;

  void SetUp() override {
    size = HeadSize(dir) + 5000;
    sizeText = std::to_string(size);
    Bytes s = test::FakeStub(4096);
    stub = dir.Write("stub.exe", std::string(s.begin(), s.end()));
    setup = dir.path() / "out" / "setup.exe";
    fs::create_directories(setup.parent_path());
  }
  test::FerryOutcome Build(const std::string& extraArgs, const std::string& projectExtra = "") {
    return test::RunFerry("build " + test::Quoted(WriteProject(dir, projectExtra)) + " -o " + test::Quoted(setup) + " --stub " + test::Quoted(stub) + " " +
                     extraArgs,
                 dir);
  }
};

TEST_F(SpannedCommands, BuildInspectAndExtractASpannedInstaller) {
  test::FerryOutcome b = Build("--volume-size " + sizeText);
  ASSERT_EQ(b.code, 0) << b.err;
  int count = 0;
  while (fs::exists(VolumePath(setup, count + 1))) ++count;
  ASSERT_GE(count, 2);
  const std::string last = VolumePath(setup, count).filename().string();
  EXPECT_NE(b.out.find(std::to_string(count) + " volumes (setup.D01 to " + last + ")"), std::string::npos) << b.out;
  for (int k = 1; k <= count; ++k) EXPECT_LE(fs::file_size(VolumePath(setup, k)), size) << k;
  EXPECT_EQ(fs::file_size(setup), size);

  test::FerryOutcome i = test::RunFerry("inspect " + test::Quoted(setup), dir);
  EXPECT_EQ(i.code, 0) << i.out;
  EXPECT_NE(i.out.find("file: \"" + last + "\""), std::string::npos) << i.out;
  EXPECT_EQ(i.out.find("data lies outside"), std::string::npos) << i.out;
  EXPECT_NE(i.out.find("faults: []"), std::string::npos) << i.out;

  test::FerryOutcome x = test::RunFerry("extract " + test::Quoted(setup) + " -o " + test::Quoted(dir.path() / "x"), dir);
  ASSERT_EQ(x.code, 0) << x.err;
  for (const auto& [name, bytes] : Payload()) EXPECT_EQ(ReadAll(dir.path() / "x" / name), bytes) << name;
}

TEST_F(SpannedCommands, TheProjectKeySplitsAndTheSwitchOverridesIt) {
  ASSERT_EQ(Build("", "volume-size = \"" + sizeText + "\"\n").code, 0);
  EXPECT_TRUE(fs::exists(VolumePath(setup, 2)));
  EXPECT_EQ(fs::file_size(setup), size);
  ASSERT_EQ(Build("--volume-size 1M", "volume-size = " + sizeText + "\n").code, 0);
  EXPECT_GT(fs::file_size(setup), size);  // one file again
}

// A damaged volume set (the last volume, so that a.bin lies before the damage):
// inspect names the volume, says what it expected and found, and fails; extract
// writes the files before the damage and fails too.
TEST_F(SpannedCommands, MissingEmptyAndShortVolumesAreReported) {
  ASSERT_EQ(Build("--volume-size " + sizeText).code, 0);
  int count = 0;
  while (fs::exists(VolumePath(setup, count + 1))) ++count;
  ASSERT_GE(count, 3);
  const fs::path last = VolumePath(setup, count);
  const std::string name = last.filename().string();
  const Bytes sound = ReadAll(last);
  const uint32_t declared = fmt::LoadU32(sound.data());
  ASSERT_GT(declared, 6u);
  struct Case {
    const char* name;
    int keep;  // bytes of the volume kept; -1: removed
    std::string message;
  } cases[] = {
      {"missing", -1, name + " is missing: the archive goes on at offset"},
      {"empty", 0, name + " is empty: expected at least its 4-byte length, found 0 bytes"},
      {"length cut", 2, name + " is empty: expected at least its 4-byte length, found 2 bytes"},
      {"short", 10, name + " is short: it announces " + std::to_string(declared) + " bytes of archive, but holds 6 "
                    "bytes (expected a file of " + std::to_string(declared + 4) + " bytes, found 10 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(last);
    if (c.keep >= 0) {
      std::ofstream out(last, std::ios::binary);
      out.write(reinterpret_cast<const char*>(sound.data()), c.keep);
    }
    test::FerryOutcome i = test::RunFerry("inspect " + test::Quoted(setup), dir);
    EXPECT_EQ(i.code, 2);
    EXPECT_NE(i.out.find(c.message), std::string::npos) << i.out;
    const fs::path into = dir.path() / (std::string("x-") + c.name);
    test::FerryOutcome x = test::RunFerry("extract " + test::Quoted(setup) + " -o " + test::Quoted(into), dir);
    EXPECT_EQ(x.code, 2);
    EXPECT_NE(x.err.find(c.message), std::string::npos) << x.err;
    EXPECT_EQ(ReadAll(into / "a.bin"), Payload()[0].second);
  }
}

TEST_F(SpannedCommands, BadVolumeSizesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* args;
    const char* project;
    const char* message;
  } cases[] = {
      {"--volume-size 12Q", "", "ferry: --volume-size: the volume size \"12Q\" has an unknown unit \"Q\""},
      {"--volume-size 0", "", "ferry: --volume-size: the volume size \"0\" is too small"},
      {"--volume-size 4K", "", "leaves no room for files in setup.exe"},
      {"", "volume-size = \"lots\"\n", "spanned.toml:3: \"volume-size\": the volume size \"lots\" is not a size"},
      {"", "volume-size = true\n", "\"volume-size\" is a size such as \"650M\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + std::string(c.project));
    test::FerryOutcome b = Build(c.args, c.project);
    EXPECT_EQ(b.code, 1);
    EXPECT_NE(b.err.find(c.message), std::string::npos) << b.err;
    EXPECT_FALSE(fs::exists(setup));
    EXPECT_FALSE(fs::exists(VolumePath(setup, 1)));
  }
}

}  // namespace
}  // namespace ferry
