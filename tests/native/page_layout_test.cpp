// Page layouts, control records and the image table: the structural checks that
// keep a damaged package from steering the engine outside its blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "base/platform_host.h"
#include "format/checks.h"
#include "format/page_layout.h"
#include "package/package_reader.h"
#include "package_image.h"

namespace {

using image::Bytes;

// Wraps a byte vector as an fmt::Block of its data pointer and size; the block borrows the
// vector's storage, so it goes stale once the vector is resized.
fmt::Block B(const Bytes& b) { return {b.data(), b.size()}; }

// A setup record with one PageLayout at 0xB2 for page kind 3: one header control
// and two page controls behind it, written field by field.
Bytes RecordWithLayout() {
  Bytes r = image::SetupRecord(0);
  // The layout offsets table holds one 32-bit entry per page kind, starting at 0x7E, so kind 3's
  // entry sits at 0x8A. DecodesEveryField expects the appended layout at 0xB2, that is, right
  // after the bare record.
  image::Set32(r, 0x7E + 4 * 3, 0xB2);  // pageLayoutOffset[3]
  static const char kLayout[] =
      "\x10\x03\x00\x00"   // 0x00 layoutFlags 0x310: side line, header line, header centred
      "\xFF\xFF\xFF\xFF"   // 0x04 pageColour -1
      "\x20\x30\x40\x00"   // 0x08 textColour 0x403020
      "\xFF\xFF\xFF\xFF"   // 0x0C editColour -1
      "\x64\x00\x00\x00"   // 0x10 sideWidth 100
      "\xEE\xDD\xCC\x00"   // 0x14 sideColour
      "\x01\x00\x00\x00"   // 0x18 sidePicture 1
      "\x3A\x00\x00\x00"   // 0x1C headerHeight 58
      "\xFF\xFF\xFF\x00"   // 0x20 headerColour white
      "\xFF\xFF\xFF\xFF"   // 0x24 headerTextColour -1
      "\x02\x00\x00\x00"   // 0x28 headerPicture 2
      "\x02\x00"           // 0x2C pageControlCount 2
      "\x01\x00"           // 0x2E headerControlCount 1
      "\x58\x00\x00\x00"   // 0x30 pageControlOffset 0x58 (after the header's control)
      "\x38\x00\x00\x00";  // 0x34 headerControlOffset 0x38
  // sizeof counts the literal's terminating NUL, so subtracting 1 keeps exactly the 0x38-byte
  // fixed part.
  Bytes layout(kLayout, kLayout + sizeof kLayout - 1);
  EXPECT_EQ(layout.size(), 0x38u);
  // Adds three zeroed 32-byte controls: the header control at 0x38 and the page controls at 0x58
  // and 0x78. The layout then ends at 0x98.
  layout.resize(0x38 + 3 * 32, 0);
  image::Append(r, layout);
  return r;
}

TEST(PageLayoutChecks, DecodesEveryField) {
  Bytes r = RecordWithLayout();
  EXPECT_EQ(fmt::CheckPageLayouts(B(r)), nullptr);
  fmt::PageLayoutView v;
  ASSERT_TRUE(fmt::ViewPageLayout(B(r), 0xB2, &v));
  EXPECT_EQ(v.layout, r.data() + 0xB2);
  EXPECT_EQ(v.flags, 0x310u);
  EXPECT_EQ(v.pageColour, -1);
  EXPECT_EQ(v.textColour, 0x403020);
  EXPECT_EQ(v.editColour, -1);
  EXPECT_EQ(v.sideWidth, 100);
  // Fields are little-endian, so the bytes EE DD CC 00 read as 0xCCDDEE.
  EXPECT_EQ(v.sideColour, 0xCCDDEE);
  EXPECT_EQ(v.sidePicture, 1);
  EXPECT_EQ(v.headerHeight, 58);
  EXPECT_EQ(v.headerColour, 0xFFFFFF);
  EXPECT_EQ(v.headerTextColour, -1);
  EXPECT_EQ(v.headerPicture, 2);
  EXPECT_EQ(v.pageControlCount, 2);
  EXPECT_EQ(v.headerControlCount, 1);
  EXPECT_EQ(v.pageControls, r.data() + 0xB2 + 0x58);
  EXPECT_EQ(v.headerControls, r.data() + 0xB2 + 0x38);
}

TEST(PageLayoutChecks, DamagedLayoutsAreRefused) {
  struct Case {
    const char* name;
    void (*edit)(Bytes&);
    bool sound;
  };
  // Traced against the 0x98-byte layout. Popping a byte leaves the second page control 31 bytes
  // long. A count of 3 needs 0x58 + 96 = 0xB8 bytes. A header array at 0x78 ends exactly at 0x98
  // and passes, while 0x79 overruns by one. 0xB2 + 0xFFFFFF80 wraps to 0x32 in 32 bits. A count of
  // 0 means the offset is never checked. Setting kind 0's entry to size - 8 leaves fewer than 0x38
  // bytes. Entry 12 (0x7E + 48) still lies inside the record header.
  const Case cases[] = {
      {"as written", [](Bytes&) {}, true},
      {"last control cut", [](Bytes& r) { r.pop_back(); }, false},
      {"fixed part cut", [](Bytes& r) { r.resize(0xB2 + 0x37); }, false},
      {"page count one too many", [](Bytes& r) { r[0xB2 + 0x2C] = 3; }, false},
      {"header array at the very end", [](Bytes& r) { image::Set32(r, 0xB2 + 0x34, 0x78); }, true},
      {"header array past the end", [](Bytes& r) { image::Set32(r, 0xB2 + 0x34, 0x79); }, false},
      {"offset that wraps round", [](Bytes& r) { image::Set32(r, 0xB2 + 0x30, 0xFFFFFF80); }, false},
      {"huge count", [](Bytes& r) { r[0xB2 + 0x2C] = 0xFF, r[0xB2 + 0x2D] = 0xFF; }, false},
      {"count 0 with a wild offset", [](Bytes& r) { r[0xB2 + 0x2E] = 0, image::Set32(r, 0xB2 + 0x34, 0xFFFFFFFF); }, true},
      {"layout at the record's end", [](Bytes& r) { image::Set32(r, 0x7E, uint32_t(r.size() - 8)); }, false},
      {"layout offset past the record", [](Bytes& r) { image::Set32(r, 0x7E + 48, 0x7FFFFFFF); }, false},
  };
  for (const Case& c : cases) {
    Bytes r = RecordWithLayout();
    c.edit(r);
    EXPECT_EQ(fmt::CheckPageLayouts(B(r)) == nullptr, c.sound) << c.name;
    fmt::PageLayoutView v;
    // Viewing at one offset must succeed exactly when the single-layout check at that offset finds
    // no fault, whatever the whole-record check says.
    EXPECT_EQ(fmt::ViewPageLayout(B(r), 0xB2, &v), fmt::CheckPageLayout(B(r), 0xB2) == nullptr) << c.name;
  }
  fmt::PageLayoutView v;
  Bytes r = RecordWithLayout();
  // A failed view clears v.layout to null, as the next line checks.
  EXPECT_FALSE(fmt::ViewPageLayout(B(r), 0, &v));
  EXPECT_EQ(v.layout, nullptr);
}

// The button bar's control count is at 0x5C and its offset at 0x60. A zero count succeeds even
// with offset 0.
TEST(PageLayoutChecks, ButtonBarControls) {
  Bytes r = image::SetupRecord(0);
  r.resize(0xB2 + 3 * 32, 0);
  const uint8_t* records;
  uint32_t count;
  EXPECT_TRUE(fmt::ButtonBarControls(B(r), &records, &count));
  EXPECT_EQ(count, 0u);
  image::Set32(r, 0x5C, 3);
  image::Set32(r, 0x60, 0xB2);
  // Three 32-byte controls at 0xB2 end exactly at the record's end.
  EXPECT_TRUE(fmt::ButtonBarControls(B(r), &records, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(records, r.data() + 0xB2);
  image::Set32(r, 0x60, 0xB3);
  // One byte too far is refused, and both outputs are reset rather than left half set.
  EXPECT_FALSE(fmt::ButtonBarControls(B(r), &records, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(records, nullptr);
  // 0x08000001 * 32 is 0x100000020, which truncates to 0x20, small enough to pass a 32-bit bounds
  // test.
  image::Set32(r, 0x5C, 0x08000001);  // count * 32 wraps round in 32 bits
  image::Set32(r, 0x60, 0xB2);
  EXPECT_FALSE(fmt::ButtonBarControls(B(r), &records, &count));
}

// A packed DIB: header, colour table, rows.
Bytes Dib(int32_t width, int32_t height, uint16_t bits, uint32_t clrUsed, size_t colours, size_t pixelBytes) {
  // The fields form a 40-byte BITMAPINFOHEADER in order: size, width, height, planes, bit count,
  // compression, image size, two resolutions, colours used, colours important. The colour table
  // and pixel bytes that follow are filled with 0x5A.
  Bytes d;
  image::Put32(d, 40);
  image::Put32(d, uint32_t(width));
  image::Put32(d, uint32_t(height));
  image::Put16(d, 1);
  image::Put16(d, bits);
  image::Put32(d, 0);  // BI_RGB
  image::Put32(d, 0);
  image::Put32(d, 0);
  image::Put32(d, 0);
  image::Put32(d, clrUsed);
  image::Put32(d, 0);
  d.resize(d.size() + 4 * colours + pixelBytes, 0x5A);
  return d;
}

TEST(PictureChecks, SizesOfRowsAndColourTables) {
  struct Case {
    const char* name;
    Bytes dib;
    bool sound;
    uint32_t colours;
  };
  // Rows are padded to 4 bytes. Three 24-bit pixels take 9 bytes, padded to 12, so two rows need
  // 24. Five 8-bit pixels pad to 8. 33 one-bit pixels need two 32-bit words, so 8 bytes a row and
  // 16 for two rows. A colour-used value of 0 means the full 2^bits table. A 4-bit table above 16
  // entries is refused, as is a 300-entry table with 32 bits. 0x80000000 has no positive
  // counterpart. The huge case needs about 4.29e9 pixel bytes but carries 16.
  const Case cases[] = {
      {"24-bit 3x2, rows padded to 12", Dib(3, 2, 24, 0, 0, 24), true, 0},
      {"24-bit one byte short", Dib(3, 2, 24, 0, 0, 23), false, 0},
      {"top-down 24-bit", Dib(3, -2, 24, 0, 0, 24), true, 0},
      {"8-bit full table", Dib(5, 1, 8, 0, 256, 8), true, 256},
      {"8-bit 16 colours used", Dib(5, 1, 8, 16, 16, 8), true, 16},
      {"8-bit table cut", Dib(5, 1, 8, 0, 255, 8), false, 0},
      {"4-bit with 17 colours", Dib(5, 1, 4, 17, 17, 4), false, 0},
      {"1-bit 33 wide: two words a row", Dib(33, 2, 1, 0, 2, 16), true, 2},
      {"32-bit with a 300-entry table", Dib(1, 1, 32, 300, 300, 4), false, 0},
      {"zero height", Dib(1, 0, 24, 0, 0, 4), false, 0},
      {"most negative height", Dib(1, int32_t(0x80000000), 24, 0, 0, 4), false, 0},
      {"zero width", Dib(0, 1, 24, 0, 0, 4), false, 0},
      {"huge size", Dib(32767, 32767, 32, 0, 0, 16), false, 0},
      {"2 bits per pixel", Dib(4, 1, 2, 0, 4, 4), false, 0},
  };
  for (const Case& c : cases) {
    fmt::PictureView v;
    EXPECT_EQ(fmt::CheckPicture(B(c.dib), &v) == nullptr, c.sound) << c.name;
    if (c.sound) {
      EXPECT_EQ(v.colourCount, c.colours) << c.name;
      // Pixel data starts after the 40-byte header and 4 bytes per table entry.
      EXPECT_EQ(v.bits, c.dib.data() + 40 + 4 * c.colours) << c.name;
      // A top-down picture stored with height -2 is reported with a positive height.
      EXPECT_GT(v.height, 0) << c.name;
    }
  }
  Bytes other = Dib(1, 1, 24, 0, 0, 4);
  // Only the 40-byte header size is accepted.
  other[0] = 124;  // a BITMAPV5HEADER would move the colour table
  fmt::PictureView v;
  EXPECT_NE(fmt::CheckPicture(B(other), &v), nullptr);
  Bytes packed = Dib(1, 1, 24, 0, 0, 4);
  // The compression field is at offset 16; any value other than 0 is refused.
  packed[16] = 1;  // BI_RLE8
  EXPECT_NE(fmt::CheckPicture(B(packed), &v), nullptr);
}

TEST(PictureChecks, ImageTableIndexes) {
  // An image table is a count followed by one offset per picture, each measured from the table's
  // start. Picture 1's DIB begins at 16, right after these four words.
  Bytes t;
  image::Put32(t, 3);
  image::Put32(t, 16);  // picture 1
  image::Put32(t, 0);   // picture 2: none
  image::Put32(t, 9999);  // picture 3: outside
  image::Append(t, Dib(2, 2, 24, 0, 0, 16));
  EXPECT_NE(fmt::CheckImageTable(B(t)), nullptr);
  fmt::PictureView v;
  // One offset outside the table damages the whole table, so even the sound picture 1 cannot be
  // found.
  EXPECT_FALSE(fmt::FindPicture(B(t), 1, &v));  // the table as a whole is damaged
  // Setting the third offset, at byte 12, to 0 marks picture 3 as absent and makes the table
  // sound.
  image::Set32(t, 12, 0);
  EXPECT_EQ(fmt::CheckImageTable(B(t)), nullptr);
  ASSERT_TRUE(fmt::FindPicture(B(t), 1, &v));
  EXPECT_EQ(v.dib, t.data() + 16);
  EXPECT_EQ(v.width, 2);
  EXPECT_EQ(v.height, 2);
  EXPECT_EQ(v.bitCount, 24);
  // Picture numbers run from 1 to the count. Index 0, an offset of 0, and any index past the count
  // all fail.
  EXPECT_FALSE(fmt::FindPicture(B(t), 0, &v));
  EXPECT_FALSE(fmt::FindPicture(B(t), 2, &v));
  EXPECT_FALSE(fmt::FindPicture(B(t), 3, &v));
  EXPECT_FALSE(fmt::FindPicture(B(t), 4, &v));
  EXPECT_FALSE(fmt::FindPicture(B(t), 0xFFFFFFFF, &v));
  // A count of 2 needs two offsets after it, but only one is present.
  Bytes shortTable = {2, 0, 0, 0, 8, 0, 0, 0};  // count 2, one offset
  EXPECT_NE(fmt::CheckImageTable(B(shortTable)), nullptr);
  Bytes empty;
  // An empty table lacks even its count.
  EXPECT_NE(fmt::CheckImageTable(B(empty)), nullptr);
}

// The package reader refuses a setup record whose layout points outside it.
TEST(PageLayoutChecks, PackageWithADamagedLayoutIsNotLoaded) {
  // Runs the same package once sound and once damaged, with fresh engine and host state each time.
  for (bool damaged : {false, true}) {
    ResetEngineState();
    HostResetUi();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    // LoadPackage reads the memory file registered under this module path.
    std::strcpy(gEngine.run.modulePath, "setup.exe");
    Bytes record = RecordWithLayout();
    // Nine page controls from 0x58 run far past the layout's 0x98 bytes.
    if (damaged) record[0xB2 + 0x2C] = 9;
    image::Group g;
    g.tables = {{7, {"Acme"}}};
    Bytes file = image::Package({image::PackedChunk(0x1435, record), image::PackedChunk(0x143E, image::GroupHeader(g)),
                                 image::PackedChunk(0x143A, image::FileList({})), image::ArchiveChunk({})});
    HostRegisterMemoryFile("setup.exe", file.data(), file.size());
    EXPECT_EQ(LoadPackage(), damaged ? 0 : 1) << damaged;
    // A loaded package keeps a pointer per page kind into its own copy of the setup record.
    if (!damaged) EXPECT_EQ(gEngine.package.pageLayouts[3], gEngine.package.setupRecord + 0xB2);
    FreePackage();
    ReleaseRunBuffers();
    // Unregistering the memory file keeps it from carrying into the next pass.
    HostRegisterMemoryFile("setup.exe", nullptr, 0);
  }
}

}  // namespace
