// The archive reader across volumes: setup.D01, setup.D02 ... beside the package,
// read mid-stream and by seeking, with missing, empty and cut volumes and the disk
// prompt of a temporary copy, all from memory images.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "base/platform_host.h"
#include "install/archive.h"
#include "install/file_helpers.h"
#include "package/package_reader.h"
#include "package/stream_reader.h"
#include "package/volumes.h"
#include "loaded_package.h"
#include "package_image.h"

namespace {

using image::Bytes;

constexpr const char* kPackage = "C:\\media\\setup.exe";

Bytes Sample(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    b[i] = uint8_t(seed >> 16);  // barely compressible: streams stay long
  }
  return b;
}

// Three files stored back to back, the archive cut into parts of the given lengths
// (the last part takes the rest): volume 0 in the package, the others as .Dnn files.
struct Spanned {
  std::vector<Bytes> files;
  std::vector<image::Entry> entries;
  Bytes archive;
  Bytes package;
  std::map<std::string, Bytes> volumes;  // path -> bytes
};

Spanned Span(const std::vector<size_t>& cuts) {
  Spanned s;
  for (uint32_t i = 0; i < 3; ++i) {
    s.files.push_back(Sample(3000 + 2500 * i, i + 1));
    image::Entry e;
    image::StoreFile(s.archive, e, s.files.back());
    s.entries.push_back(e);
  }
  std::vector<Bytes> parts;
  size_t at = 0;
  for (size_t cut : cuts) {
    parts.emplace_back(s.archive.begin() + ptrdiff_t(at), s.archive.begin() + ptrdiff_t(at + cut));
    at += cut;
  }
  parts.emplace_back(s.archive.begin() + ptrdiff_t(at), s.archive.end());
  s.package = image::Package({image::ArchiveChunk(parts[0])});
  for (size_t k = 1; k < parts.size(); ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "C:\\media\\setup.D%02zu", k);
    s.volumes[name] = image::Volume(parts[k]);
  }
  return s;
}

class Volumes : public testing::Test {
 protected:
  Spanned s;
  std::vector<std::string> registered;

  void SetUp() override {
    ResetEngineState();
    HostResetUi();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    std::strcpy(gEngine.run.modulePath, kPackage);
  }
  void TearDown() override {
    HostResetUi();  // drops the prompt script, which refers to the test's locals
    CloseArchive();
    FreePackage();
    for (const std::string& name : registered) HostRegisterMemoryFile(name.c_str(), nullptr, 0);
    ReleaseRunBuffers();
  }
  void Register(const std::string& name, const Bytes& bytes) {
    HostRegisterMemoryFile(name.c_str(), bytes.data(), bytes.size());
    registered.push_back(name);
  }
  // Loads s.package as the package with s.volumes beside it and opens the archive.
  void Open() {
    Register(kPackage, s.package);
    for (const auto& [name, bytes] : s.volumes) Register(name, bytes);
    ASSERT_EQ(LoadPackage(), 1);
    ASSERT_EQ(OpenArchive(), 0);
  }
  // Seeks to entry i's data and decodes it; the decoder's result.
  int Decode(size_t i, Bytes* out) {
    if (int err = SeekArchive(s.entries[i].dataOffset)) return 100 + err;
    out->assign(s.files[i].size(), 0);
    uint32_t produced = 0;
    return DecompressToMemory(out->data(), &gEngine.package.archiveFile, uint32_t(out->size()),
                              s.entries[i].storedSize, &produced);
  }
};

TEST_F(Volumes, NamesFollowThePackagesName) {
  struct Case {
    const char* package;
    int number;
    const char* volume;
  } cases[] = {
      {"C:\\media\\setup.exe", 1, "C:\\media\\setup.D01"},
      {"C:\\media\\setup.exe", 2, "C:\\media\\setup.D02"},
      {"C:\\media\\setup.exe", 12, "C:\\media\\setup.D12"},
      {"C:\\media\\setup.exe", 100, "C:\\media\\setup.D100"},
      {"C:\\media\\setup", 1, "C:\\media\\setup.D01"},
      {"C:\\my.media\\setup", 3, "C:\\my.media\\setup.D03"},
      {"C:\\media\\setup.exe", 0, "C:\\media\\setup.exe"},
  };
  for (const Case& c : cases) {
    std::strcpy(gEngine.package.packagePath, c.package);
    char out[kPathSize];
    VolumePath(out, c.number);
    EXPECT_STREQ(out, c.volume) << c.package << " " << c.number;
  }
}

