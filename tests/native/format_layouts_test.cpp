// The readers of format/ that have bounds of their own: the chunk cursor, the marker
// search, the install log's counted strings and records, and the views of the font
// and the caption style. Inputs are made from hand-written bytes, not from the
// encoders under test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/caption_style.h"
#include "format/install_log.h"
#include "format/logfont.h"
#include "format/package.h"
#include "package_image.h"

namespace {

using image::Bytes;

// The block refers to the vector's own bytes, so the vector must outlive the read.
fmt::Block B(const Bytes& b) { return {b.data(), b.size()}; }

// a is a copy, so the operands stay unchanged when cases are joined.
Bytes operator+(Bytes a, const Bytes& b) {
  image::Append(a, b);
  return a;
}

// ---- The chunk cursor over bytes in memory ----------------------------------------

struct WalkCase {
  const char* name;
  Bytes data;
  std::vector<uint16_t> taken;  // ids of the chunks taken, in order
  const char* stop;             // why the walk stopped
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& os, const WalkCase& c) { return os << c.name; }

class ChunkWalk : public testing::TestWithParam<WalkCase> {};

// Walks as the package readers do: an empty chunk is passed over, the archive ends
// the walk, a body must lie inside the data.
TEST_P(ChunkWalk, TakesWholeChunksAndStopsAtTheFirstThatLeavesTheData) {
  const WalkCase& c = GetParam();
  fmt::ChunkCursor cursor(0);
  std::vector<uint16_t> taken;
  std::string stop;
  for (;;) {
    // TakeChunk fails when a full header does not fit at Next(). The stop reason is "end" only
    // when Next() lies exactly at the data's end, and otherwise some bytes are left that are too
    // few for a header.
    if (!fmt::TakeChunk(B(c.data), &cursor)) {
      stop = cursor.Next() == c.data.size() ? "end" : "header cut short";
      break;
    }
    taken.push_back(cursor.header.id);
    // The archive ends the walk at once, even when bytes follow it and even with length 0.
    if (cursor.AtArchive()) {
      stop = "archive";
      break;
    }
    if (cursor.Empty()) continue;
    // The body is checked only for chunks that have one. In length_near_4_GiB, a length of
    // 0xFFFFFFFF with one byte present must fail here rather than wrap past the end.
    if (!cursor.BodyWithin(c.data.size())) {
      stop = "body past the end";
      break;
    }
  }
  EXPECT_EQ(taken, c.taken);
  EXPECT_EQ(stop, c.stop);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkWalk,
    testing::Values(
        WalkCase{"nothing", {}, {}, "end"},
        WalkCase{"two_chunks", image::RawChunk(0x1435, {1, 2, 3}) + image::RawChunk(0x1438, {0}), {0x1435, 0x1438}, "end"},
        WalkCase{"empty_chunk_passed_over", image::RawChunk(0x1435, {}) + image::RawChunk(0x1438, {0}), {0x1435, 0x1438},
                 "end"},
        WalkCase{"header_cut_short", image::RawChunk(0x1435, {1}) + Bytes{0x38, 0x14, 0, 0, 1}, {0x1435},
                 "header cut short"},
        WalkCase{"body_one_byte_short", [] {
                   Bytes b = image::RawChunk(0x1435, {1, 2, 3});
                   b.pop_back();
                   return b;
                 }(), {0x1435}, "body past the end"},
        WalkCase{"length_near_4_GiB", Bytes{0x35, 0x14, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}, {0x1435}, "body past the end"},
        WalkCase{"archive_of_length_0_ends_the_walk", Bytes{0x7F, 0x7F, 0, 0, 0, 0, 0, 0} + image::RawChunk(0x1435, {1}),
                 {0x7F7F}, "archive"}),
    [](const testing::TestParamInfo<WalkCase>& i) { return std::string(i.param.name); });

// The header is 16-bit id, 16-bit flags, 32-bit length, low byte first. Take records the body at
// the offset it is given, not at the cursor's previous Next(). Next() is then 5000 + 10 = 5010, so
// a size of 5010 holds the body and 5009 does not.
TEST(ChunkCursor, TakesABodyWhereTheReaderFoundIt) {
  const Bytes header = {0x35, 0x14, 1, 0, 10, 0, 0, 0};
  fmt::ChunkCursor cursor(1000);
  EXPECT_EQ(cursor.Next(), 1000u);
  cursor.Take(header.data(), 5000);
  EXPECT_EQ(cursor.header.id, 0x1435);
  EXPECT_EQ(cursor.header.flags, 1);
  EXPECT_EQ(cursor.body, 5000u);
  EXPECT_EQ(cursor.Next(), 5010u);
  EXPECT_TRUE(cursor.BodyWithin(5010));
  EXPECT_FALSE(cursor.BodyWithin(5009));
}

// ---- The marker search --------------------------------------------------------------

struct MarkerCase {
  const char* name;
  size_t count;        // bytes read
  size_t markerAt;     // where the marker is written (past count: not written)
  long found;
};

std::ostream& operator<<(std::ostream& os, const MarkerCase& c) { return os << c.name; }

class MarkerSearch : public testing::TestWithParam<MarkerCase> {};

// Only positions from 8 on are tested, and all six marker bytes must fall below count. A marker at
// 34 ends exactly at 40 and is found. One at 35 would end at 41 and is not. Counts of 0 and 5
// leave no position to test.
TEST_P(MarkerSearch, TestsOnlyPositionsWhoseBytesWereRead) {
  const MarkerCase& c = GetParam();
  // The buffer is larger than what was read, and the marker may lie across the end
  // of the read bytes: only [0, count) may count.
  Bytes buffer(64, 0);
  const Bytes marker = {0x77, 0x77, 0x67, 0x54, 0x29, 0x48};
  // Keeps the copy inside the 64-byte buffer. Every case's markerAt satisfies this.
  if (c.markerAt + marker.size() <= buffer.size())
    std::copy(marker.begin(), marker.end(), buffer.begin() + long(c.markerAt));
  EXPECT_EQ(fmt::FindMarker(buffer.data(), c.count), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerSearch,
    testing::Values(MarkerCase{"first_tested_position", 64, 8, 8},
                    MarkerCase{"inside_the_skipped_bytes", 64, 7, -1},
                    MarkerCase{"ends_with_the_read_bytes", 40, 34, 34},
                    MarkerCase{"reaches_past_the_read_bytes", 40, 35, -1},
                    MarkerCase{"nothing_read", 0, 8, -1},
                    MarkerCase{"fewer_bytes_than_the_skip", 5, 8, -1}),
    [](const testing::TestParamInfo<MarkerCase>& i) { return std::string(i.param.name); });

// The search reports the lowest position, 10, although the marker is also written at 20.
TEST(MarkerSearch, FindsTheFirstOfTwo) {
  Bytes buffer(40, 0);
  const Bytes marker = {0x77, 0x77, 0x67, 0x54, 0x29, 0x48};
  for (size_t at : {20u, 10u}) std::copy(marker.begin(), marker.end(), buffer.begin() + long(at));
  EXPECT_EQ(fmt::FindMarker(buffer.data(), buffer.size()), 10);
}

// ---- Records of the install log ------------------------------------------------------

struct RecordCase {
  const char* name;
  Bytes body;
  bool whole;
};

std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.name; }

class FileRecord : public testing::TestWithParam<RecordCase> {};

// A record is two counted strings followed by one flag byte. On success, at moves past the flag
// byte. If any piece lies past the body, the result is false.
TEST_P(FileRecord, IsReadOnlyWhenAllOfItLiesInside) {
  const RecordCase& c = GetParam();
  size_t at = 0;
  fmt::log::FileRecordView v;
  ASSERT_EQ(fmt::log::ReadFileRecord(B(c.body), &at, &v), c.whole);
  if (!c.whole) return;
  EXPECT_EQ(std::string(v.folder.text, v.folder.length), "C:\\A");
  EXPECT_EQ(std::string(v.name.text, v.name.length), "b.txt");
  EXPECT_EQ(v.flags, 0x02);
  EXPECT_EQ(at, c.body.size());
}

// A 16-bit length, low byte first as "name_cut_short" shows, followed by the text.
Bytes Counted(const std::string& s) {
  Bytes b;
  image::Put16(b, uint32_t(s.size()));
  return b + image::Text(s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileRecord,
    testing::Values(RecordCase{"whole", Counted("C:\\A") + Counted("b.txt") + Bytes{0x02}, true},
                    RecordCase{"no_flag_byte", Counted("C:\\A") + Counted("b.txt"), false},
                    RecordCase{"name_cut_short", Counted("C:\\A") + Bytes{5, 0, 'b', '.'}, false},
                    RecordCase{"length_field_cut_short", Counted("C:\\A") + Bytes{5}, false},
                    RecordCase{"nothing", {}, false}),
    [](const testing::TestParamInfo<RecordCase>& i) { return std::string(i.param.name); });

// Lengths above 0xFFFF are stored as 0xFFFF, low byte first, and the stored length is returned.
TEST(CountedLength, LongerTextsAreCutToTheLargestLength) {
  uint8_t field[2];
  EXPECT_EQ(fmt::log::EncodeCountedLength(field, 0x10000), 0xFFFF);
  EXPECT_EQ(field[0], 0xFF);
  EXPECT_EQ(field[1], 0xFF);
  EXPECT_EQ(fmt::log::EncodeCountedLength(field, 3), 3);
  EXPECT_EQ(field[0], 3);
  EXPECT_EQ(field[1], 0);
}

// A 32-bit root, a 16-bit path length and the path: 4 + 2 + 4 = 10 bytes, which becomes the view's
// size. One byte short, or starting at offset 1, fails.
TEST(RegistryKey, IsReadOnlyWhenItsPathLiesInside) {
  const Bytes key = {0x02, 0, 0, 0x80, 4, 0, 'S', 'o', 'f', 't'};
  fmt::log::RegistryKeyView v;
  ASSERT_TRUE(fmt::log::ViewRegistryKey(B(key), 0, &v));
  EXPECT_EQ(v.root, 0x80000002u);
  EXPECT_EQ(std::string(v.path, v.pathLength), "Soft");
  EXPECT_EQ(v.size, key.size());
  EXPECT_FALSE(fmt::log::ViewRegistryKey(B(Bytes(key.begin(), key.end() - 1)), 0, &v));
  EXPECT_FALSE(fmt::log::ViewRegistryKey(B(key), 1, &v));
}

// Only the end-mark id with flags 2 counts as finished. The same id with flags 0, and another id
// with flags 2, do not.
TEST(FinishedLog, IsTheEndMarkWithTheTrailerFlag) {
  const Bytes trailer = {0x7F, 0x7F, 2, 0, 0, 0, 0, 0}, placeholder = {0x7F, 0x7F, 0, 0, 0, 0, 0, 0},
              other = {0x35, 0x12, 2, 0, 0, 0, 0, 0};
  EXPECT_TRUE(fmt::log::IsFinishedLog(trailer.data()));
  EXPECT_FALSE(fmt::log::IsFinishedLog(placeholder.data()));
  EXPECT_FALSE(fmt::log::IsFinishedLog(other.data()));
}

// ---- Fonts and the caption style ----------------------------------------------------

TEST(LogFont, AFaceNameThatFillsItsFieldIsStillTerminated) {
  // Height at 0, weight at 16, italic at 20 and underline at 21, left 0 here. The face takes 32
  // bytes from 28 and is filled with no zero. v.face still reads as exactly 32 characters.
  Bytes font(60, 0);
  image::Set32(font, 0, uint32_t(-37));
  image::Set32(font, 16, 700);
  font[20] = 1;
  font[23] = 1;
  for (size_t i = 0; i < 32; ++i) font[28 + i] = uint8_t('a' + i % 26);
  fmt::logfont::FontView v;
  fmt::logfont::ViewFont(font.data(), &v);
  EXPECT_EQ(v.height, -37);
  EXPECT_EQ(v.weight, 700);
  EXPECT_TRUE(v.italic);
  EXPECT_FALSE(v.underline);
  EXPECT_EQ(std::string(v.face).size(), 32u);
}

TEST(LogFont, AStoredFaceNameKeepsRoomForItsTerminator) {
  const std::string face(40, 'x');
  uint8_t font[fmt::logfont::kSize] = {};
  // A 40-character face is cut so that the field's last byte, at 28 + 31, is the terminator, and
  // byte 28 + 30 is the last character stored.
  fmt::logfont::EncodeFont(font, {-11, 400, false, false, 1, 0, 0, face.data(), face.size()});
  EXPECT_EQ(font[28 + 30], 'x');
  EXPECT_EQ(font[28 + 31], 0);
}

TEST(CaptionStyleView, GoesThroughTheLoadCheck) {
  // The shadow colour is at 0, the text colour at 4 and the right-align flag at 8. The view's font
  // points at byte 12 of the block itself. Like CheckCaptionStyle, 71 bytes fail.
  Bytes style(72, 0);
  image::Set32(style, 0, 0x00302010);
  image::Set32(style, 4, 0x0000CCFF);
  image::Set32(style, 8, 1);
  fmt::caption::CaptionStyleView v;
  ASSERT_TRUE(fmt::caption::ViewCaptionStyle(B(style), &v));
  EXPECT_EQ(v.shadowColour, 0x00302010u);
  EXPECT_EQ(v.textColour, 0x0000CCFFu);
  EXPECT_TRUE(v.alignRight);
  EXPECT_EQ(v.font, style.data() + 12);
  style.pop_back();
  EXPECT_FALSE(fmt::caption::ViewCaptionStyle(B(style), &v));
}

}  // namespace
