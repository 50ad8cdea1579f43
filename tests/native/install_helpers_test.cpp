#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "install/data_location.h"
#include "install/file_helpers.h"
#include "text/message_text.h"

namespace {

TEST(CompactPath, ShortensMiddleFolders) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Program Files\\Sample\\Data\\readme.txt", "C:\\Program Files\\...\\readme.txt"},
      {"D:\\a\\bb\\ccc\\dddd\\eeeee\\report-2014.txt", "D:\\a\\bb\\ccc\\...\\report-2014.txt"},
      {"C:\\Apps\\x.txt", "C:\\Apps\\x.txt"},
      {"no-backslash-but-a-very-long-name-indeed.txt", "no-backslash-but-a-very-long-name-indeed.txt"},
      {"C:\\only-one-backslash-and-a-very-long-name.txt", "C:\\only-one-backslash-and-a-very-long-name.txt"},
  };
  for (const Case& c : cases) {
    char buffer[260];
    std::strcpy(buffer, c.in);
    CompactPath(buffer, 30);
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
}

TEST(FillSubject, ReplacesOnlyThePlaceholder) {
  char out[64];
  EXPECT_EQ(FillSubject(out, sizeof out, "Cannot open %s.", "a.txt"), 18u);
  EXPECT_STREQ(out, "Cannot open a.txt.");
  // Other percent signs of a package text are copied, never interpreted.
  FillSubject(out, sizeof out, "%d%% of %s %n%x", "y");
  EXPECT_STREQ(out, "%d%% of y %n%x");
  // A small buffer stays terminated and the full length is reported.
  char small[5];
  EXPECT_EQ(FillSubject(small, sizeof small, "ab%s", "cdef"), 6u);
  EXPECT_STREQ(small, "abcd");
}

TEST(FillNumber, ReplacesOnlyTheNumberPlaceholder) {
  char out[64];
  EXPECT_EQ(FillNumber(out, sizeof out, "Insert disk %d.", 3), 14u);
  EXPECT_STREQ(out, "Insert disk 3.");
  // A package text is never a format: "%s" and "%n" stay as they are.
  FillNumber(out, sizeof out, "%s disk %d of %d %n", 12);
  EXPECT_STREQ(out, "%s disk 12 of 12 %n");
  FillNumber(out, sizeof out, "%d", -40);
  EXPECT_STREQ(out, "-40");
}

TEST(MapDecompressError, CodesAndSubject) {
  ResetEngineState();
  ASSERT_EQ(AllocateRunBuffers(), 1);
  struct {
    int code, status;
  } cases[] = {{1, 31}, {2, 12}, {3, 18}, {4, 19}, {7, 31}};
  for (auto c : cases) EXPECT_EQ(MapDecompressError(c.code, "x.dll"), c.status) << c.code;
  EXPECT_STREQ(gEngine.run.errorSubject, "x.dll");
  ReleaseRunBuffers();
}

}  // namespace

namespace {

TEST(DataLocation, LocalFileLocationsNameADrivePathOrAShare) {
  struct Case {
    const char* location;
    DataLocationKind kind;
    const char* path;  // nullptr: no local path
  } cases[] = {
      {"file:///D:/acme/12.bin", kLocationLocalFile, "D:\\acme\\12.bin"},
      {"FILE://d:\\acme\\12.bin", kLocationLocalFile, "d:\\acme\\12.bin"},
      {"file://D:/mixed\\slashes/1.bin", kLocationLocalFile, "D:\\mixed\\slashes\\1.bin"},
      {"file:////server/share/1.bin", kLocationLocalFile, "\\\\server\\share\\1.bin"},
      {"file://\\\\server\\share\\1.bin", kLocationLocalFile, "\\\\server\\share\\1.bin"},
      {"file://relative/1.bin", kLocationLocalFile, nullptr},
      {"file://:\\1.bin", kLocationLocalFile, nullptr},
      {"https://example.com/1.bin", kLocationWeb, nullptr},
      {"HTTP://example.com/1.bin", kLocationWeb, nullptr},
      {"ftp://example.com/1.bin", kLocationUnusable, nullptr},
      {"", kLocationUnusable, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KindOfDataLocation(c.location), c.kind) << c.location;
    char out[260];
    const bool local = LocalPathOfLocation(c.location, out, sizeof out);
    EXPECT_EQ(local, c.path != nullptr) << c.location;
    if (c.path) EXPECT_STREQ(out, c.path) << c.location;
  }
}

TEST(DataLocation, DataFileNamesAppendTheNumberAndFitOrFail) {
  char out[32];
  ASSERT_TRUE(DataFileName("https://e.com/", 4294967295u, out, sizeof out));
  EXPECT_STREQ(out, "https://e.com/4294967295.bin");
  ASSERT_TRUE(DataFileName("C:\\t\\", 0, out, sizeof out));
  EXPECT_STREQ(out, "C:\\t\\0.bin");
  char small[12];
  EXPECT_FALSE(DataFileName("https://e.com/", 7, small, sizeof small));
  EXPECT_STREQ(small, "");
}

}  // namespace
