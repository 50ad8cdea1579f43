// Checks before and around the copy phase that guard the machine: the length of the
// install folder and the creation of temporary files.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "install/checks.h"
#include "install/file_helpers.h"
#include "win_test_util.h"

namespace {

// The install folder lives in a kPathSize buffer; the check appends a backslash to
// it. A buffer with guard bytes behind those kPathSize shows any write past it.
TEST(InstallFolder, LongFoldersNeverWritePastTheirBuffer) {
  struct Case {
    size_t length;
    bool fits;  // the folder and its closing backslash fit in the buffer
  } cases[] = {{257, true}, {258, true}, {259, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " characters");
    ResetEngineState();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    gEngine.run.silent = true;
    char* owned = gEngine.run.currentInstallDir;
    char guarded[kPathSize + 16];
    std::memset(guarded, 0x5A, sizeof guarded);
    std::string folder = "C:\\" + std::string(c.length - 3, 'f');
    std::memcpy(guarded, folder.c_str(), folder.size() + 1);
    gEngine.run.currentInstallDir = guarded;
    int result = CheckInstallFolder();
    for (size_t i = kPathSize; i < sizeof guarded; ++i) ASSERT_EQ(guarded[i], 0x5A) << "byte " << i;
    ASSERT_LT(std::strlen(guarded), size_t(kPathSize));
    if (c.fits && result == 0)
      EXPECT_EQ(std::string(guarded), folder + "\\");
    else
      EXPECT_EQ(result, kErrorBadFolder);
    if (!c.fits) EXPECT_EQ(result, kErrorBadFolder) << "no room for the closing backslash";
    gEngine.run.currentInstallDir = owned;
    ReleaseRunBuffers();
  }
}

class TempFiles : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    ResetEngineState();
    gEngine.run.isNT = (GetVersion() & 0x80000000u) == 0;
    dir = wintest::TempFolder();
  }
  // Creates the temporary file for path and closes it; returns its name ("" when none).
  std::string Create(const std::string& path) {
    char out[kPathSize];
    FileRef f = CreateTempFile(out, path.c_str(), ".$$A");
    if (!f) return out;
    CloseFile(f);
    return out;
  }
};

TEST_F(TempFiles, ExtensionIsReplacedAndTheLastCharacterRaisedWhileTaken) {
  EXPECT_EQ(Create(dir + "file.txt"), dir + "file.$$A");
  EXPECT_EQ(Create(dir + "file.txt"), dir + "file.$$B") << "the first is still there";
  EXPECT_EQ(Create(dir + "noext"), dir + "noext.$$A");
  // A dot in a folder name is no extension of the file.
  ASSERT_TRUE(CreateDirectoryA((dir + "a.b").c_str(), nullptr));
  EXPECT_EQ(Create(dir + "a.b\\file"), dir + "a.b\\file.$$A");
  // A folder of the name is passed over too.
  ASSERT_TRUE(CreateDirectoryA((dir + "folder.$$A").c_str(), nullptr));
  EXPECT_EQ(Create(dir + "folder.txt"), dir + "folder.$$B");
}

TEST_F(TempFiles, APlantedFileIsNeverWrittenThrough) {
  ASSERT_TRUE(wintest::WriteBytes(dir + "app.$$A", {'p', 'l', 'a', 'n', 't'}));
  char out[kPathSize];
  FileRef f = CreateTempFile(out, (dir + "app.exe").c_str(), ".$$A");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(out), dir + "app.$$B");
  ASSERT_TRUE(WriteFileBytes(f, "new", 3));
  CloseFile(f);
  EXPECT_EQ(wintest::ReadBytes(dir + "app.$$A"), (std::vector<uint8_t>{'p', 'l', 'a', 'n', 't'}));
  EXPECT_EQ(wintest::ReadBytes(out), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

TEST_F(TempFiles, EveryNameTakenGivesNoFile) {
  // From "$" the last character runs up to "~": every one of those names is taken.
  // A character that cannot end a file name here fails to create for the engine as it
  // does for the test, which counts as taken too.
  int planted = 0;
  for (char last = '$'; last <= '~'; ++last) planted += wintest::WriteBytes(dir + "full.$$" + last, {'x'});
  ASSERT_GT(planted, 80);
  char out[kPathSize];
  FileRef f = CreateTempFile(out, (dir + "full.dat").c_str(), ".$$$");
  EXPECT_EQ(f, nullptr);
  EXPECT_STREQ(out, "") << "no name is handed out";
  CloseFile(f);
}

}  // namespace
