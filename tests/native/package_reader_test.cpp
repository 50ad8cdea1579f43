#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/bytes.h"
#include "package/messages.h"
#include "package/package_reader.h"
#include "loaded_package.h"
#include "package_image.h"
#include "startup/engine_state.h"
#include "startup/platform_host.h"

namespace {

using image::Bytes;

class PackageReader : public LoadedPackageTest {
 protected:
  static image::Group GroupWithTexts(const std::string& title) {
    image::Group g;
    std::vector<std::string> general(36);
    general[0] = title;
    general[31] = "The package is incomplete.";
    g.tables = {{7, general}, {8, {"Back", "Next", "Cancel"}}};
    return g;
  }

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
  EXPECT_EQ(p.packageStart, 2048u + 6);
  EXPECT_STREQ(p.packagePath, "setup.exe");
  EXPECT_EQ(p.groupCount, 1);
  EXPECT_EQ(p.setupRecordLength, 0xB2u);
  EXPECT_EQ(fmt::LoadU32(p.setupRecord + 0x0C), 400u);
  EXPECT_EQ(p.archiveSize, 1000u);
  EXPECT_EQ(p.archiveDataPosition, pkg.size() - 1000);
  EXPECT_EQ(p.archiveSizeFieldPosition, pkg.size() - 1004);
  EXPECT_EQ(p.volumeBytesLeft, 1000u);
  EXPECT_EQ(gEngine.current.index, 0);
  EXPECT_EQ(gEngine.current.fileCount, 2u);
  EXPECT_STREQ(p.groups[0].strings[kGroupFolderName], "Acme");
  EXPECT_STREQ(p.groups[0].strings[kGroupDefaultFolder], "C:\\Acme");
  EXPECT_EQ(p.groups[0].strings[kGroupIniFile], nullptr);
  EXPECT_STREQ(LookupMessage(7, 0), "Acme Setup");
  EXPECT_STREQ(LookupMessage(8, 2), "Cancel");
  EXPECT_EQ(gHostUi.messageBoxCount, 0);
}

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
    FreePackage();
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
  EXPECT_EQ(gEngine.package.archiveDataPosition, head.size() + 8 + 4);

  // Without an archive chunk, or cut inside a chunk, there is nothing to copy.
  for (const Bytes& bad : {head, Bytes(pkg.begin(), pkg.begin() + long(head.size()) - 3), Bytes(100, 'S')}) {
    HostRegisterMemoryFile("other.exe", bad.data(), bad.size());
    FileRef g = OpenFileForRead("other.exe");
    EXPECT_EQ(LengthWithoutArchiveData(g), 0u);
    CloseFile(g);
  }
  HostRegisterMemoryFile("other.exe", nullptr, 0);
  EXPECT_EQ(LengthWithoutArchiveData(nullptr), 0u);
}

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
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    std::strcpy(gEngine.run.modulePath, "setup.exe");
    Bytes list;
    image::Put32(list, uint32_t(c.list.size()));
    for (auto [w, h] : c.list) {
      image::Put32(list, uint32_t(w));
      image::Put32(list, uint32_t(h));
    }
    std::vector<Bytes> chunks = {image::PackedChunk(0x1435, image::SetupRecord(0)),
                                 image::PackedChunk(0x1444, list)};
    for (size_t i = 0; i < c.list.size(); ++i) chunks.push_back(image::PackedChunk(0x1437, Bytes(10 + i, uint8_t('A' + i))));
    chunks.push_back(image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("x"))));
    chunks.push_back(image::ArchiveChunk({}));
    ASSERT_EQ(Load(image::Package(chunks)), 1);
    if (c.loaded < 0) {
      EXPECT_EQ(gEngine.package.screenImage, nullptr);
    } else {
      ASSERT_NE(gEngine.package.screenImage, nullptr);
      EXPECT_EQ(gEngine.package.screenImageLength, 10u + c.loaded);
      EXPECT_EQ(gEngine.package.screenImage[0], 'A' + c.loaded);
    }
  }
}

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
  chunks.push_back(image::ArchiveChunk(Bytes(100, 0)));
  pkg = image::Package(chunks);
  pkg.resize(pkg.size() - 50);
  EXPECT_EQ(Load(pkg), 1);
  // Without the selector, a file that ends between chunks is unreadable.
  FreePackage();
  chunks.erase(chunks.begin() + 4, chunks.end());
  EXPECT_EQ(Load(image::Package(chunks)), 0);
}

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
  image::Set32(record, 0x7E + 4 * 5, uint32_t(record.size()));
  record.resize(record.size() + 0x38, 0);  // a PageLayout without controls
  ASSERT_EQ(Load(image::Package({image::PackedChunk(0x1435, record),
                                 image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("x"))),
                                 image::ArchiveChunk({})})),
            1);
  EXPECT_EQ(gEngine.package.pageLayouts[5], gEngine.package.setupRecord + 0xB2);
  EXPECT_EQ(gEngine.package.pageLayouts[0], nullptr);
}

