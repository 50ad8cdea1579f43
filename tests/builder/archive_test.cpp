// The whole installer: where the marker lands, the file archive (shared data for
// identical and empty files, streams that decode back to the files) and
// reproducible output. Entries are read here with literal record offsets and the
// compression libraries themselves, not with the builder's own decoders.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>

#include "builder/package_reader.h"
#include "builder/package_writer.h"
#include "builder/project_reader.h"
#include "test_support.h"

namespace ferry {
namespace {

// Little-endian reads of the package's fixed-width fields: U16 takes two bytes and U32 takes four.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// One file-list record as the tests see it: its stored name and the five 32-bit fields at record
// offsets 6, 10, 18, 22 and 26.
struct Entry {
  std::string name;
  uint32_t dataOffset, storedSize, fileSize, checksum, flags;
};

// A built installer, its scan, the file entries of group 0 and a view of the archive bytes that
// each dataOffset indexes into.
struct Built {
  Bytes file;
  PackageScan scan;
  std::vector<Entry> entries;  // of group 0
  std::span<const uint8_t> archive;
};

// Builds with a fake stub of stubSize bytes, scans the result and parses every group-0 file list
// that has a body. The EXPECTs are non-fatal, so a failed scan does not stop the function from
// returning.
Built Build(const Project& p, size_t stubSize = 3000) {
  Built b;
  b.file = BuildInstaller(p, test::FakeStub(stubSize));
  b.scan = ScanPackage(b.file);
  EXPECT_TRUE(b.scan.found);
  EXPECT_TRUE(b.scan.archiveComplete);
  b.archive = std::span<const uint8_t>(b.file).subspan(b.scan.archiveData, b.scan.archiveSize);
  for (const ChunkRecord& c : b.scan.chunks) {
    // Only group 0 is read, so a project with several groups yields only its first group's
    // entries.
    if (c.id != 0x143A || c.group != 0 || !c.body) continue;
    const Bytes& list = *c.body;
    // The list opens with a 32-bit record count, so the first record starts at byte 4.
    size_t at = 4;
    for (uint32_t i = 0; i < U32(list.data()); ++i) {
      const uint8_t* r = list.data() + at;
      // The name follows 44 bytes of fixed fields, plus 20 when flag bit 2 or 4 is set, plus 24
      // when bit 8 is set. Flags 8 put the name at 68, flags 6 at 64 and flags 14 at 88.
      size_t strings = 44 + ((U32(r + 26) & 6) ? 20 : 0) + ((U32(r + 26) & 8) ? 24 : 0);
      b.entries.push_back({reinterpret_cast<const char*>(r + strings), U32(r + 6), U32(r + 10), U32(r + 18),
                           U32(r + 22), U32(r + 26)});
      // Each record begins with its own 16-bit length, which steps to the next record whatever
      // optional fields it carries.
      at += U16(r);
    }
  }
  return b;
}

// Decodes one archive piece with the compression libraries directly. A first byte of 1 means a
// zlib stream follows; any other first byte must be 2, a bzip2 stream. Size is the expected length
// and serves as the bound; n comes back as the decoded length.
Bytes Decode(std::span<const uint8_t> piece, size_t size) {
  // The byte beyond size keeps the buffer non-empty for empty files. It also lets a piece that
  // decodes to one byte too many fit, so it fails the later comparison; anything longer fails the
  // status check.
  Bytes out(size + 1);
  if (piece[0] == 1) {
    uLongf n = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &n, piece.data() + 1, uLong(piece.size() - 1)), Z_OK);
    out.resize(n);
  } else {
    EXPECT_EQ(piece[0], 2);
    unsigned n = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                                         const_cast<char*>(reinterpret_cast<const char*>(piece.data() + 1)),
                                         unsigned(piece.size() - 1), 0, 0),
              BZ_OK);
    out.resize(n);
  }
  return out;
}

// A linear congruential generator: the seed wraps modulo 2^32 and each char keeps bits 16 to 23.
// The same n and seed always give the same text, which the reproducibility test needs.
std::string Pseudorandom(size_t n, uint32_t seed) {
  std::string s(n, 0);
  for (char& c : s) {
    seed = seed * 1103515245 + 12345;
    c = char(seed >> 16);
  }
  return s;
}

