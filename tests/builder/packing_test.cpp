// Packing the archive: the same bytes for any number of threads, per-file choice of
// the method, files larger than the memory bound packed as streams, the progress
// line, and a build that fails leaving nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>

#include "builder/archive_packer.h"
#include "builder/build_progress.h"
#include "builder/compression.h"
#include "builder/errors.h"
#include "builder/inspect.h"
#include "builder/output_file.h"
#include "builder/package_writer.h"
#include "format/package.h"
#include "test_support.h"

namespace ferry {
namespace {

namespace fs = std::filesystem;

std::string Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// Lines of words, like sources and logs.
std::string Prose(size_t n, uint32_t seed) {
  static const char* const words[] = {"install", "the", "file", "folder", "setup", "wizard", "page", "value",
                                      "registry", "key", "of", "and", "a", "to", "shortcut", "log"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % 16];
    s += rng() % 9 == 0 ? "\n" : " ";
  }
  s.resize(n);
  return s;
}

// A payload with every kind of data the packer treats apart: text, noise, runs,
// copies, empty files.
void WritePayload(const test::TempDir& dir) {
  dir.Write("in/readme.txt", Prose(200000, 1));
  dir.Write("in/a/notes.txt", Prose(30000, 2));
  dir.Write("in/a/noise.pak", Noise(150000, 3));
  dir.Write("in/a/copy-of-noise.pak", Noise(150000, 3));
  dir.Write("in/b/zeros.dat", std::string(300000, '\0'));
  dir.Write("in/b/empty.txt", "");
  dir.Write("in/b/tiny.txt", "x");
  dir.Write("in/c/big.log", Prose(1500000, 4));
}

constexpr const char* kPayloadProject = R"(
product = "P"
uninstaller = false
[[files]]
source = "in"
)";

TEST(Packing, SameInstallerForAnyNumberOfThreads) {
  test::TempDir dir;
  WritePayload(dir);
  const Project p = test::ReadFromText(dir, kPayloadProject);
  const Bytes stub = test::FakeStub(2048);
  const Bytes one = BuildInstaller(p, stub, BuildOptions{1, false, nullptr});
  const Bytes four = BuildInstaller(p, stub, BuildOptions{4, false, nullptr});
  EXPECT_TRUE(one == four) << "1 thread: " << one.size() << " bytes, 4 threads: " << four.size();
  EXPECT_EQ(InspectInstaller(four, "setup.exe").faults, 0);
  // The fast build is deterministic too, and larger.
  const Bytes fastOne = BuildInstaller(p, stub, BuildOptions{1, true, nullptr});
  const Bytes fastFour = BuildInstaller(p, stub, BuildOptions{4, true, nullptr});
  EXPECT_TRUE(fastOne == fastFour);
  EXPECT_GT(fastOne.size(), one.size());
  EXPECT_EQ(InspectInstaller(fastOne, "setup.exe").faults, 0);
}

// PackArchive straight, with bounds small enough that the big files of the payload
// are packed as streams and the threads wait for memory.
struct StreamCase {
  const char* name;
  Packing packing;
};

