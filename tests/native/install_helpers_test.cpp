/*
 * Checks the install helpers against tables of inputs and expected results: shortening a path in
 * place, a progress position between two bar ends, byte counts rounded up to whole clusters,
 * package texts whose single placeholder is filled without treating them as formats, decompressor
 * codes mapped to a status with their subject kept, and data locations turned into local paths and
 * numbered data file names. Each table case passes its input to the failure message, so a failing
 * row names itself. MapDecompressError writes into the run buffers, so that test resets engine
 * state, allocates them first and releases them at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "install/data_location.h"
#include "install/file_helpers.h"
#include "text/message_text.h"

namespace {

// Each input is shortened with a width of 30. The long paths keep their leading folders and the
// file name around a "..." folder. Paths that are short, or have fewer than two backslashes, come
// back unchanged.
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
    // 260 bytes hold every input with room to spare, and CompactPath rewrites this copy in place.
    char buffer[260];
    std::strcpy(buffer, c.in);
    CompactPath(buffer, 30);
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
}

// The expected value is from + (to - from) * done / total, truncated toward from. For example, 20
// + 40 * 1 / 3 = 33.3 gives 33, and 60 - 40 * 1 / 3 = 46.7 gives 47. A done of at least total,
// including a total of 0, gives to. The 32-bit totals make done * 100 overflow 32 bits, as
// 0xFFFFFFFE * 100 does.
TEST(ProgressBetween, MatchesTheExactProportionAndEndsAtTo) {
  struct Case {
    int from, to;
    uint64_t done, total;
    int expected;
  } cases[] = {
      {0, 100, 0, 7, 0},
      {0, 100, 3, 7, 42},  // 42.86, truncated
      {0, 100, 7, 7, 100},
      {20, 60, 1, 3, 33},  // 20 + 13.3
      {60, 20, 1, 3, 47},  // a falling bar truncates toward `from`: 60 - 13.3
      {10, 90, 9, 0, 90},  // nothing to do: the end at once
      {10, 90, 12, 10, 90},  // more than announced: held at the end
      // Totals beyond 23 bits: 4 GiB - 1 bytes, and entry counts of the full 32 bits.
      {0, 100, 0xFFFFFFFEull, 0xFFFFFFFFull, 99},
      {0, 100, 0x80000000ull, 0xFFFFFFFFull, 50},
      {25, 75, 1, 0xFFFFFFFFull, 25},
      {0, 100, (1ull << 40) / 3, 1ull << 40, 33},
  };
  // Stepping by 4099 samples the whole 23-bit range and compares each value with the exact
  // proportion, computed in 64 bits.
  for (const Case& c : cases)
    EXPECT_EQ(ProgressBetween(c.from, c.to, c.done, c.total), c.expected) << c.done << "/" << c.total;
  // Every percentage of a 23-bit total is the exact integer proportion.
  for (uint32_t done = 0; done <= 8388607; done += 4099)
    ASSERT_EQ(ProgressBetween(0, 100, done, 8388607), int(uint64_t(done) * 100 / 8388607)) << done;
}

// Bytes become kilobytes rounded up, then a multiple of clusterKB rounded up. For example, 5000
// bytes is 4.9 KB, so 5 KB, so 6 KB in 3 KB clusters. A clusterKB of 0 leaves plain kilobytes.
// 0xFFFFFFFF bytes is 4194304 KB, and in 3 KB clusters it rounds to 4194306 without overflowing.
TEST(ClustersKB, RoundsUpToWholeClusters) {
  struct Case {
    uint32_t bytes, clusterKB, expected;
  } cases[] = {
      {0, 4, 0},          {1, 4, 4},           {4096, 4, 4},        {4097, 4, 8},
      {1023, 1, 1},       {1025, 1, 2},        {3 * 1024, 0, 3},    {5000, 3, 6},
      {0xFFFFFFFFu, 4, 4194304}, {0xFFFFFFFFu, 64, 4194304}, {0xFFFFFFFFu, 3, 4194304 + 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClustersKB(c.bytes, c.clusterKB), c.expected) << c.bytes << " in " << c.clusterKB;
}

// The return value is the length of the whole filled text, even when the buffer is too small.
// "ab%s" with "cdef" is "abcdef", length 6, and only "abcd" plus the terminator fit in 5 bytes.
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

// Every "%d" takes the number, so both placeholders in the second text become 12. Negative numbers
// keep their sign.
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

// The table pairs each decompressor code with its expected status; codes 1 and 7 give the same
// one. After the calls, the subject of the last call stays in gEngine.run.errorSubject.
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

// The kind comes from the scheme, whatever its case. A local path is given only when a file
// location names a drive letter or a "\\\\" share, with forward slashes turned into backslashes. A
// relative location or a bare ":" still counts as a local file but gives no path.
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