TEST(Installer, StubIsPaddedSoTheMarkerStartsAt1020) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  Project p = test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\n[[files]]\nsource = \"a.txt\"\n");
  Bytes file = BuildInstaller(p, test::FakeStub(100));
  ASSERT_GT(file.size(), 1026u);
  EXPECT_EQ(file[0], 'M');
  // A 100-byte stub is padded with zeros up to byte 1020, where the 6-byte marker starts, so the
  // first chunk id sits at 1026.
  for (size_t i = 100; i < 1020; ++i) ASSERT_EQ(file[i], 0) << i;
  EXPECT_EQ(Bytes(file.begin() + 1020, file.begin() + 1026), test::Hex("77 77 67 54 29 48"));
  EXPECT_EQ(U16(&file[1026]), 0x1435);  // the setup record comes first
  // A larger stub is kept as it is and the marker follows it.
  Bytes big = BuildInstaller(p, test::FakeStub(5000));
  EXPECT_EQ(Bytes(big.begin() + 5000, big.begin() + 5006), test::Hex("77 77 67 54 29 48"));
}

TEST(Installer, ArchiveChunkClosesTheFile) {
  test::TempDir dir;
  dir.Write("a.txt", "some text");
  Project p = test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\n[[files]]\nsource = \"a.txt\"\n");
  Built b = Build(p);
  const ChunkRecord& last = b.scan.chunks.back();
  EXPECT_EQ(last.id, 0x7F7F);
  EXPECT_EQ(last.flags, 0);
  EXPECT_EQ(last.length, b.scan.archiveSize);  // header length = archive size
  // Nothing follows the archive: the file ends at the chunk's offset plus 8 header bytes, 4 more
  // bytes and exactly archiveSize bytes of data.
  EXPECT_EQ(b.file.size(), last.offset + 8 + 4 + b.scan.archiveSize);
}

TEST(Archive, IdenticalFilesShareDataAndEmptyFilesShareOneMethodByte) {
  test::TempDir dir;
  dir.Write("p/a.txt", "the same words");
  dir.Write("p/b.txt", "the same words");
  dir.Write("p/c.txt", "other words");
  dir.Write("p/empty1.txt", "");
  dir.Write("p/sub/empty2.txt", "");
  Project p = test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\n[[files]]\nsource = \"p\"\n");
  Built b = Build(p);
  ASSERT_EQ(b.entries.size(), 5u);
  std::map<std::string, Entry> by;
  for (const Entry& e : b.entries) by[e.name] = e;
  // Files in subfolders are named relative to the source folder, with a backslash.
  ASSERT_TRUE(by.count("sub\\empty2.txt"));
  EXPECT_EQ(by["a.txt"].dataOffset, by["b.txt"].dataOffset);
  EXPECT_EQ(by["a.txt"].storedSize, by["b.txt"].storedSize);
  EXPECT_NE(by["a.txt"].dataOffset, by["c.txt"].dataOffset);
  for (const char* name : {"empty1.txt", "sub\\empty2.txt"}) {
    EXPECT_EQ(by[name].storedSize, 1u) << name;
    EXPECT_EQ(by[name].fileSize, 0u) << name;
    EXPECT_EQ(by[name].checksum, 0u) << name;
    // An empty file is stored as the lone method byte 1 with no stream after it, so its storedSize
    // is 1 and its checksum 0.
    EXPECT_EQ(b.archive[by[name].dataOffset], 1) << name;  // the zlib method byte
  }
  // Both empty files point at the same byte, so five entries need only three pieces: the one
  // shared by a and b, c's piece, and that byte.
  EXPECT_EQ(by["empty1.txt"].dataOffset, by["sub\\empty2.txt"].dataOffset);
  // Two distinct non-empty pieces and one method byte make the whole archive.
  EXPECT_EQ(b.archive.size(), by["a.txt"].storedSize + by["c.txt"].storedSize + 1);
}

