/*
 * Builds package images byte by byte, loads them through LoadedPackageTest and checks what
 * LoadPackage records in gEngine.package and in the current group. The tests cover field
 * positions, archive completeness, chunk skipping, the marker search window, the screen picture
 * chosen by resolution, resume mode, the fixed page selector, and silent refusal of damaged blocks
 * and compressed streams. Table-driven tests that load many times first free the package, rebuild
 * the run buffers and set modulePath again, because state from one load would otherwise carry into
 * the next. EveryBlock builds one package holding each kind of block, which later tests damage one
 * piece at a time; FerryOptions checks the options chunk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "base/platform_host.h"
#include "format/bytes.h"
#include "format/system_entries.h"
#include "loaded_package.h"
#include "package/messages.h"
#include "package/package_reader.h"
#include "package_image.h"

namespace {

using image::Bytes;

class PackageReader : public LoadedPackageTest {
 protected:
  // Text 31 of table 7 is the message that ArchiveCompleteness expects in its box, with text 0 as
  // its title. Table 8 holds three button texts.
  static image::Group GroupWithTexts(const std::string& title) {
    image::Group g;
    std::vector<std::string> general(36);
    general[0] = title;
    general[31] = "The package is incomplete.";
    g.tables = {{7, general}, {8, {"Back", "Next", "Cancel"}}};
    return g;
  }

  // A BMP file of width x 1 pixels, 24 bits, uncompressed.
  static Bytes ScreenImage(size_t width) {
    image::DibHeader h;
    h.width = int32_t(width);
    h.height = 1;
    // Rows are padded to 4 bytes, so a width of 10 pixels gives 30 bytes of colour and 32 bytes of
    // row. There are no colour tables, so tablesSize is 0.
    return image::BmpFile(image::Dib(h, {}, Bytes((width * 3 + 3) / 4 * 4, 0x33)), 0);
  }

  // Builds a setup record with the given flags, one group, a two-name file list and the archive
  // chunk last, all behind the default 2048-byte stub.
  static Bytes Basic(const Bytes& archive, uint32_t flags = 0) {
    return image::Package({image::PackedChunk(0x1435, image::SetupRecord(flags)),
                           image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("Acme Setup"))),
                           image::PackedChunk(0x143A, image::FileList({"a.txt", "b\\c.txt"})),
                           image::ArchiveChunk(archive)});
  }
};

TEST_F(PackageReader, LoadsACompletePackage) {
  Bytes archive(1000, 0xAB);
  Bytes pkg = Basic(archive);
  ASSERT_EQ(Load(pkg), 1);
  const PackageState& p = gEngine.package;
  // The package starts right after the stub and the six marker bytes, at 2054.
  EXPECT_EQ(p.packageStart, 2048u + 6);
  EXPECT_STREQ(p.packagePath, "setup.exe");
  EXPECT_EQ(p.groupCount, 1);
  EXPECT_EQ(p.setupRecordLength, 0xB2u);
  EXPECT_EQ(fmt::LoadU32(p.setupRecord + 0x0C), 400u);
  EXPECT_EQ(p.archiveSize, 1000u);
  // The archive data is the last 1000 bytes of the file, and its u32 size field is the 4 bytes
  // before them.
  EXPECT_EQ(p.archiveDataPosition, pkg.size() - 1000);
  EXPECT_EQ(p.archiveSizeFieldPosition, pkg.size() - 1004);
  EXPECT_EQ(p.volumeBytesLeft, 1000u);
  EXPECT_EQ(gEngine.current.index, 0);
  EXPECT_EQ(gEngine.current.fileCount, 2u);
  EXPECT_STREQ(p.groups[0].strings[kGroupFolderName], "Acme");
  EXPECT_STREQ(p.groups[0].strings[kGroupDefaultFolder], "C:\\Acme");
  // The test header has no INI file string, so that slot stays nullptr rather than pointing at an
  // empty string.
  EXPECT_EQ(p.groups[0].strings[kGroupIniFile], nullptr);
  EXPECT_STREQ(LookupMessage(7, 0), "Acme Setup");
  EXPECT_STREQ(LookupMessage(8, 2), "Cancel");
  EXPECT_EQ(gHostUi.messageBoxCount, 0);
}

// Setup flag 0x4000 makes a short archive fail without a box. "only the size field" cuts all 500
// archive bytes, leaving the file ending right after the size field.
TEST_F(PackageReader, ArchiveCompleteness) {
  Bytes archive(500, 1);
  struct Case {
    const char* name;
    int trim;  // bytes cut from the end (negative: bytes added)
    uint32_t flags;
    int loads;
    int messages;
  } cases[] = {
      {"exact", 0, 0, 1, 0},
      {"extra bytes", -3, 0, 1, 0},
      {"one byte short", 1, 0, 0, 1},
      {"one byte short, silent", 1, 0x4000, 0, 0},
      {"only the size field", 500, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh engine state, so a failed load cannot leave part of the previous
    // package behind.
    FreePackage();
    ReleaseRunBuffers();
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    std::strcpy(gEngine.run.modulePath, "setup.exe");
    HostResetUi();
    Bytes pkg = Basic(archive, c.flags);
    if (c.trim >= 0)
      pkg.resize(pkg.size() - size_t(c.trim));
    else
      pkg.insert(pkg.end(), size_t(-c.trim), 0);
    EXPECT_EQ(Load(pkg), c.loads);
    EXPECT_EQ(gHostUi.messageBoxCount, c.messages);
    if (c.messages) {
      EXPECT_EQ(gHostUi.lastText, "The package is incomplete.");
      EXPECT_EQ(gHostUi.lastTitle, "Acme Setup");
      EXPECT_EQ(gHostUi.lastType, 0x40u);
    }
  }
}

// With resumeGroup set, the expectation reverses: a file cut right after the size field loads, and
// the complete file is refused with one box.
TEST_F(PackageReader, ResumeModeWantsTheFileToEndAfterTheSizeField) {
  Bytes pkg = Basic(Bytes(300, 2));
  Bytes cut(pkg.begin(), pkg.end() - 300);
  gEngine.run.resumeGroup = 1;
  EXPECT_EQ(Load(cut), 1);
  FreePackage();
  HostResetUi();
  EXPECT_EQ(Load(pkg), 0);
  EXPECT_EQ(gHostUi.messageBoxCount, 1);
}

TEST_F(PackageReader, SkipsZeroLengthAndUnknownChunks) {
  // Id 0x143E little-endian, flags 1, length 0: a group header chunk with no body, which must add
  // no group.
  Bytes zeroHeader = {0x3E, 0x14, 1, 0, 0, 0, 0, 0};  // known id, length 0: no group
  Bytes pkg = image::Package({
      image::RawChunk(0x1439, Bytes(33, 0x39)),
      image::PackedChunk(0x1435, image::SetupRecord(0)),
      zeroHeader,
      image::RawChunk(0x143C, Bytes(7, 0x3C)),
      image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("One"))),
      image::RawChunk(0x1443, Bytes(5, 0x43)),
      image::RawChunk(0x5555, Bytes(1, 0x55)),
      image::PackedChunk(0x143A, image::FileList({"x"})),
      image::ArchiveChunk(Bytes(10, 0)),
  });
  ASSERT_EQ(Load(pkg), 1);
  EXPECT_EQ(gEngine.package.groupCount, 1);
  EXPECT_STREQ(LookupMessage(7, 0), "One");
  EXPECT_EQ(gEngine.current.fileCount, 1u);
}

// The expected length is the head, the 8-byte archive chunk header and the 4-byte size field, so a
// copy ends just before the archive data.
TEST_F(PackageReader, ACopyWithoutArchiveDataEndsBehindTheArchiveSizeField) {
  Bytes zeroHeader = {0x3E, 0x14, 1, 0, 0, 0, 0, 0};
  Bytes head = image::Package({image::RawChunk(0x1439, Bytes(33, 0x39)), image::PackedChunk(0x1435, image::SetupRecord(0)),
                               zeroHeader, image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("One")))});
  Bytes pkg = head;
  image::Append(pkg, image::ArchiveChunk(Bytes(500, 7)));
  HostRegisterMemoryFile("setup.exe", pkg.data(), pkg.size());
  FileRef f = OpenFileForRead("setup.exe");
  EXPECT_EQ(LengthWithoutArchiveData(f), head.size() + 8 + 4);
  CloseFile(f);
  // The same length as the loader records for a loaded package.
  ASSERT_EQ(Load(pkg), 1);
  // The loader's archiveDataPosition and LengthWithoutArchiveData must agree on that offset.
  EXPECT_EQ(gEngine.package.archiveDataPosition, head.size() + 8 + 4);

  // Without an archive chunk, or cut inside a chunk, there is nothing to copy.
  for (const Bytes& bad : {head, Bytes(pkg.begin(), pkg.begin() + long(head.size()) - 3), Bytes(100, 'S')}) {
    HostRegisterMemoryFile("other.exe", bad.data(), bad.size());
    FileRef g = OpenFileForRead("other.exe");
    EXPECT_EQ(LengthWithoutArchiveData(g), 0u);
    CloseFile(g);
  }
  // Registering nullptr removes the memory file again.
  HostRegisterMemoryFile("other.exe", nullptr, 0);
  EXPECT_EQ(LengthWithoutArchiveData(nullptr), 0u);
}

// Image i is 10 + i pixels wide, so the width of the kept picture tells which list entry was
// chosen. With an empty list, nothing is kept.
TEST_F(PackageReader, ChoosesTheScreenImageByResolution) {
  struct Case {
    std::vector<std::pair<int, int>> list;
    int loaded;  // index of the image loaded, -1 none
  } cases[] = {
      {{{800, 600}, {1280, 1024}, {1024, 768}}, 2},
      {{{800, 600}, {1280, 1024}, {1600, 1200}}, 1},
      {{{640, 480}, {800, 600}}, 1},
      {{{1600, 1200}, {1280, 1024}, {2000, 700}}, 1},
      {{{1024, 700}, {900, 768}}, 0},
      {{}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.size());
    FreePackage();
    ReleaseRunBuffers();
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    std::strcpy(gEngine.run.modulePath, "setup.exe");
    Bytes list;
    image::Put32(list, uint32_t(c.list.size()));
    for (auto [w, h] : c.list) {
      image::Put32(list, uint32_t(w));
      image::Put32(list, uint32_t(h));
    }
    // The resolution list chunk comes before the pictures, and the pictures follow in list order.
    std::vector<Bytes> chunks = {image::PackedChunk(0x1435, image::SetupRecord(0)),
                                 image::PackedChunk(0x1444, list)};
    // Image i is a picture 10 + i pixels wide.
    for (size_t i = 0; i < c.list.size(); ++i) chunks.push_back(image::PackedChunk(0x1437, ScreenImage(10 + i)));
    chunks.push_back(image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("x"))));
    chunks.push_back(image::ArchiveChunk({}));
    ASSERT_EQ(Load(image::Package(chunks)), 1);
    if (c.loaded < 0) {
      EXPECT_EQ(gEngine.package.screenImage, nullptr);
    } else {
      ASSERT_NE(gEngine.package.screenImage, nullptr);
      EXPECT_EQ(gEngine.package.screenImageLength, ScreenImage(10 + c.loaded).size());
      // biWidth follows the 14-byte file header and the 4-byte biSize.
      EXPECT_EQ(fmt::LoadU32(gEngine.package.screenImage + 14 + 4), 10u + c.loaded);
    }
  }
}

// With resumeGroup set, neither the page pictures nor the screen picture are kept, but both groups
// are still read.
TEST_F(PackageReader, ResumeModeSkipsImages) {
  Bytes list;
  image::Put32(list, 1);
  image::Put32(list, 1024);
  image::Put32(list, 768);
  Bytes pkg = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0)),
                              image::PackedChunk(0x1436, Bytes(20, 1)), image::PackedChunk(0x1444, list),
                              image::PackedChunk(0x1437, Bytes(20, 2)),
                              image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("x"))),
                              image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("y"))),
                              image::ArchiveChunk({})});
  gEngine.run.resumeGroup = 2;
  ASSERT_EQ(Load(pkg), 1);
  EXPECT_EQ(gEngine.package.pageImages, nullptr);
  EXPECT_EQ(gEngine.package.screenImage, nullptr);
  EXPECT_EQ(gEngine.package.groupCount, 2);
}

TEST_F(PackageReader, FixedPageSelectorChoosesTheInitialGroupAndCountsAsComplete) {
  // Bytes 0-1 are the page kind and bytes 2-3 the group index, little-endian.
  Bytes selector = {6, 0, 2, 0};  // page kind 6, group 2
  std::vector<Bytes> chunks = {image::PackedChunk(0x1435, image::SetupRecord(0))};
  for (const char* t : {"zero", "one", "two"})
    chunks.push_back(image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts(t))));
  chunks.push_back(image::RawChunk(0x143B, selector));
  // No archive at all: the file ends after the selector.
  Bytes pkg = image::Package(chunks);
  ASSERT_EQ(Load(pkg), 1);
  EXPECT_TRUE(gEngine.package.fixedPagePackage);
  EXPECT_EQ(gEngine.package.fixedPageKind, 6);
  EXPECT_EQ(gEngine.current.index, 2);
  EXPECT_STREQ(LookupMessage(7, 0), "two");
  // An incomplete archive does not matter either.
  FreePackage();
  // The archive chunk goes after the selector and is then cut short by 50 bytes; the load must
  // still succeed.
  chunks.push_back(image::ArchiveChunk(Bytes(100, 0)));
  pkg = image::Package(chunks);
  pkg.resize(pkg.size() - 50);
  EXPECT_EQ(Load(pkg), 1);
  // Without the selector, a file that ends between chunks is unreadable.
  FreePackage();
  // Keeps the setup record and the three groups, dropping the selector and the archive.
  chunks.erase(chunks.begin() + 4, chunks.end());
  EXPECT_EQ(Load(image::Package(chunks)), 0);
}

// Setup flag 0x4000 sets gEngine.run.silent. With showWizard set, the run is not made silent and
// the kept setup record holds only 0x2, so the 0x4000 bit is cleared there. silent is reset
// between loads because the first load set it.
TEST_F(PackageReader, SilentBitAndTheWizardSwitch) {
  Bytes pkg = Basic({}, 0x4000 | 0x2);
  ASSERT_EQ(Load(pkg), 1);
  EXPECT_TRUE(gEngine.run.silent);
  FreePackage();
  gEngine.run.silent = false;
  gEngine.run.showWizard = true;
  ASSERT_EQ(Load(pkg), 1);
  EXPECT_FALSE(gEngine.run.silent);
  EXPECT_EQ(fmt::LoadU32(gEngine.package.setupRecord), 0x2u);
}

TEST_F(PackageReader, RelocatesPageLayoutOffsets) {
  Bytes record = image::SetupRecord(0);
  // Slot 5 of the layout offsets points at the end of the 0xB2-byte fixed part, where 0x38 zero
  // bytes are appended.
  image::Set32(record, 0x7E + 4 * 5, uint32_t(record.size()));
  record.resize(record.size() + 0x38, 0);  // a PageLayout without controls
  ASSERT_EQ(Load(image::Package({image::PackedChunk(0x1435, record),
                                 image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("x"))),
                                 image::ArchiveChunk({})})),
            1);
  // The offset becomes a pointer into the kept setup record, and a zero offset stays nullptr.
  EXPECT_EQ(gEngine.package.pageLayouts[5], gEngine.package.setupRecord + 0xB2);
  EXPECT_EQ(gEngine.package.pageLayouts[0], nullptr);
}

// The stub sizes bound the window: the marker must start at byte 1020 or later and end by byte
// 1012 + 1998988 = 2000000. A stub of 1012 + 65531 to 1012 + 65535 places the six marker bytes
// across byte 1012 + 65536. 1012 + 3 * 65536 - 3 does the same at a later border.
TEST_F(PackageReader, FindsTheMarkerOnlyInsideTheSearchWindow) {
  Bytes body = Basic({});
  Bytes chunks(body.begin() + 2048 + 6, body.end());
  struct Case {
    size_t stub;
    int loads;
  } cases[] = {{1020, 1}, {1019, 0}, {1000, 0}, {1012 + 1998988 - 6, 1}, {1012 + 1998988 - 5, 0},
               // The window is read 64 KiB at a time: markers before, across and after
               // the border of two pieces.
               {1012 + 65530, 1}, {1012 + 65531, 1}, {1012 + 65535, 1}, {1012 + 65536, 1},
               {1012 + 3 * 65536 - 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stub);
    FreePackage();
    Bytes pkg = image::Package({chunks}, c.stub);
    EXPECT_EQ(Load(pkg), c.loads);
    if (c.loads) EXPECT_EQ(gEngine.package.packageStart, c.stub + 6);
  }
}

// The search buffer is kept for the run. A first search in a small file (the running
// program, copied to a temporary folder before its package is read) and a second one
// in a larger package named by /S: the second finds its marker far beyond the first
// file's length, reading no further than the buffer.
TEST_F(PackageReader, ASearchInALargerFileAfterASmallOneStaysInsideTheBuffer) {
  // A small file with a 1100-byte stub and only an empty archive chunk. Searching it allocates
  // magicSearchBuffer, which stays allocated after the file is closed.
  Bytes small = image::Package({image::ArchiveChunk({})}, 1100);
  HostRegisterMemoryFile("small.exe", small.data(), small.size());
  FileRef f = OpenFileForRead("small.exe");
  EXPECT_NE(LengthWithoutArchiveData(f), 0u);
  CloseFile(f);
  HostRegisterMemoryFile("small.exe", nullptr, 0);
  ASSERT_NE(gEngine.package.magicSearchBuffer, nullptr);

  Bytes body = Basic({});
  Bytes chunks(body.begin() + 2048 + 6, body.end());
  // The marker of this larger package ends at byte 2000000, well beyond the small file's length.
  ASSERT_EQ(Load(image::Package({chunks}, 1012 + 1998988 - 6)), 1);
  EXPECT_EQ(gEngine.package.packageStart, 1012u + 1998988);
}

TEST_F(PackageReader, FailsSilentlyOnMissingFileOrEarlyEnd) {
  std::strcpy(gEngine.run.modulePath, "no-such-file.exe");
  EXPECT_EQ(LoadPackage(), 0);
  std::strcpy(gEngine.run.modulePath, "setup.exe");
  Bytes pkg = Basic(Bytes(100, 0));
  // The archive chunk is 8 + 4 + 100 bytes, so cutting 110 leaves only 2 bytes of its header.
  pkg.resize(pkg.size() - 110);  // cut inside the archive chunk's header
  EXPECT_EQ(Load(pkg), 0);
  EXPECT_EQ(gHostUi.messageBoxCount, 0);
}

// Damaged blocks: the package is refused, with no message and no read outside a block.
TEST_F(PackageReader, RefusesDamagedBlocks) {
  auto header = [](auto edit) {
    Bytes h = image::GroupHeader(GroupWithTexts("x"));
    edit(h);
    return h;
  };
  Bytes goodHeader = image::GroupHeader(GroupWithTexts("x"));
  // The folder name offset equals the header size, one byte past the end.
  Bytes badString = header([](Bytes& h) { image::Set32(h, 0x0C, uint32_t(h.size())); });
  // The header's last byte is the terminator of the last string of the last table.
  Bytes unterminated = header([](Bytes& h) { h.back() = 'x'; });
  // Table 3 is not used by GroupWithTexts. Its offset here points at the last byte, leaving no
  // room for a u16 count.
  Bytes badTable = header([](Bytes& h) { image::Set32(h, 0x56 + 4 * 3, uint32_t(h.size() - 1)); });
  // Table 7's count becomes 0xFFFF, far more strings than follow.
  Bytes hugeCount = header([](Bytes& h) {
    uint32_t at = fmt::LoadU32(h.data() + 0x56 + 4 * 7);
    h[at] = 0xFF;
    h[at + 1] = 0xFF;
  });
  // The 15 page bytes lose every 0xFF, so the sequence has no end.
  Bytes noPageEnd = header([](Bytes& h) { std::memset(h.data() + 0x44, 0, 15); });
  Bytes shortRecord(0xB1, 0);
  Bytes badLayout = image::SetupRecord(0);
  // Layout slot 0 points at 0xB2, the end of the record, where no layout follows.
  image::Set32(badLayout, 0x7E, 0xB2);
  Bytes badButtons = image::SetupRecord(0);
  image::Set32(badButtons, 0x5C, 2);
  image::Set32(badButtons, 0x60, 0x90);
  Bytes badMarker = image::SetupRecord(0, 0x80000002, "Software\\Acme");
  badMarker.back() = 'x';
  Bytes badList = image::FileList({"a.txt"});
  // The entry size's low byte sits at offset 4, right after the u32 count.
  badList[4] = 200;  // entrySize past the list
  Bytes shortEntry = image::FileList({"a.txt"});
  // 40 is less than the 44-byte fixed part of an entry.
  shortEntry[4] = 40;
  Bytes badResolution;
  // The list claims three resolutions but holds one value.
  image::Put32(badResolution, 3);
  image::Put32(badResolution, 640);

  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
  };
  Bytes setup = image::PackedChunk(0x1435, image::SetupRecord(0));
  Bytes group = image::PackedChunk(0x143E, goodHeader);
  Bytes archive = image::ArchiveChunk({});
  // A compressed body needs 5 bytes (a u32 length and the method). The last case declares 3.
  std::vector<Case> cases = {
      {"string offset past the header", {setup, image::PackedChunk(0x143E, badString), archive}},
      {"unterminated string", {setup, image::PackedChunk(0x143E, unterminated), archive}},
      {"message table past the header", {setup, image::PackedChunk(0x143E, badTable), archive}},
      {"message count too large", {setup, image::PackedChunk(0x143E, hugeCount), archive}},
      {"page sequence without end", {setup, image::PackedChunk(0x143E, noPageEnd), archive}},
      {"setup record too short", {image::PackedChunk(0x1435, shortRecord), group, archive}},
      {"page layout offset outside", {image::PackedChunk(0x1435, badLayout), group, archive}},
      {"button bar outside", {image::PackedChunk(0x1435, badButtons), group, archive}},
      {"marker subkey unterminated", {image::PackedChunk(0x1435, badMarker), group, archive}},
      {"file entry past the list", {setup, group, image::PackedChunk(0x143A, badList), archive}},
      {"file entry too short", {setup, group, image::PackedChunk(0x143A, shortEntry), archive}},
      {"file list before any group", {setup, image::PackedChunk(0x143A, image::FileList({})), group, archive}},
      {"resolution list too short", {setup, image::PackedChunk(0x1444, badResolution), group, archive}},
      {"caption without terminator", {setup, group, image::RawChunk(0x1438, Bytes(4, 'c')), archive}},
      {"fixed page naming a missing group", {setup, group, image::RawChunk(0x143B, {0, 0, 1, 0})}},
      {"fixed page chunk too short", {setup, group, image::RawChunk(0x143B, {0, 0, 0})}},
      {"compressed body shorter than its header", {setup, group, Bytes{0x38, 0x14, 1, 0, 3, 0, 0, 0, 1, 2, 3}, archive}},
  };
  // One setup record, seventeen copies of the same group, and an archive: the group count alone
  // must refuse the load.
  std::vector<Bytes> seventeen = {setup};
  for (int i = 0; i < 17; ++i) seventeen.push_back(group);
  seventeen.push_back(archive);
  cases.push_back({"seventeen groups", seventeen});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreePackage();
    HostResetUi();
    EXPECT_EQ(Load(image::Package(c.chunks)), 0);
    EXPECT_EQ(gHostUi.messageBoxCount, 0);
  }
  // The same package with sound blocks loads.
  FreePackage();
  EXPECT_EQ(Load(image::Package({setup, group, image::PackedChunk(0x143A, image::FileList({"a"})), archive})), 1);
}

// ---- Every block of a package, damaged one at a time ---------------------------------

// One chunk of a package with every kind of block: its id and its plain body; the
// INI, registry and file-edit sets are stored scrambled with their key.
struct Piece {
  uint16_t id;
  Bytes plain;
  int key = -1;  // the scrambling key, -1 = stored as it is

  // Returns the block as the package stores it: plain, or XOR-scrambled with key.
  Bytes Stored() const { return key < 0 ? plain : image::Scrambled(plain, uint8_t(key)); }
};

// Offsets inside the sound blocks that the damage below aims at.
constexpr size_t kScreenStream = 14 + 40 + 8;  // file header, DIB header, two colours
// biSizeImage lies 20 bytes into the DIB header.
constexpr size_t kScreenSizeImage = 14 + 20;

// Later tests index this list by position: 5 is the screen picture, 9 to 11 are the INI, registry
// and file-edit sets, and 12 is the prepared block.
std::vector<Piece> EveryBlock() {
  // The DIB is 1 x 1 at 24 bits, so its one row is 3 colour bytes padded to 4.
  Bytes pictureTable;  // one 1 x 1 picture at offset 8
  image::Put32(pictureTable, 1);
  image::Put32(pictureTable, 8);
  image::DibHeader one;
  one.width = one.height = 1;
  image::Append(pictureTable, image::Dib(one, {}, Bytes(4, 0x55)));

  Bytes caption = image::Text("Acme");
  caption.push_back(0);
  Bytes resolutions;
  for (uint32_t v : {1u, 1024u, 768u}) image::Put32(resolutions, v);
  // A run-length picture, 4 x 3 pixels, two colours: runs, a line end, a move.
  image::DibHeader rle;
  rle.width = 4;
  rle.height = 3;
  rle.bitCount = 8;
  rle.compression = 1;
  rle.clrUsed = 2;
  // RLE8 stream: 4 pixels of colour 1, end of line, a move of 1 right and 1 down, 3 pixels of
  // colour 0, end of picture. That fills the 4-pixel rows without running past one.
  const Bytes stream = {4, 1, 0, 0, 0, 2, 1, 1, 3, 0, 0, 1};
  rle.sizeImage = uint32_t(stream.size());
  Bytes screen = image::BmpFile(image::Dib(rle, image::Words({0x000080, 0xFFFFFF}), stream), 8);

  // A u16 count of 1, the record's flag byte, then its four strings.
  Bytes ini = {1, 0, 0};  // one record: flags 0, file, section, key, value
  for (const char* t : {"#InstallDir#\\acme.ini", "Main", "Key", "Value"}) image::PutString(ini, t);
  Bytes registry = {1, 0};  // one record: root 1, flags 0, key, name, data
  image::Put32(registry, 1);
  registry.push_back(0);
  for (const char* t : {"Software\\Acme", "Name", "Data"}) image::PutString(registry, t);
  // The second u32 is the pattern length, 2, matching the "ab" appended last. The damage at offset
  // 2 + 4 writes that field.
  Bytes edits = {1, 0};  // one record: after the pattern "ab"
  image::Put32(edits, 0xFFFFFFFF);
  image::Put32(edits, 2);
  image::Put32(edits, 0);
  edits.push_back(0);
  image::PutString(edits, "a.txt");
  image::PutString(edits, "text");
  image::Append(edits, {'a', 'b'});

  Bytes keys;
  image::Put32(keys, 1);
  image::Put32(keys, 0x80000001);
  // 13 is the length of "Software\\Acme" without a terminator. The key list's count is body byte
  // 0, which sits at byte 8 of the block behind the 8-byte chunk header.
  image::Put16(keys, 13);
  image::Append(keys, image::Text("Software\\Acme"));
  Bytes prepared = image::LogChunk(0x1237, keys);
  image::Append(prepared, image::LogChunk(0x123A, image::Words({1, 2, 3})));

  image::Group g;
  g.tables = {{7, std::vector<std::string>(36, "text")}};
  return {
      {0x1435, image::SetupRecord(0x2)},
      {0x1436, pictureTable},
      {0x1438, caption},
      {0x143D, Bytes(72, 0)},
      {0x1444, resolutions},
      {0x1437, screen},
      {0x143F, Bytes(64, 'U')},
      {0x143E, image::GroupHeader(g)},
      {0x143A, image::FileList({"a.txt"})},
      {0x1440, ini, fmt::entries::kIniScrambleKey},
      {0x1441, registry, fmt::entries::kRegistryScrambleKey},
      {0x1442, edits, fmt::entries::kFileEditScrambleKey},
      {0x1445, prepared},
  };
}

// The package of those pieces, every chunk raw or every chunk compressed.
Bytes PackageOf(const std::vector<Piece>& pieces, bool packed) {
  // All pieces are raw or all compressed, followed by a 16-byte archive.
  std::vector<Bytes> chunks;
  for (const Piece& p : pieces) chunks.push_back(packed ? image::PackedChunk(p.id, p.Stored()) : image::RawChunk(p.id, p.Stored()));
  chunks.push_back(image::ArchiveChunk(Bytes(16, 0)));
  return image::Package(chunks);
}

struct Damage {
  const char* name;
  uint16_t id;
  // Damage is applied to the plain block before Stored scrambles it, so it lands on the decoded
  // layout.
  std::function<void(Bytes&)> spoil;  // works on the plain block
};

// Each entry breaks one rule of one block in EveryBlock, while every other block stays as built.
const Damage kDamages[] = {
    {"setup record shorter than its fixed part", 0x1435, [](Bytes& b) { b.resize(0xB1); }},
    {"page picture rows cut short", 0x1436, [](Bytes& b) { b.pop_back(); }},
    {"page picture offset outside the table", 0x1436, [](Bytes& b) { image::Set32(b, 4, 400); }},
    {"caption without its terminator", 0x1438, [](Bytes& b) { b.back() = '!'; }},
    {"caption style of 71 bytes", 0x143D, [](Bytes& b) { b.pop_back(); }},
    {"resolution list counting two", 0x1444, [](Bytes& b) { b[0] = 2; }},
    {"screen picture run past its row", 0x1437, [](Bytes& b) { b[kScreenStream] = 5; }},
    {"screen picture stream size past its block", 0x1437, [](Bytes& b) { image::Set32(b, kScreenSizeImage, 13); }},
    {"screen picture stream without its end", 0x1437, [](Bytes& b) { b.back() = 0; }},
    {"screen picture of two planes", 0x1437, [](Bytes& b) { b[14 + 12] = 2; }},
    {"group header's page sequence without end", 0x143E, [](Bytes& b) { std::memset(b.data() + 0x44, 0, 15); }},
    {"file entry past the list", 0x143A, [](Bytes& b) { b[4] = 200; }},
    {"INI set counting two records", 0x1440, [](Bytes& b) { b[0] = 2; }},
    {"INI record's last text unterminated", 0x1440, [](Bytes& b) { b.pop_back(); }},
    {"INI set without its count", 0x1440, [](Bytes& b) { b.resize(1); }},
    {"registry set counting two records", 0x1441, [](Bytes& b) { b[0] = 2; }},
    {"registry record cut inside its root", 0x1441, [](Bytes& b) { b.resize(4); }},
    {"file-edit pattern past the set", 0x1442, [](Bytes& b) { b.pop_back(); }},
    {"file-edit pattern longer than 16384 bytes", 0x1442, [](Bytes& b) { image::Set32(b, 2 + 4, 16385); }},
    {"prepared chunk past the block", 0x1445, [](Bytes& b) { b.pop_back(); }},
    {"prepared block holding the log's end", 0x1445, [](Bytes& b) { image::Append(b, image::LogChunk(0x7F7F, {}, 2)); }},
    {"prepared key list counting two keys", 0x1445, [](Bytes& b) { b[8] = 2; }},
    {"prepared block ending in half a header", 0x1445, [](Bytes& b) { image::Append(b, {0x37, 0x12, 0}); }},
};

TEST_F(PackageReader, ThePackageOfEveryBlockLoadsAndKeepsItsSetsScrambled) {
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "compressed" : "raw");
    FreePackage();
    std::vector<Piece> pieces = EveryBlock();
    ASSERT_EQ(Load(PackageOf(pieces, packed)), 1);
    const PackageState& p = gEngine.package;
    ASSERT_NE(p.screenImage, nullptr);
    // The screen picture is kept byte for byte as given, so the run-length stream is checked
    // without being expanded into the kept copy.
    EXPECT_EQ(Bytes(p.screenImage, p.screenImage + p.screenImageLength), pieces[5].plain);
    // Checked at load, the sets are still stored as they came, for their one use.
    const GroupSlot& slot = p.groups[0];
    // The INI, registry and file-edit sets are compared with their scrambled form, and the
    // prepared block with its plain form.
    EXPECT_EQ(Bytes(slot.iniEntries, slot.iniEntries + slot.iniEntriesLength), pieces[9].Stored());
    EXPECT_EQ(Bytes(slot.registryEntries, slot.registryEntries + slot.registryEntriesLength), pieces[10].Stored());
    EXPECT_EQ(Bytes(slot.fileEdits, slot.fileEdits + slot.fileEditsLength), pieces[11].Stored());
    EXPECT_EQ(Bytes(slot.preparedLog, slot.preparedLog + slot.preparedLogLength), pieces[12].plain);
  }
}

// A damaged block of any kind, raw or compressed, fails the load silently (the run
// ends with -1) before anything is installed.
TEST_F(PackageReader, ADamagedBlockOfAnyKindFailsTheLoad) {
  for (const Damage& d : kDamages) {
    for (bool packed : {false, true}) {
      SCOPED_TRACE(std::string(d.name) + (packed ? ", compressed" : ", raw"));
      std::vector<Piece> pieces = EveryBlock();
      bool found = false;
      // Damages the piece with the matching id; found ensures that each damage names a block
      // EveryBlock has.
      for (Piece& p : pieces)
        if (p.id == d.id) {
          d.spoil(p.plain);
          found = true;
        }
      ASSERT_TRUE(found);
      FreePackage();
      HostResetUi();
      EXPECT_EQ(Load(PackageOf(pieces, packed)), 0);
      EXPECT_EQ(gHostUi.messageBoxCount, 0);
    }
  }
}

// Every compressed chunk whose stream is spoilt, or whose declared length is not the
// length its stream gives, fails the load the same way.
TEST_F(PackageReader, ADamagedStreamOfAnyChunkFailsTheLoad) {
  const std::vector<Piece> pieces = EveryBlock();
  // Each damage spoils the whole compressed chunk (header, length, method, stream)
  // where a decoder must notice: a flipped bit elsewhere may leave the output as it
  // was (bzip2's unused coding tables, deflate's padding bits).
  constexpr size_t kStream = 8 + 5;
  struct StreamDamage {
    const char* name;
    void (*spoil)(Bytes& chunk, uint8_t method);
  } damages[] = {
      {"the stream's header spoilt", [](Bytes& c, uint8_t) { c[kStream] ^= 0x5A; }},
      // zlib: the first byte of the Adler-32 sum; bzip2: the first block's CRC.
      {"the stream's check value spoilt",
       [](Bytes& c, uint8_t m) { c[m == 1 ? c.size() - 4 : kStream + 4 + 6] ^= 0x5A; }},
      // The top bit: the low bits of a bzip2 stream's last byte may be padding.
      {"the top bit of the stream's last byte flipped", [](Bytes& c, uint8_t) { c.back() ^= 0x80; }},
      {"declared one byte longer", [](Bytes& c, uint8_t) { image::Set32(c, 8, fmt::LoadU32(c.data() + 8) + 1); }},
      {"declared one byte shorter", [](Bytes& c, uint8_t) { image::Set32(c, 8, fmt::LoadU32(c.data() + 8) - 1); }},
      {"an unknown method", [](Bytes& c, uint8_t) { c[12] = 3; }},
  };
  // Every piece meets every stream damage under both methods. All chunks in a case use the same
  // method, and only chunk i is spoilt.
  for (size_t i = 0; i < pieces.size(); ++i) {
    for (const StreamDamage& d : damages) {
      for (uint8_t method : {1, 2}) {
        SCOPED_TRACE(std::string(d.name) + " in chunk " + std::to_string(pieces[i].id) + (method == 1 ? ", zlib" : ", bzip2"));
        std::vector<Bytes> chunks;
        for (const Piece& p : pieces) chunks.push_back(image::PackedChunk(p.id, p.Stored(), method));
        d.spoil(chunks[i], method);
        chunks.push_back(image::ArchiveChunk(Bytes(16, 0)));
        FreePackage();
        HostResetUi();
        EXPECT_EQ(Load(image::Package(chunks)), 0);
        EXPECT_EQ(gHostUi.messageBoxCount, 0);
      }
    }
  }
}

TEST_F(PackageReader, FreePackageReleasesEverything) {
  // Give the caption its terminator.
  Bytes caption = image::Text("Hi");
  caption.push_back(0);
  // Sets of no records (a u16 count of 0, stored scrambled) and an empty prepared block.
  Bytes noRecords = {0, 0};
  Bytes emptyTable = {0, 0, 0, 0};
  // The picture table has a u32 count of 0. The prepared block is a single 0x123A chunk of 12
  // bytes, 20 in all.
  Bytes pkg = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0)), image::PackedChunk(0x1436, emptyTable),
                        image::PackedChunk(0x1438, caption), image::PackedChunk(0x143D, Bytes(72, 2)),
                        image::PackedChunk(0x143F, Bytes(64, 'U')),
                        image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("x"))),
                        image::PackedChunk(0x143A, image::FileList({"a"})),
                        image::PackedChunk(0x1440, image::Scrambled(noRecords, fmt::entries::kIniScrambleKey)),
                        image::PackedChunk(0x1441, image::Scrambled(Bytes{0, 0, 9}, fmt::entries::kRegistryScrambleKey)),
                        image::PackedChunk(0x1442, image::Scrambled(Bytes{0, 0, 9, 9}, fmt::entries::kFileEditScrambleKey)),
                        image::PackedChunk(0x1445, Bytes{0x3A, 0x12, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}),
                        image::ArchiveChunk({})});
  ASSERT_EQ(Load(pkg), 1);
  const PackageState& p = gEngine.package;
  EXPECT_STREQ(p.caption, "Hi");
  EXPECT_EQ(p.pageImagesLength, 4u);
  EXPECT_EQ(p.captionStyleLength, 72u);
  EXPECT_EQ(p.uninstallerImageLength, 64u);
  EXPECT_EQ(p.groups[0].iniEntriesLength, 2u);
  EXPECT_EQ(p.groups[0].registryEntriesLength, 3u);
  EXPECT_EQ(p.groups[0].fileEditsLength, 4u);
  EXPECT_EQ(p.groups[0].preparedLogLength, 20u);
  FreePackage();
  // p refers to gEngine.package itself, so these checks see the state after FreePackage.
  EXPECT_EQ(p.setupRecord, nullptr);
  EXPECT_EQ(p.pageImages, nullptr);
  EXPECT_EQ(p.caption, nullptr);
  EXPECT_EQ(p.captionStyle, nullptr);
  EXPECT_EQ(p.uninstallerImage, nullptr);
  EXPECT_EQ(p.magicSearchBuffer, nullptr);
  EXPECT_EQ(p.groups[0].header, nullptr);
  EXPECT_EQ(p.groups[0].fileList, nullptr);
  EXPECT_EQ(p.groups[0].iniEntries, nullptr);
  EXPECT_EQ(p.groups[0].registryEntries, nullptr);
  EXPECT_EQ(p.groups[0].fileEdits, nullptr);
  EXPECT_EQ(p.groups[0].preparedLog, nullptr);
  EXPECT_EQ(p.groups[0].installDirBuffer, nullptr);
  // With the groups freed, lookups fall back to the empty string.
  EXPECT_STREQ(LookupMessage(7, 0), "");
}

}  // namespace

namespace {

// Ferry's own options chunk (0x4652): u32 record size, u32 flags; written by hand here.
class FerryOptions : public LoadedPackageTest {};

// The record size must cover at least the two known words and stay inside the block. A larger size
// is accepted and its extra words are ignored. Only flag bit 1 is known; any other bit, or a
// second options chunk, refuses the load. TearDown and SetUp give each case fresh state.
TEST_F(FerryOptions, ReadCheckedAndOncePerPackage) {
  auto withOptions = [](std::vector<Bytes> options) {
    std::vector<Bytes> chunks = {image::PackedChunk(0x1435, image::SetupRecord(0))};
    for (Bytes& body : options) chunks.push_back(image::PackedChunk(0x4652, body));
    image::Group g;
    g.tables = {{7, {"Acme Setup"}}};
    chunks.push_back(image::PackedChunk(0x143E, image::GroupHeader(g)));
    chunks.push_back(image::PackedChunk(0x143A, image::FileList({"a.txt"})));
    chunks.push_back(image::ArchiveChunk(Bytes(4, 0)));
    return image::Package(chunks);
  };
  struct Case {
    const char* name;
    std::vector<Bytes> options;
    int loads;
    bool perUser;
  } cases[] = {
      {"no options: the classic package", {}, 1, false},
      {"per user", {image::Words({8, 1})}, 1, true},
      {"no flags", {image::Words({8, 0})}, 1, false},
      {"a longer record of a later version", {image::Words({12, 1, 0xFFFFFFFF})}, 1, true},
      {"cut short", {Bytes{8, 0, 0, 0, 1}}, 0, false},
      {"record size beyond the block", {image::Words({16, 1})}, 0, false},
      {"record size below the known fields", {image::Words({4, 1})}, 0, false},
      {"an unknown flag", {image::Words({8, 3})}, 0, false},
      {"twice", {image::Words({8, 1}), image::Words({8, 1})}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    EXPECT_EQ(Load(withOptions(c.options)), c.loads);
    if (c.loads) EXPECT_EQ(PerUserInstall(), c.perUser);
  }
}

}  // namespace