// Every file read in order, and each one again by seeking, with the archive cut at
// places inside the streams, at their borders and with an empty volume between.
TEST_F(Volumes, FilesThatCrossVolumeBordersDecodeWhole) {
  struct Case {
    const char* name;
    std::vector<size_t> cuts;
  } cases[] = {
      {"one volume", {}},
      {"cut inside the first stream", {1000}},
      {"cuts inside every stream", {1000, 4000, 6000}},
      {"cut at a stream's border", {0}},  // volume 0 holds nothing
      {"an empty volume between", {3100, 0, 2000}},
      {"a volume inside one stream", {3200, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    s = Span(c.cuts);
    Open();
    for (size_t i = 0; i < 3; ++i) {
      Bytes out;
      ASSERT_EQ(Decode(i, &out), kDecodeOk) << i;
      EXPECT_EQ(out, s.files[i]) << i;
    }
    EXPECT_EQ(gEngine.package.volumeNumber, int(c.cuts.size()));
    // Going back to an earlier file walks the volumes again from the package on.
    Bytes again;
    ASSERT_EQ(Decode(0, &again), kDecodeOk);
    EXPECT_EQ(again, s.files[0]);
    EXPECT_EQ(gEngine.package.volumeError, 0);
  }
}

TEST_F(Volumes, AnArchiveOfOneVolumeNeverLooksForAnother) {
  s = Span({});
  Open();
  for (size_t i = 0; i < 3; ++i) {
    Bytes out;
    ASSERT_EQ(Decode(i, &out), kDecodeOk);
  }
  EXPECT_EQ(gHostUi.folderListings, 0);
  EXPECT_EQ(gEngine.package.volumeNumber, 0);
}

// A broken setup.D02 (the second file's stream runs from volume 1 into it): the read
// or the seek fails, the installation's code is 18 and names that volume, and no
// prompt is shown outside a temporary copy.
TEST_F(Volumes, AMissingEmptyOrCutVolumeIsReportedByName) {
  struct Case {
    const char* name;
    bool present;
    size_t keep;  // bytes of the volume file kept (SIZE_MAX: all)
    bool thirdFails;  // the third file fails, not the second
  } cases[] = {
      {"missing", false, 0, false},
      {"empty", true, 0, false},
      {"length field cut", true, 3, false},
      {"shorter than its length says", true, 200, false},
      {"cut after the second file", true, 2 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    s = Span({1000, 7000});  // file 1 runs from D01 into D02; file 2 lies in D02
    Bytes& d02 = s.volumes["C:\\media\\setup.D02"];
    const size_t file1End = s.entries[1].dataOffset + s.entries[1].storedSize;
    size_t keep = c.thirdFails ? 4 + (file1End - 8000) + 10 : c.keep;
    if (!c.present) s.volumes.erase("C:\\media\\setup.D02");
    else d02.resize(keep);
    Open();
    Bytes out;
    ASSERT_EQ(Decode(0, &out), kDecodeOk);
    if (c.thirdFails) {
      ASSERT_EQ(Decode(1, &out), kDecodeOk);
      EXPECT_EQ(out, s.files[1]);
      EXPECT_EQ(Decode(2, &out), kDecodeReadError);
    } else {
      EXPECT_EQ(Decode(1, &out), kDecodeReadError);
    }
    EXPECT_EQ(gEngine.package.volumeError, kVolumeMissing);
    EXPECT_EQ(MapDecompressError(kDecodeReadError, "second.bin"), 18);
    EXPECT_STREQ(gEngine.run.errorSubject, "C:\\media\\setup.D02");
    EXPECT_EQ(gHostUi.messageBoxCount, 0);
  }
}

TEST_F(Volumes, SeekingIntoAMissingVolumeGivesEighteen) {
  s = Span({1000, 7000});
  s.volumes.erase("C:\\media\\setup.D01");
  Open();
  EXPECT_EQ(SeekArchive(s.entries[2].dataOffset), 18);
  EXPECT_EQ(gEngine.run.installStatus, 18);
  EXPECT_STREQ(gEngine.run.errorSubject, "C:\\media\\setup.D01");
}

// A temporary copy asks for the disk of a missing volume: OK tries again, Cancel asks
// whether to stop, No goes back to the prompt, Yes gives up with code 15.
TEST_F(Volumes, TheDiskPromptOfATemporaryCopy) {
  enum { kOk = 1, kCancel = 2, kYes = 6, kNo = 7 };
  struct Case {
    const char* name;
    std::vector<int> answers;
    int putBackAfter;  // the volume appears after this many boxes (0: never)
    int boxes;
    bool installs;
  } cases[] = {
      {"OK after the disk is in", {kOk}, 1, 1, true},
      {"OK twice, the disk comes late", {kOk, kOk}, 2, 2, true},
      {"Cancel, then No, then OK", {kCancel, kNo, kOk}, 3, 3, true},
      {"Cancel and Yes", {kCancel, kYes}, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    s = Span({1000, 7000});
    image::Group g;
    g.tables = {{7, std::vector<std::string>(29)}};
    g.tables[0].second[0] = "Product";
    g.tables[0].second[13] = "Stop installing?";
    g.tables[0].second[28] = "Insert disk %d, then press OK. %s stays.";
    s.package = image::Package({image::PackedChunk(0x1435, image::SetupRecord(0)),
                                image::PackedChunk(0x143E, image::GroupHeader(g)),
                                image::PackedChunk(0x143A, image::FileListOf(s.entries)),
                                image::ArchiveChunk(Bytes(s.archive.begin(), s.archive.begin() + 1000))});
    const Bytes d02 = s.volumes["C:\\media\\setup.D02"];
    s.volumes.erase("C:\\media\\setup.D02");
    gEngine.run.tempCopy = true;
    Open();
    gHostUi.answers.assign(c.answers.begin(), c.answers.end());
    std::vector<std::string> texts;
    gHostUi.onMessageBox = [&] {
      texts.push_back(gHostUi.lastText);
      if (int(texts.size()) == c.putBackAfter) Register("C:\\media\\setup.D02", d02);
    };
    Bytes out;
    ASSERT_EQ(Decode(0, &out), kDecodeOk);
    const int result = Decode(1, &out);
    EXPECT_EQ(gHostUi.messageBoxCount, c.boxes);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Insert disk 3, then press OK. %s stays.");  // the package is disk 1
    if (c.installs) {
      EXPECT_EQ(result, kDecodeOk);
      EXPECT_EQ(out, s.files[1]);
      EXPECT_EQ(gEngine.run.installStatus, 0);
    } else {
      EXPECT_EQ(result, kDecodeReadError);
      EXPECT_EQ(texts[1], "Stop installing?");
      EXPECT_EQ(gEngine.run.installStatus, 15);
      EXPECT_EQ(gEngine.run.pageResult, 2);
      EXPECT_TRUE(gEngine.run.cancelled);
      EXPECT_EQ(MapDecompressError(kDecodeReadError, "second.bin"), 15);
    }
    EXPECT_GE(gHostUi.folderListings, c.boxes);  // the folder is looked at again each time
  }
}

// With message boxes suppressed nobody can change the disk: the volume is missing.
TEST_F(Volumes, SuppressedBoxesReportTheMissingVolume) {
  s = Span({1000});
  s.volumes.clear();
  gEngine.run.tempCopy = true;
  gEngine.run.suppressBoxes = true;
  Open();
  EXPECT_EQ(SeekArchive(s.entries[1].dataOffset), 18);
  EXPECT_STREQ(gEngine.run.errorSubject, "C:\\media\\setup.D01");
  EXPECT_EQ(gHostUi.messageBoxCount, 0);
}

}  // namespace