TEST_F(PackageReader, FindsTheMarkerOnlyInsideTheSearchWindow) {
  Bytes body = Basic({});
  Bytes chunks(body.begin() + 2048 + 6, body.end());
  struct Case {
    size_t stub;
    int loads;
  } cases[] = {{1020, 1}, {1019, 0}, {1000, 0}, {1012 + 1998988 - 6, 1}, {1012 + 1998988 - 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stub);
    FreePackage();
    Bytes pkg = image::Package({chunks}, c.stub);
    EXPECT_EQ(Load(pkg), c.loads);
    if (c.loads) EXPECT_EQ(gEngine.package.packageStart, c.stub + 6);
  }
}

TEST_F(PackageReader, FailsSilentlyOnMissingFileOrEarlyEnd) {
  std::strcpy(gEngine.run.modulePath, "no-such-file.exe");
  EXPECT_EQ(LoadPackage(), 0);
  std::strcpy(gEngine.run.modulePath, "setup.exe");
  Bytes pkg = Basic(Bytes(100, 0));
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
  Bytes badString = header([](Bytes& h) { image::Set32(h, 0x0C, uint32_t(h.size())); });
  Bytes unterminated = header([](Bytes& h) { h.back() = 'x'; });
  Bytes badTable = header([](Bytes& h) { image::Set32(h, 0x56 + 4 * 3, uint32_t(h.size() - 1)); });
  Bytes hugeCount = header([](Bytes& h) {
    uint32_t at = fmt::LoadU32(h.data() + 0x56 + 4 * 7);
    h[at] = 0xFF;
    h[at + 1] = 0xFF;
  });
  Bytes noPageEnd = header([](Bytes& h) { std::memset(h.data() + 0x44, 0, 15); });
  Bytes shortRecord(0xB1, 0);
  Bytes badLayout = image::SetupRecord(0);
  image::Set32(badLayout, 0x7E, 0xB2);
  Bytes badButtons = image::SetupRecord(0);
  image::Set32(badButtons, 0x5C, 2);
  image::Set32(badButtons, 0x60, 0x90);
  Bytes badMarker = image::SetupRecord(0, 0x80000002, "Software\\Acme");
  badMarker.back() = 'x';
  Bytes badList = image::FileList({"a.txt"});
  badList[4] = 200;  // entrySize past the list
  Bytes shortEntry = image::FileList({"a.txt"});
  shortEntry[4] = 40;
  Bytes badResolution;
  image::Put32(badResolution, 3);
  image::Put32(badResolution, 640);

  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
  };
  Bytes setup = image::PackedChunk(0x1435, image::SetupRecord(0));
  Bytes group = image::PackedChunk(0x143E, goodHeader);
  Bytes archive = image::ArchiveChunk({});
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

TEST_F(PackageReader, FreePackageReleasesEverything) {
  // Give the caption its terminator.
  Bytes caption = image::Text("Hi");
  caption.push_back(0);
  Bytes pkg = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0)), image::PackedChunk(0x1436, Bytes(8, 1)),
                        image::PackedChunk(0x1438, caption), image::PackedChunk(0x143D, Bytes(8, 2)),
                        image::PackedChunk(0x143F, Bytes(64, 'U')),
                        image::PackedChunk(0x143E, image::GroupHeader(GroupWithTexts("x"))),
                        image::PackedChunk(0x143A, image::FileList({"a"})), image::PackedChunk(0x1440, Bytes(3, 4)),
                        image::PackedChunk(0x1441, Bytes(5, 5)), image::PackedChunk(0x1442, Bytes(6, 6)),
                        image::PackedChunk(0x1445, Bytes(7, 7)), image::ArchiveChunk({})});
  ASSERT_EQ(Load(pkg), 1);
  const PackageState& p = gEngine.package;
  EXPECT_STREQ(p.caption, "Hi");
  EXPECT_EQ(p.uninstallerImageLength, 64u);
  EXPECT_EQ(p.groups[0].iniEntriesLength, 3u);
  EXPECT_EQ(p.groups[0].registryEntriesLength, 5u);
  EXPECT_EQ(p.groups[0].fileEditsLength, 6u);
  EXPECT_EQ(p.groups[0].preparedLogLength, 7u);
  FreePackage();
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
  EXPECT_STREQ(LookupMessage(7, 0), "");
}

}  // namespace
