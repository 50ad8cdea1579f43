#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "base/platform_host.h"
#include "loaded_package.h"
#include "package/messages.h"
#include "package/package_reader.h"
#include "package_image.h"

namespace {

using image::Bytes;

class Messages : public LoadedPackageTest {
 protected:
  void LoadGroups(const std::vector<image::Group>& groups) {
    std::vector<Bytes> chunks = {image::PackedChunk(0x1435, image::SetupRecord(0))};
    for (const image::Group& g : groups) chunks.push_back(image::PackedChunk(0x143E, image::GroupHeader(g)));
    chunks.push_back(image::ArchiveChunk({}));
    ASSERT_EQ(Load(image::Package(chunks)), 1);
  }
  static image::Group Group(const std::string& lang, const std::string& folder) {
    image::Group g;
    g.defaultFolder = folder;
    std::vector<std::string> general(36);
    for (int i = 0; i < 36; ++i) general[i] = lang + " 7/" + std::to_string(i);
    g.tables = {{7, general}, {0, {lang + " welcome"}}};
    return g;
  }
};

TEST_F(Messages, LookupNeverFails) {
  EXPECT_STREQ(LookupMessage(7, 0), "");  // before any group is current
  LoadGroups({Group("en", "C:\\A")});
  EXPECT_STREQ(LookupMessage(7, 0), "en 7/0");
  EXPECT_STREQ(LookupMessage(7, 35), "en 7/35");
  EXPECT_STREQ(LookupMessage(7, 36), "");
  EXPECT_STREQ(LookupMessage(13, 0), "");
  EXPECT_STREQ(LookupMessage(-1, 0), "");
  EXPECT_STREQ(LookupMessage(7, -1), "");  // entry 0xFFFF
  EXPECT_STREQ(LookupMessage(7, 0x10000 + 3), "en 7/3");  // the entry is taken as 16 bits
  EXPECT_STREQ(LookupMessage(1, 0), "");  // absent table
  EXPECT_STREQ(LookupMessage(0, 0), "en welcome");
}

TEST_F(Messages, AskYesNo) {
  LoadGroups({Group("en", "C:\\A")});
  // Yes: the question, then the notice.
  gHostUi.nextAnswer = 6;
  EXPECT_EQ(AskYesNo(13, 15), 1);
  EXPECT_EQ(gHostUi.messageBoxCount, 2);
  EXPECT_EQ(gHostUi.lastText, "en 7/15");
  EXPECT_EQ(gHostUi.lastType, 0x40u);
  EXPECT_EQ(gHostUi.lastTitle, "en 7/0");
  // No: only the question.
  HostResetUi();
  gHostUi.nextAnswer = 7;
  EXPECT_EQ(AskYesNo(13, 15), 0);
  EXPECT_EQ(gHostUi.messageBoxCount, 1);
  EXPECT_EQ(gHostUi.lastText, "en 7/13");
  EXPECT_EQ(gHostUi.lastType, 0x24u);
  // An empty question counts as yes and shows nothing; notice 0 means none.
  HostResetUi();
  gHostUi.nextAnswer = 7;
  EXPECT_EQ(AskYesNo(40, 0), 1);
  EXPECT_EQ(gHostUi.messageBoxCount, 0);
}

TEST_F(Messages, EachGroupKeepsItsOwnFolder) {
  LoadGroups({Group("en", "C:\\English"), Group("de", "C:\\Deutsch")});
  EXPECT_EQ(gEngine.current.index, 0);
  EXPECT_STREQ(gEngine.run.currentInstallDir, "C:\\English");
  SelectInstallGroup(1);
  EXPECT_STREQ(LookupMessage(7, 0), "de 7/0");
  EXPECT_STREQ(gEngine.run.currentInstallDir, "C:\\Deutsch");
  std::strcpy(gEngine.run.currentInstallDir, "D:\\Chosen");
  SelectInstallGroup(0);
  EXPECT_STREQ(gEngine.run.currentInstallDir, "C:\\English");
  SelectInstallGroup(1);
  EXPECT_STREQ(gEngine.run.currentInstallDir, "D:\\Chosen");
  EXPECT_STREQ(LookupMessage(0, 0), "de welcome");
}

TEST_F(Messages, AFolderFromTheCommandLineWinsOverTheDiscoveredOne) {
  std::strcpy(gEngine.run.folderOverride, "D:\\Given Folder");
  LoadGroups({Group("en", "C:\\English"), Group("de", "C:\\Deutsch")});
  EXPECT_STREQ(gEngine.run.currentInstallDir, "D:\\Given Folder");
  SelectInstallGroup(1);
  EXPECT_STREQ(gEngine.run.currentInstallDir, "D:\\Given Folder");
}

TEST_F(Messages, SuppressedBoxesTakeTheirDefaultAnswer) {
  LoadGroups({Group("en", "C:\\A")});
  gEngine.run.suppressBoxes = true;
  gHostUi.nextAnswer = 7;  // what a user would have said, never asked
  const struct {
    unsigned type;
    int answer;
  } cases[] = {
      {0x40, 1},         // notice: OK
      {0x24, 6},         // yes/no: Yes
      {0x124, 7},        // yes/no with No as the default button
      {0x41, 1},         // OK/Cancel: OK
      {0x141, 2},        // OK/Cancel with Cancel as the default button
      {0x203, 2},        // yes/no/cancel with the third button as the default
      {0x2, 3},          // abort/retry/ignore: Abort
      {0x5, 4},          // retry/cancel: Retry
      {0x204, 6},        // a third default button that yes/no does not have: the first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ShowMessage("text", c.type), c.answer);
  }
  EXPECT_EQ(AskYesNo(13, 15), 1);
  EXPECT_EQ(gHostUi.messageBoxCount, 0);
}

}  // namespace