class StreamedFiles : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamedFiles, PackAsStreamsAndDecodeToTheirFiles) {
  test::TempDir dir;
  WritePayload(dir);
  const std::vector<std::string> names = {"in/readme.txt", "in/a/noise.pak", "in/c/big.log", "in/a/copy-of-noise.pak",
                                          "in/b/empty.txt", "in/b/zeros.dat", "in/c/big.log"};
  std::vector<PackRequest> requests;
  for (const std::string& n : names) {
    PackRequest& r = requests.emplace_back();
    r.source = dir.path() / n;
    r.packing = GetParam().packing;
  }
  PackOptions options;
  options.memoryBudget = 256 << 10;
  options.wholeFileLimit = 100000;  // all but the tiny ones stream
  std::vector<Bytes> archives;
  for (unsigned jobs : {1u, 3u}) {
    options.jobs = jobs;
    MemorySink sink;
    const std::vector<PackResult> results = PackArchive(requests, options, sink);
    ASSERT_EQ(results.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      std::ifstream in(dir.path() / names[i], std::ios::binary);
      const Bytes want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const StoredData& d = results[i].data;
      EXPECT_EQ(d.fileSize, want.size());
      EXPECT_EQ(d.checksum, test::ReferenceChecksum(want));
      ASSERT_LE(uint64_t(d.offset) + d.storedSize, sink.bytes().size());
      const auto decoded =
          DecompressPiece(std::span(sink.bytes()).subspan(d.offset, d.storedSize), want.size());
      ASSERT_TRUE(decoded.has_value());
      EXPECT_TRUE(*decoded == want);
    }
    // Copies are stored once, streamed or not.
    EXPECT_EQ(results[6].data.offset, results[2].data.offset);
    EXPECT_EQ(results[3].data.offset, results[1].data.offset);
    archives.push_back(sink.bytes());
  }
  EXPECT_TRUE(archives[0] == archives[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedFiles,
                         testing::Values(StreamCase{"smallest", Packing::kSmallest}, StreamCase{"zlib", Packing::kZlib},
                                         StreamCase{"bzip2", Packing::kBzip2}, StreamCase{"fast", Packing::kFast},
                                         StreamCase{"stored", Packing::kStored}),
                         [](const auto& info) { return std::string(info.param.name); });

// The smallest method per file: stored blocks for noise, bzip2 or deflate for text,
// each smaller than the others' result.
TEST(Packing, SmallestChoosesStoredForNoiseAndAPackedMethodForText) {
  struct Case {
    const char* name;
    std::string data;
    bool stored;
  };
  const Case cases[] = {
      {"noise", Noise(100000, 9), true},
      {"noise across several stored blocks", Noise(200000, 10), true},
      {"prose", Prose(100000, 11), false},
      {"runs", std::string(50000, 'a') + std::string(50000, 'b'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size());
    const Bytes piece = PackPiece(data, Packing::kSmallest);
    const Bytes stored = PackPiece(data, Packing::kStored);
    ASSERT_EQ(stored[0], fmt::kMethodZlib);
    // Stored: zlib header, 5 bytes per block of at most 65535, the data, Adler-32.
    EXPECT_EQ(stored.size(), 1 + 2 + 5 * ((c.data.size() + 65534) / 65535) + c.data.size() + 4);
    if (c.stored) {
      EXPECT_TRUE(piece == stored);
    } else {
      EXPECT_LT(piece.size(), c.data.size() / 2);
    }
    for (Packing other : {Packing::kZlib, Packing::kBzip2, Packing::kStored, Packing::kFast})
      EXPECT_LE(piece.size(), PackPiece(data, other).size());
    for (const Bytes& p : {piece, stored}) {
      const auto decoded = DecompressPiece(p, c.data.size());
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.data);
    }
  }
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Record tables with small counters, like the tables of programs and databases.
std::string Records(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  uint32_t base = rng() & 0xFFFFFF;
  while (s.size() < n) {
    const uint32_t offset = base += 16;
    const uint8_t record[8] = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), uint8_t(offset >> 24),
                               uint8_t(rng() % 64), 0, uint8_t(rng() % 4), 0};
    s.append(reinterpret_cast<const char*>(record), 8);
  }
  s.resize(n);
  return s;
}

// Blocks of noise that come back with a few bytes changed, like the resources and
// code of programs: deflate's matches take them better than bzip2's sorting.
std::string PatchedCopies(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> recent;
  std::string s;
  while (s.size() < n) {
    std::string block;
    if (recent.size() < 8 || rng() % 8 == 0) {
      block = Noise(2048, rng());
    } else {
      block = recent[rng() % recent.size()];
      for (int i = 0; i < 16; ++i) block[rng() % block.size()] = char(rng());
    }
    recent.push_back(block);
    if (recent.size() > 8) recent.erase(recent.begin());
    s += block;
  }
  s.resize(n);
  return s;
}

// Every mode but the fast one stores data that does not compress, judged on a sample
// (the whole of small data, slices spread over large data), and every piece decodes
// to its data.
struct ModeCase {
  const char* name;
  std::string data;
  Packing packing;
  bool stored;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class EachMode : public testing::TestWithParam<ModeCase> {};

TEST_P(EachMode, StoresWhatDoesNotCompressAndDecodes) {
  const ModeCase& c = GetParam();
  const Bytes data = AsBytes(c.data);
  const Bytes piece = PackPiece(data, c.packing);
  const Bytes stored = PackPiece(data, Packing::kStored);
  if (c.stored) {
    EXPECT_TRUE(piece == stored) << piece.size() << " bytes, stored " << stored.size();
  } else {
    EXPECT_LT(piece.size(), data.size() * 3 / 4);
  }
  const auto decoded = DecompressPiece(piece, data.size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(*decoded == data);
}

// Noise larger than the sample and smaller; text after more noise than the sample
// holds is packed (the sample's end judges it too, not its start alone).
const ModeCase kModeCases[] = {
    {"smallest noise", Noise(300000, 21), Packing::kSmallest, true},
    {"smallest small noise", Noise(20000, 22), Packing::kSmallest, true},
    {"smallest text after noise", Noise(100000, 25) + Prose(600000, 26), Packing::kSmallest, false},
    {"zlib text after noise", Noise(100000, 25) + Prose(600000, 26), Packing::kZlib, false},
    {"bzip2 text after noise", Noise(100000, 25) + Prose(600000, 26), Packing::kBzip2, false},
    {"smallest records", Records(400000, 27), Packing::kSmallest, false},
    {"zlib noise", Noise(300000, 21), Packing::kZlib, true},
    {"zlib small noise", Noise(20000, 22), Packing::kZlib, true},
    {"zlib text", Prose(300000, 28), Packing::kZlib, false},
    {"bzip2 noise", Noise(300000, 21), Packing::kBzip2, true},
    {"bzip2 small noise", Noise(20000, 22), Packing::kBzip2, true},
    {"bzip2 text", Prose(300000, 28), Packing::kBzip2, false},
    {"bzip2 records", Records(400000, 27), Packing::kBzip2, false},
    {"fast text", Prose(300000, 28), Packing::kFast, false},
};

INSTANTIATE_TEST_SUITE_P(Table, EachMode, testing::ValuesIn(kModeCases), test::NameOfCase());

// "smallest" on data larger than its sample: the method that wins on the sample packs
// the whole, and it is the smaller of the two on the whole as well.
TEST(Packing, SmallestTakesTheMethodThatWinsOnTheSample) {
  struct Case {
    const char* name;
    std::string data;
    uint8_t method;
  };
  const Case cases[] = {
      {"prose: bzip2", Prose(1 << 20, 31), fmt::kMethodBzip2},
      {"patched copies: zlib", PatchedCopies(1 << 20, 32), fmt::kMethodZlib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = AsBytes(c.data);
    const Bytes piece = PackPiece(data, Packing::kSmallest);
    EXPECT_EQ(piece[0], c.method);
    EXPECT_LE(piece.size(), PackPiece(data, Packing::kZlib).size());
    EXPECT_LE(piece.size(), PackPiece(data, Packing::kBzip2).size());
    EXPECT_EQ(ChoosePackingBySample(data, Packing::kSmallest),
              c.method == fmt::kMethodBzip2 ? Packing::kBzip2 : Packing::kZlib);
  }
}

// A large file's stream method comes from its sample: named methods stay unless the
// sample does not compress; fast and stored stay whatever the data.
TEST(Packing, StreamedFilesChooseOnTheirSample) {
  const Bytes noise = AsBytes(Noise(1 << 20, 41));
  const Bytes prose = AsBytes(Prose(1 << 20, 42));
  for (Packing p : {Packing::kSmallest, Packing::kZlib, Packing::kBzip2, Packing::kStored})
    EXPECT_EQ(ChoosePackingBySample(noise, p), Packing::kStored) << int(p);
  EXPECT_EQ(ChoosePackingBySample(noise, Packing::kFast), Packing::kFast);
  for (Packing p : {Packing::kZlib, Packing::kBzip2, Packing::kFast, Packing::kStored})
    EXPECT_EQ(ChoosePackingBySample(prose, p), p) << int(p);
}

// bzip2 streams name their block size in the header's fourth byte ("BZh1".."BZh9"):
// the same for every stream, whatever its data's size, so the installer's decoder
// keeps one array from file to file; whole and streamed files alike.
TEST(Packing, EveryBzip2StreamHasTheSameBlockSize) {
  const std::string header = std::string("BZh") + char('0' + kBzip2BlockSize);
  for (size_t size : {size_t(1000), size_t(250000), size_t(3000000)}) {
    SCOPED_TRACE(size);
    const Bytes data = AsBytes(Prose(size, 51));
    const Bytes piece = PackPiece(data, Packing::kBzip2);
    ASSERT_EQ(piece[0], fmt::kMethodBzip2);
    EXPECT_EQ(std::string(piece.begin() + 1, piece.begin() + 5), header);
    Bytes streamed;
    auto packer = StreamPacker::Start(Packing::kBzip2, [&](std::span<const uint8_t> b) {
      streamed.insert(streamed.end(), b.begin(), b.end());
    });
    packer->Feed(data);
    packer->Finish();
    EXPECT_TRUE(streamed == piece);
  }
}

// A whole installer with the default choice: noise stored, text packed, and the
// installer sound (inspect decodes every entry and checks its checksum).
TEST(Packing, DefaultInstallerStoresNoiseAndPacksText) {
  test::TempDir dir;
  dir.Write("in/noise.pak", Noise(120000, 5));
  dir.Write("in/text.txt", Prose(120000, 6));
  const Project p = test::ReadFromText(dir, kPayloadProject);
  const Bytes installer = BuildInstaller(p, test::FakeStub(2048));
  const Inspection r = InspectInstaller(installer, "setup.exe");
  EXPECT_EQ(r.faults, 0) << r.report.ToText();
  // The installer holds the noise as it is (stored) and the text at less than half.
  EXPECT_LT(installer.size(), 2048 + 120000 + 60000 + 4096);
  const std::string text = Noise(120000, 5);
  const Bytes noise(text.begin(), text.end());
  EXPECT_NE(std::search(installer.begin(), installer.end(), noise.begin(), noise.begin() + 60000), installer.end())
      << "the noise is stored as it is";
}

// Peak memory of a child process that builds an installer of one file several times
// the memory bound, then the installer read back by inspect.
TEST(Packing, FileLargerThanTheMemoryBoundStreamsThroughAChild) {
  test::TempDir dir;
  const fs::path big = dir.path() / "in" / "huge.bin";
  fs::create_directories(big.parent_path());
  constexpr off_t kSize = 192 << 20;
  {
    // Sparse: holes read as zeros, with text at the start and the end.
    std::ofstream f(big, std::ios::binary);
    f << Prose(1 << 20, 7);
  }
  ASSERT_EQ(truncate(big.c_str(), kSize), 0);
  {
    std::fstream f(big, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(kSize - 4096);
    f << Prose(4096, 8);
  }
  dir.Write("ferry.toml", kPayloadProject);
  const fs::path out = dir.path() / "setup.exe";
  const Bytes stubBytes = test::FakeStub(4096);
  const fs::path stub = dir.Write("stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(FERRY_EXE, FERRY_EXE, "build", (dir.path() / "ferry.toml").c_str(), "-o", out.c_str(), "--stub",
          stub.c_str(), "--fast", "--jobs", "2", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak KiB";
  const Bytes installer = ReadFileBytes(out);
  EXPECT_LT(installer.size(), size_t(kSize / 8));
  const Inspection r = InspectInstaller(installer, "setup.exe");
  EXPECT_EQ(r.faults, 0) << r.report.ToText();
  // Nothing beside the installer: the temporary archive and output are gone.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".ferry-"), std::string::npos) << e.path();
}

TEST(Packing, FailedWriteLeavesNothingBehind) {
  test::TempDir dir;
  dir.Write("in/one.txt", Prose(5000, 1));
  dir.Write("in/two.txt", Prose(5000, 2));
  const Project p = test::ReadFromText(dir, kPayloadProject);
  fs::remove(dir.path() / "in" / "two.txt");  // gone after the project was read
  const fs::path out = dir.path() / "out" / "setup.exe";
  fs::create_directories(out.parent_path());
  EXPECT_THROW(WriteInstaller(p, test::FakeStub(2048), {}, out), UserError);
  EXPECT_TRUE(fs::is_empty(out.parent_path()));
}

TEST(Packing, TemporaryFileNeverOpensAnExistingName) {
  test::TempDir dir;
  const fs::path target = dir.path() / "setup.exe";
  TemporaryFile first(target, "output");
  TemporaryFile second(target, "output");
  EXPECT_NE(first.path(), second.path());
  first.Write(Bytes{1, 2, 3});
  first.Commit(false);
  EXPECT_EQ(ReadFileBytes(target), (Bytes{1, 2, 3}));
  const fs::path secondPath = second.path();
  second.Remove();
  EXPECT_FALSE(fs::exists(secondPath));
}

TEST(Progress, ShownOnlyOnATerminalAndWhenNotQuiet) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_FALSE(BuildProgress::WantedOn(pipeFds[1], false)) << "a pipe";
  close(pipeFds[0]);
  close(pipeFds[1]);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  EXPECT_TRUE(BuildProgress::WantedOn(terminal, false)) << "a terminal";
  EXPECT_FALSE(BuildProgress::WantedOn(terminal, true)) << "a terminal, --quiet";
  close(terminal);
  close(master);

  // Disabled progress writes nothing; enabled progress ends with its line cleared.
  for (bool enabled : {false, true}) {
    std::FILE* out = std::tmpfile();
    BuildProgress progress(out, enabled);
    progress.Start(2, 300);
    progress.Advance(100);
    progress.Advance(200);
    progress.Finish();
    const long written = std::ftell(out);
    std::fclose(out);
    if (enabled)
      EXPECT_GT(written, 0);
    else
      EXPECT_EQ(written, 0);
  }
  EXPECT_EQ(BuildProgress::Line(120, 2000, 12500000, 188800000, 2.0),
            "packing 120/2000 files, 12.5/188.8 MB, 6.2 MB/s, 28 s left");
  EXPECT_EQ(BuildProgress::Line(0, 10, 0, 5000000, 0.1), "packing 0/10 files, 0.0/5.0 MB");
}

}  // namespace
}  // namespace ferry