TEST(Archive, EveryEntryDecodesToItsFileWithItsChecksum) {
  test::TempDir dir;
  std::map<std::string, std::string> content = {
      {"text.txt", "Hello, installer.\r\n"},
      {"noise.bin", Pseudorandom(70000, 7)},
      {"zeros.bin", std::string(100000, '\0')},
      {"packed.txt", std::string(5000, 'z') + "end"},
  };
  for (auto& [name, data] : content) dir.Write("in/" + name, data);
  Project p = test::ReadFromText(dir, R"(
product = "P"
uninstaller = false
[[files]]
source = "in/*.bin"
compression = "zlib"
[[files]]
source = "in/*.txt"
compression = "bzip2"
)");
  Built b = Build(p);
  ASSERT_EQ(b.entries.size(), 4u);
  std::set<int> methods;
  for (const Entry& e : b.entries) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(content.count(e.name));
    const std::string& want = content[e.name];
    // Each piece must lie inside the archive before it is sliced; the ASSERT stops the test rather
    // than letting subspan run past the end.
    ASSERT_LE(uint64_t(e.dataOffset) + e.storedSize, b.archive.size());
    auto piece = b.archive.subspan(e.dataOffset, e.storedSize);
    methods.insert(piece[0]);
    // bzip2 for the text but the one line too short to compress, which every mode
    // stores as it is (zlib's stored blocks).
    EXPECT_EQ(piece[0], e.name == "packed.txt" ? 2 : 1);
    Bytes got = Decode(piece, want.size());
    EXPECT_EQ(std::string(got.begin(), got.end()), want);
    EXPECT_EQ(e.fileSize, want.size());
    // The checksum is checked against the test support's reference function, not the builder's
    // own.
    EXPECT_EQ(e.checksum, test::ReferenceChecksum(Bytes(want.begin(), want.end())));
  }
  // Both methods must appear: zlib from the .bin rule and from the short text line, bzip2 from
  // packed.txt.
  EXPECT_EQ(methods, (std::set<int>{1, 2}));
}

TEST(Archive, SameBytesWithDifferentMethodsAreStoredTwice) {
  test::TempDir dir;
  dir.Write("a.txt", "identical");
  dir.Write("b.txt", "identical");
  Project p = test::ReadFromText(dir, R"(
product = "P"
uninstaller = false
[[files]]
source = "a.txt"
[[files]]
source = "b.txt"
compression = "bzip2"
)");
  Built b = Build(p);
  ASSERT_EQ(b.entries.size(), 2u);
  // Sharing is keyed on the method as well as the bytes, so identical contents stored with zlib
  // and with bzip2 get two pieces.
  EXPECT_NE(b.entries[0].dataOffset, b.entries[1].dataOffset);
}

TEST(Installer, KeepTimesTakesTheFilesLastWriteTime) {
  test::TempDir dir;
  auto path = dir.Write("a.txt", "x");
  // 2014-12-31 12:00:00 UTC is Unix time 1420027200, FILETIME 130645008000000000.
  auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1420027200)));
  std::filesystem::last_write_time(path, when);
  Project p = test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\n[[files]]\nsource = \"a.txt\"\nkeep-times = true\n");
  Built b = Build(p);
  const ChunkRecord* list = nullptr;
  for (const ChunkRecord& c : b.scan.chunks)
    if (c.id == 0x143A) list = &c;
  ASSERT_TRUE(list && list->body);
  const uint8_t* r = list->body->data() + 4;
  EXPECT_EQ(U32(r + 26) & 8, 8u);
  for (int k = 0; k < 3; ++k) {
    // Each time is two little-endian words, low word first, at 44, 52 and 60: the 24 bytes that
    // flag bit 8 adds ahead of the name.
    uint64_t t = uint64_t(U32(r + 44 + 8 * k)) | uint64_t(U32(r + 48 + 8 * k)) << 32;
    EXPECT_EQ(t, 130645008000000000ull) << k;
  }
}

