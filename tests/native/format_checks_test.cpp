/*
 * These tests exercise the format validators on byte images built by hand with the image helpers.
 * Every check returns null when the bytes are sound and a fault text otherwise. The cases cover
 * file-list entries with optional blocks and a custom-folder string slot, message tables that end
 * at the block's last byte, and screen pictures as a parameterised table of accepted and rejected
 * DIBs. They also cover the view a successful check fills in, page-picture tables, the
 * caption-style length, and the chunks of the install log's prepared block. A failed
 * screen-picture check leaves its view's pointers null.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "format/checks.h"
#include "package_image.h"

namespace {

using image::Bytes;

// The block points at the vector's own bytes, so the vector must stay alive while a check reads
// it.
fmt::Block B(const Bytes& b) { return {b.data(), b.size()}; }

// a is taken by value, so the left operand is left unchanged, and cases can be written as keys +
// values.
Bytes operator+(Bytes a, const Bytes& b) {
  image::Append(a, b);
  return a;
}

TEST(FormatChecks, FileEntryOptionalBlocksAndCustomFolderSlot) {
  // One entry with a version block (flag 0x2), a time block (0x8) and destination
  // kind 8, which adds string slot 9.
  Bytes list;
  // The record count comes first, which is why the entry view starts at list.data() + 4.
  image::Put32(list, 1);
  // A zero-filled 44-byte fixed part. The flags go at offset 26 and the destination kind at 34.
  Bytes e(44, 0);
  image::Set32(e, 26, 0x2 | 0x8);
  image::Set32(e, 34, 8);
  // The bytes of the two optional blocks the flags announce, 44 in all.
  e.insert(e.end(), 20 + 24, 0x11);
  for (int k = 0; k < 10; ++k) image::PutString(e, "s" + std::to_string(k));
  // The first byte holds the record's size, so the whole record has to fit in one byte.
  e[0] = uint8_t(e.size());
  image::Append(list, e);
  EXPECT_EQ(fmt::CheckFileList(B(list)), nullptr);
  fmt::EntryView view;
  fmt::ViewEntry(list.data() + 4, &view);
  EXPECT_EQ(view.size, e.size());
  EXPECT_STREQ(view.strings[0], "s0");
  EXPECT_STREQ(view.strings[9], "s9");

  // Without kind 8 the tenth string is not part of the record's layout, but the
  // record still has room for it: fine. With slot 9 cut off, the kind-8 record fails.
  Bytes cut = list;
  // Dropping 3 bytes cuts into the tenth string. The size byte after the 4-byte count is lowered
  // to match, so the failure comes from the missing slot and not from a size mismatch.
  cut.resize(cut.size() - 3);
  cut[4] = uint8_t(e.size() - 3);
  EXPECT_NE(fmt::CheckFileList(B(cut)), nullptr);
  // The count promising a second record fails.
  Bytes two = list;
  // The low byte of the count now promises a record that is not there.
  two[0] = 2;
  EXPECT_NE(fmt::CheckFileList(B(two)), nullptr);
}

// The bytes 2, 0 at offset 2 read as a count of two, followed by "a" and an empty string. The
// empty string's terminator is the block's last byte. MessageAt gives null for an index past the
// count. Once that terminator is popped, the table fails, and so do offsets 6 and 1000, which lie
// past the block.
TEST(FormatChecks, MessageTableAtTheVeryEndOfTheBlock) {
  Bytes b = {0, 0, 2, 0, 'a', 0, 0};  // table at 2: "a", ""
  EXPECT_EQ(fmt::CheckMessageTable(B(b), 2), nullptr);
  EXPECT_STREQ(fmt::MessageAt(b.data() + 2, 0), "a");
  EXPECT_STREQ(fmt::MessageAt(b.data() + 2, 1), "");
  EXPECT_EQ(fmt::MessageAt(b.data() + 2, 2), nullptr);
  b.pop_back();
  EXPECT_NE(fmt::CheckMessageTable(B(b), 2), nullptr);
  EXPECT_NE(fmt::CheckMessageTable(B(b), 6), nullptr);
  EXPECT_NE(fmt::CheckMessageTable(B(b), 1000), nullptr);
}

// ---- Screen pictures ------------------------------------------------------------

using image::Dib;
using image::DibHeader;
using image::DibHeaderOf;
using image::Words;

// A picture case: its name, the DIB, and whether the check lets it through.
struct DibCase {
  std::string name;
  Bytes dib;
  // True when CheckScreenDib must accept the picture.
  bool sound;
};
// gtest prints a case by its name instead of dumping the bytes.
void PrintTo(const DibCase& c, std::ostream* os) { *os << c.name; }

// Run-length pictures: width 4, three rows, two colours; the stream as given, its
// size in biSizeImage unless told otherwise.
Bytes Rle8(const Bytes& stream, int32_t height = 3, int64_t sizeImage = -1) {
  // Compression 1 at 8 bits with two colours. A negative sizeImage means "use the stream's
  // length", and other values let cases lie about the stream size.
  return Dib(DibHeaderOf(4, height, 8, 1, sizeImage < 0 ? uint32_t(stream.size()) : uint32_t(sizeImage), 2),
             Words({0, 0xFFFFFF}), stream);
}
Bytes Rle4(const Bytes& stream, int64_t sizeImage = -1) {
  // Width 5, one row, compression 2 at 4 bits, with a zeroed 16-entry colour table of 64 bytes.
  return Dib(DibHeaderOf(5, 1, 4, 2, sizeImage < 0 ? uint32_t(stream.size()) : uint32_t(sizeImage), 16),
             Bytes(16 * 4, 0), stream);
}

// The masks for 5-6-5 at 16 bits and 8-8-8 at 32 bits.
const Bytes k565 = Words({0xF800, 0x07E0, 0x001F});
const Bytes k888 = Words({0xFF0000, 0x00FF00, 0x0000FF});

std::vector<DibCase> ScreenDibCases() {
  // 2 pixels × 3 bytes = 6, padded to 8 bytes per row, and two rows make 16. The 16-bit buffer
  // below also works out to 3 × 2 = 6, padded to 8.
  Bytes rows24(16, 0x40);  // 2 x 2 at 24 bits: rows of 8 bytes
  Bytes bitfields16(16, 0x11);  // 3 x 2 at 16 bits: rows of 8 bytes
  // Overwrites one 32-bit field of a copy. It is used to set the header size to 12 or 108.
  auto with = [](Bytes b, size_t at, uint32_t v) {
    image::Set32(b, at, v);
    return b;
  };
  Bytes good24 = Dib(DibHeaderOf(2, 2, 24), {}, rows24);
  // Accepted pictures come first, then rejected ones. Rejected cases include header sizes other
  // than 40, two planes, 2 bits, a width or height of 0 or 32768, JPEG and PNG, RLE at the wrong
  // bit count or stored top-down, bit fields outside 16 and 32 bits or with bad masks, tables and
  // rows cut short, and RLE streams that leave the picture. In "more line ends than rows", four
  // end-of-line codes come before the end code in a 3-row picture. In "run past its row", a run of
  // 5 does not fit in a row 4 wide.
  std::vector<DibCase> cases = {
      {"24 bits, bottom-up", good24, true},
      {"8 bits, two colours, top-down", Dib(DibHeaderOf(3, -2, 8, 0, 0, 2), Words({0xFF0000, 0xFF00}), Bytes(8, 1)), true},
      {"1 bit, full colour table, 33 pixels wide", Dib(DibHeaderOf(33, 1, 1), Words({0, 0xFFFFFF}), Bytes(8, 0xAA)), true},
      {"16-bit bit fields 5-6-5", Dib(DibHeaderOf(3, 2, 16, 3), k565, bitfields16), true},
      {"32-bit bit fields 8-8-8", Dib(DibHeaderOf(1, 1, 32, 3), k888, Bytes(4, 7)), true},
      {"32-bit bit fields 10-11-11 up to the top bit",
       Dib(DibHeaderOf(1, 1, 32, 3), Words({0xFFC00000, 0x003FF800, 0x000007FF}), Bytes(4, 7)), true},
      // Row 0 filled by one run; a move of (1, 1) to row 2; a run of three to its end.
      {"RLE8 runs, line end, move", Rle8({4, 1, 0, 0, 0, 2, 1, 1, 3, 0, 0, 0, 0, 1}), true},
      {"RLE8 ends at once", Rle8({0, 1}), true},
      {"RLE8 copied run, padded", Rle8({0, 3, 1, 0, 1, 0, 0, 1}), true},
      {"RLE4 copied run of five pixels, padded to a word", Rle4({0, 5, 0x12, 0x34, 0x50, 0, 0, 1}), true},
      {"RLE4 run of five", Rle4({5, 0x12, 0, 1}), true},

      {"shorter than its header", Bytes(good24.begin(), good24.begin() + 39), false},
      {"12-byte core header", with(good24, 0, 12), false},
      {"108-byte header", with(good24, 0, 108), false},
      {"two planes", Dib([] { DibHeader d = DibHeaderOf(2, 2, 24); d.planes = 2; return d; }(), {}, rows24), false},
      {"2 bits per pixel", Dib(DibHeaderOf(2, 2, 2), Words({0, 0, 0, 0}), Bytes(8, 0)), false},
      {"width 0", Dib(DibHeaderOf(0, 2, 24), {}, rows24), false},
      {"height 0", Dib(DibHeaderOf(2, 0, 24), {}, rows24), false},
      {"width 32768", Dib(DibHeaderOf(32768, 1, 1), Words({0, 0}), Bytes(4096, 0)), false},
      {"height -32768", Dib(DibHeaderOf(1, -32768, 1), Words({0, 0}), Bytes(4 * 32768, 0)), false},
      {"JPEG compression", Dib(DibHeaderOf(2, 2, 24, 4, 16), {}, rows24), false},
      {"PNG compression", Dib(DibHeaderOf(2, 2, 24, 5, 16), {}, rows24), false},
      {"RLE8 at 4 bits", Dib(DibHeaderOf(4, 3, 4, 1, 2, 2), Words({0, 0}), {0, 1}), false},
      {"RLE4 at 8 bits", Dib(DibHeaderOf(4, 3, 8, 2, 2, 2), Words({0, 0}), {0, 1}), false},
      {"RLE8 stored top-down", Rle8({0, 1}, -3), false},
      {"bit fields at 24 bits", Dib(DibHeaderOf(2, 2, 24, 3), k888, rows24), false},
      {"bit fields at 8 bits", Dib(DibHeaderOf(2, 2, 8, 3, 0, 3), k565, Bytes(8, 0)), false},
      {"bit-field masks overlap", Dib(DibHeaderOf(3, 2, 16, 3), Words({0xF800, 0x0FE0, 0x001F}), bitfields16), false},
      {"a bit-field mask of 0", Dib(DibHeaderOf(3, 2, 16, 3), Words({0xF800, 0, 0x001F}), bitfields16), false},
      {"a bit-field mask with a gap", Dib(DibHeaderOf(3, 2, 16, 3), Words({0xF0F0, 0x0F00, 0x000F}), bitfields16), false},
      {"a 16-bit mask above the pixel", Dib(DibHeaderOf(3, 2, 16, 3), Words({0x1F0000, 0x07E0, 0x001F}), bitfields16),
       false},
      {"bit-field masks cut short", Dib(DibHeaderOf(1, 1, 32, 3), Words({0xFF0000, 0xFF00}), {}), false},
      {"257 colours", Dib(DibHeaderOf(2, 2, 24, 0, 0, 257), Bytes(257 * 4, 0), rows24), false},
      {"4 bits with 17 colours", Dib(DibHeaderOf(2, 2, 4, 0, 0, 17), Bytes(17 * 4, 0), Bytes(8, 0)), false},
      {"colour table past the block", Dib(DibHeaderOf(2, 2, 8, 0, 0, 200), Bytes(100, 0), {}), false},
      {"24-bit rows one byte short", Bytes(good24.begin(), good24.end() - 1), false},
      {"bit-field rows one byte short", Dib(DibHeaderOf(3, 2, 16, 3), k565, Bytes(15, 0x11)), false},
      {"RLE8 without a stream size", Rle8({0, 1}, 3, 0), false},
      {"RLE8 stream size past the block", Rle8({0, 1}, 3, 3), false},
      {"RLE8 run past its row", Rle8({5, 1, 0, 1}), false},
      {"RLE8 run after a move to the end of the row", Rle8({0, 2, 4, 0, 1, 1, 0, 1}), false},
      {"RLE8 run above the last row", Rle8({0, 0, 0, 0, 0, 0, 1, 1, 0, 1}), false},
      {"RLE8 more line ends than rows", Rle8({0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), false},
      {"RLE8 copied run past its row", Rle8({0, 5, 1, 1, 1, 1, 1, 0, 0, 1}), false},
      {"RLE8 copied run past the stream", Rle8({0, 4, 1, 2}), false},
      {"RLE4 copied run's padding past the stream", Rle4({0, 5, 0x12, 0x34, 0x50}), false},
      {"RLE8 move past the right edge", Rle8({0, 2, 5, 0, 0, 1}), false},
      {"RLE8 move past the top", Rle8({0, 2, 0, 4, 0, 1}), false},
      {"RLE8 move cut short", Rle8({0, 2, 1}), false},
      {"RLE8 stream that just stops", Rle8({2, 1}), false},
      // The end-of-picture code lies in the block but beyond biSizeImage.
      {"RLE8 end code behind the stream size", Rle8({2, 1, 0, 1}, 3, 2), false},
  };
  return cases;
}

class ScreenDib : public testing::TestWithParam<DibCase> {};

// Acceptance must come with a view whose bits lie after the 40-byte header and whose bits +
// bitsSize stays inside the block. Rejection must leave dib and bits null.
TEST_P(ScreenDib, IsLetThroughOnlyWhenGdiStaysInside) {
  const DibCase& c = GetParam();
  fmt::ScreenDibView v;
  const char* fault = fmt::CheckScreenDib(B(c.dib), &v);
  if (c.sound) {
    ASSERT_EQ(fault, nullptr) << fault;
    EXPECT_EQ(v.dib, c.dib.data());
    // What GDI is told it may read lies inside the block.
    EXPECT_GE(v.bits, c.dib.data() + 40);
    EXPECT_LE(v.bits + v.bitsSize, c.dib.data() + c.dib.size());
  } else {
    EXPECT_NE(fault, nullptr);
    EXPECT_EQ(v.dib, nullptr);
    EXPECT_EQ(v.bits, nullptr);
  }
}

// gtest parameter names may contain only letters, digits and underscores, so every other character
// of a case name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Cases, ScreenDib, testing::ValuesIn(ScreenDibCases()), [](const auto& info) {
  std::string n;
  for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// bitsAt is 40 plus whatever precedes the bits. Two colours give 48. Four bits with a colour count
// of 0 take 16 entries from the bit count, giving 40 + 64 = 104. Three masks and one colour give
// 40 + 12 + 4 = 56. For RLE8, bitsSize is biSizeImage, 2, not the 4 stream bytes present.
TEST(ScreenDibView, DescribesWhereTheBitsAreAndHowTheyAreStored) {
  struct Case {
    const char* name;
    Bytes dib;
    uint32_t bitsAt, bitsSize;
    int32_t width, height;
    bool topDown;
    uint16_t bitCount;
    uint32_t compression, colours;
  } cases[] = {
      {"24 bits", Dib(DibHeaderOf(2, 2, 24), {}, Bytes(16, 0)), 40, 16, 2, 2, false, 24, 0, 0},
      {"8 bits, top-down", Dib(DibHeaderOf(3, -2, 8, 0, 0, 2), Words({1, 2}), Bytes(8, 0)), 48, 8, 3, 2, true, 8, 0, 2},
      {"4 bits, table by bit count", Dib(DibHeaderOf(9, 1, 4), Bytes(64, 0), Bytes(8, 0)), 104, 8, 9, 1, false, 4, 0, 16},
      {"bit fields: masks before the colours", Dib(DibHeaderOf(3, 2, 16, 3, 0, 1), k565 + Words({5}), Bytes(16, 0)), 56, 16,
       3, 2, false, 16, 3, 1},
      {"RLE8: the stream size", Rle8({0, 1, 7, 7}, 3, 2), 48, 2, 4, 3, false, 8, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fmt::ScreenDibView v;
    ASSERT_EQ(fmt::CheckScreenDib(B(c.dib), &v), nullptr);
    EXPECT_EQ(v.bits - c.dib.data(), long(c.bitsAt));
    EXPECT_EQ(v.bitsSize, c.bitsSize);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    EXPECT_EQ(v.topDown, c.topDown);
    EXPECT_EQ(v.bitCount, c.bitCount);
    EXPECT_EQ(v.compression, c.compression);
    EXPECT_EQ(v.colourCount, c.colours);
  }
}

// The 14-byte file header is skipped by size alone. Changing its first byte still passes, but 13
// bytes or a DIB one byte short fail, and after the failure bits is null.
TEST(ScreenImage, SkipsTheFileHeader) {
  Bytes dib = Dib(DibHeaderOf(2, 2, 24), {}, Bytes(16, 0));
  Bytes file = image::BmpFile(dib, 0);
  fmt::ScreenDibView v;
  ASSERT_EQ(fmt::CheckScreenImage(B(file), &v), nullptr);
  EXPECT_EQ(v.dib, file.data() + 14);
  // The file header is not read; only its size counts.
  Bytes other = file;
  other[0] = 'X';
  EXPECT_EQ(fmt::CheckScreenImage(B(other), &v), nullptr);
  EXPECT_NE(fmt::CheckScreenImage(B(Bytes(file.begin(), file.begin() + 13)), &v), nullptr);
  EXPECT_NE(fmt::CheckScreenImage(B(Bytes(file.begin(), file.end() - 1)), &v), nullptr);
  EXPECT_EQ(v.bits, nullptr);
}

// ---- Page pictures and the caption style -------------------------------------------

TEST(PagePictures, EveryPictureOfTheTableIsChecked) {
  // A 1 × 1 picture at 24 bits, with its row padded to 4 bytes.
  Bytes picture = Dib(DibHeaderOf(1, 1, 24), {}, Bytes(4, 9));
  // The table is a count, one 32-bit offset per picture, and then the tail. With two offsets the
  // tail starts at 4 + 8 = 12, which is where the whole picture sits.
  auto table = [&](std::vector<uint32_t> offsets, const Bytes& tail) {
    Bytes t;
    image::Put32(t, uint32_t(offsets.size()));
    for (uint32_t o : offsets) image::Put32(t, o);
    image::Append(t, tail);
    return t;
  };
  EXPECT_EQ(fmt::CheckPictures(B(table({12, 0}, picture))), nullptr);
  EXPECT_EQ(fmt::CheckPictures(B(table({}, {}))), nullptr);
  Bytes rle = Dib(DibHeaderOf(1, 1, 8, 1, 2, 1), Words({0}), {0, 1});
  EXPECT_NE(fmt::CheckPictures(B(table({12, 0}, rle))), nullptr) << "page pictures are never compressed";
  EXPECT_NE(fmt::CheckPictures(B(table({0, 12}, Bytes(picture.begin(), picture.end() - 1)))), nullptr);
  EXPECT_NE(fmt::CheckPictures(B(table({12, 400}, picture))), nullptr);
  Bytes countPast = table({12}, picture);
  // A count of 50 asks for 200 bytes of offsets, more than the block holds.
  countPast[0] = 50;
  EXPECT_NE(fmt::CheckPictures(B(countPast)), nullptr);
}

// The style needs at least 72 bytes. Longer blocks pass, and shorter or empty ones fail.
TEST(CaptionStyle, HoldsItsSeventyTwoBytes) {
  EXPECT_EQ(fmt::CheckCaptionStyle(B(Bytes(72, 0))), nullptr);
  EXPECT_EQ(fmt::CheckCaptionStyle(B(Bytes(80, 0))), nullptr);
  EXPECT_NE(fmt::CheckCaptionStyle(B(Bytes(71, 0))), nullptr);
  EXPECT_NE(fmt::CheckCaptionStyle(B(Bytes())), nullptr);
}

// ---- The prepared block of the install log ------------------------------------------

Bytes KeyList(const std::vector<std::string>& paths, uint32_t count) {
  Bytes b;
  image::Put32(b, count);
  for (const std::string& p : paths) {
    image::Put32(b, 0x80000002);
    image::Put16(b, uint32_t(p.size()));
    image::Append(b, image::Text(p));
  }
  return b;
}

// The block must be whole chunks with flags 0, and no chunk may carry the end mark's id, whatever
// its flags. The key chunk must hold every key its count promises. A values chunk of 12 bytes
// passes and one of 11 fails. An empty block passes.
TEST(PreparedLog, IsWholeChunksWithWholeRecords) {
  Bytes keys = image::LogChunk(0x1237, KeyList({"Software\\Acme", ""}, 2));
  Bytes values = image::LogChunk(0x123A, Words({1, 2, 3}));
  Bytes other = image::LogChunk(0x1299, {9});
  struct Case {
    const char* name;
    Bytes block;
    bool sound;
  } cases[] = {
      {"empty", {}, true},
      {"key list, values and a chunk for the uninstaller alone", keys + values + other, true},
      {"no keys", image::LogChunk(0x1237, KeyList({}, 0)), true},
      {"header cut short", keys + Bytes{0x37, 0x12, 0, 0, 1, 0, 0}, false},
      {"chunk past the block", Bytes(keys.begin(), keys.end() - 1), false},
      {"flags other than 0", image::LogChunk(0x1237, KeyList({"A"}, 1), 1), false},
      {"the log's end mark", keys + image::LogChunk(0x7F7F, {}, 2), false},
      {"end mark with flags 0", image::LogChunk(0x7F7F, {}), false},
      {"more keys than the chunk holds", image::LogChunk(0x1237, KeyList({"A"}, 2)), false},
      {"key path past its chunk", [] {
         Bytes body = KeyList({"Software"}, 1);
         // Byte 8 is the low byte of the first key's length, after the 4-byte count and the 4-byte
         // constant.
         body[8] = 9;  // path length 9, 8 bytes follow
         return image::LogChunk(0x1237, body) + image::LogChunk(0x1299, Bytes(20, 0));
       }(), false},
      {"key list without its count", image::LogChunk(0x1237, {1, 0}), false},
      {"values record of 11 bytes", image::LogChunk(0x123A, Bytes(11, 0)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* fault = fmt::CheckPreparedLog(B(c.block));
    if (c.sound)
      EXPECT_EQ(fault, nullptr) << fault;
    else
      EXPECT_NE(fault, nullptr);
  }
}

}  // namespace