TEST(Installer, SameInputGivesIdenticalBytes) {
  test::TempDir dir;
  dir.Write("p/one.txt", "1");
  dir.Write("p/two/three.txt", Pseudorandom(3000, 3));
  const Bytes bg = test::BmpFile(20, 10, 9);
  dir.Write("bg.bmp", std::string(bg.begin(), bg.end()));
  dir.Write("u.exe", test::FakeProgram(Pseudorandom(500, 5)));
  const std::string toml = R"(
product = "Repeat"
caption = "Repeat"
uninstaller = "u.exe"
uninstall-registry-keys = ["HKLM\\Software\\Repeat"]
[[background]]
width = 800
height = 600
image = "bg.bmp"
[[group]]
name = "One"
[[group]]
name = "Two"
[[group.files]]
source = "p/**/*.txt"
keep-times = true
)";
  Bytes first = BuildInstaller(test::ReadFromText(dir, toml), test::FakeStub(2000));
  Bytes second = BuildInstaller(test::ReadFromText(dir, toml), test::FakeStub(2000));
  // The projects are read separately and built twice, so only the inputs may shape the bytes.
  // Keep-times, a background and an uninstaller are included so that file times, pictures and the
  // embedded program are covered too.
  EXPECT_EQ(first, second);
}

TEST(Installer, ChunkOrderFollowsTheReadersInvariants) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  const Bytes bg1 = test::BmpFile(4, 3, 1), bg2 = test::BmpFile(4, 3, 2);
  dir.Write("bg1.bmp", std::string(bg1.begin(), bg1.end()));
  dir.Write("bg2.bmp", std::string(bg2.begin(), bg2.end()));
  dir.Write("u.exe", test::FakeProgram(""));
  Project p = test::ReadFromText(dir, R"(
product = "P"
caption = "Caption"
uninstaller = "u.exe"
uninstall-registry-keys = ["HKCU\\Software\\P"]
[[files]]
source = "a.txt"
[[background]]
width = 800
height = 600
image = "bg1.bmp"
[[background]]
width = 1024
height = 768
image = "bg2.bmp"
[fixed-page]
page = "finish"
[[group]]
name = "A"
[[group]]
name = "B"
)");
  Built b = Build(p);
  std::vector<uint16_t> ids;
  for (const ChunkRecord& c : b.scan.chunks) ids.push_back(c.id);
  // Each group: header, file list, registry set (the Add/Remove Programs values),
  // prepared log.
  EXPECT_EQ(ids, (std::vector<uint16_t>{0x1435, 0x1436, 0x1438, 0x143D, 0x1444, 0x1437, 0x1437, 0x143F, 0x143B, 0x143E, 0x143A,
                                        0x1441, 0x1445, 0x143E, 0x143A, 0x1441, 0x1445, 0x7F7F}));
  for (const ChunkRecord& c : b.scan.chunks) {
    // For the fixed page "finish" this chunk holds the 32-bit value 6.
    if (c.id == 0x143B) {
      EXPECT_EQ(c.flags, 0);  // the selector is stored raw
      EXPECT_EQ(*c.body, test::Hex("06 00 00 00"));
    }
    // The resolution list is a count of 2, then 800x600 and 1024x768 (0x320 by 0x258, 0x400 by
    // 0x300), in the order of the background tables.
    if (c.id == 0x1444) EXPECT_EQ(*c.body, test::Hex("02 00 00 00  20 03 00 00 58 02 00 00  00 04 00 00 00 03 00 00"));
  }
  // Both groups carry the uninstaller entry, with the image ahead of its own data.
  ASSERT_EQ(b.entries.size(), 2u);
  EXPECT_EQ(b.entries[0].name, "uninstall.exe") << "the uninstaller is each group's first entry";
  // Here 1000 only bounds the decoded length. The piece starts with chunk id 0x1234 and ends with
  // the 8-byte 0x7F7F trailer.
  Bytes data = Decode(b.archive.subspan(b.entries[0].dataOffset, b.entries[0].storedSize), 1000);
  EXPECT_EQ(U16(data.data()), 0x1234);
  EXPECT_EQ(Bytes(data.end() - 8, data.end()), test::Hex("7F 7F 00 00 00 00 00 00"));
  // fileSize exceeds the decoded piece by exactly the program's length, so the piece holds only
  // what follows the program image.
  EXPECT_EQ(b.entries[0].fileSize, test::FakeProgram("").size() + data.size());
}

}  // namespace
}  // namespace ferry
