// The wizard's look as ferry writes it: layout and control records byte for byte,
// the default skin's pages, pictures from BMP files and the [skin] table.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "builder/errors.h"
#include "builder/pictures.h"
#include "builder/skin.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "test_support.h"

namespace ferry {
namespace {

using test::Hex;

// A control record is 32 bytes of little-endian fields with no padding. Coordinates are signed, so
// top -3 is written as FD FF FF FF. An empty list encodes to no bytes at all, with no count
// prefix, because the counts and offsets are kept in the page layout record that points at the
// controls.
TEST(SkinBytes, ControlRecordField_by_field) {
  ControlRecord c;
  c.type = 15, c.id = 1001, c.style = 0x50210844, c.exStyle = 0x200, c.flags = 1;
  c.left = 20, c.top = -3, c.right = 480, c.bottom = 244;
  EXPECT_EQ(EncodeControls({c}), Hex("0F 00"          // 0x00 type 15, rich edit
                                     "E9 03"          // 0x02 id 1001
                                     "44 08 21 50"    // 0x04 style
                                     "00 02 00 00"    // 0x08 extended style WS_EX_CLIENTEDGE
                                     "01 00 00 00"    // 0x0C flags: text box
                                     "14 00 00 00"    // 0x10 left 20
                                     "FD FF FF FF"    // 0x14 top -3
                                     "E0 01 00 00"    // 0x18 right 480
                                     "F4 00 00 00")); // 0x1C bottom 244
  EXPECT_TRUE(EncodeControls({}).empty());
}

// The fixed part of a page layout is 0x38 bytes. The header's controls come first, right after it
// at 0x38. The page's controls follow at 0x38 + 32 = 0x58. So the two offsets point the opposite
// way from the order of the two count fields.
TEST(SkinBytes, PageLayoutWithHeaderThenPageControls) {
  PageLayoutRecord l;
  // 0xB10 is stored little-endian as 10 0B 00 00; the fixture names each bit it sets.
  l.flags = 0xB10;
  l.pageColour = 0xFFFFFFFF;
  // Colours are written as their 32-bit value, so 0x00102030 appears as 30 20 10 00; 0xFFFFFFFF is
  // the fixture's "system" colour.
  l.textColour = 0x00102030;
  l.editColour = 0xFFFFFFFF;
  l.sideWidth = 164;
  l.sideColour = 0x00783C14;
  l.sidePicture = 2;
  l.headerHeight = 58;
  l.headerColour = 0x00FFFFFF;
  l.headerTextColour = 0xFFFFFFFF;
  l.headerPicture = 1;
  ControlRecord title;
  title.type = 15, title.id = 1046, title.style = 0x50000804, title.right = 100, title.bottom = 20;
  ControlRecord text;
  text.type = 1, text.id = 1000, text.style = 0x50000000, text.left = 1, text.top = 2, text.right = 3, text.bottom = 4;
  l.header = {title};
  l.page = {text};
  Bytes expected = Hex(
      "10 0B 00 00"   // 0x00 layoutFlags: side line, header line, centred, right-aligned
      "FF FF FF FF"   // 0x04 pageColour: system
      "30 20 10 00"   // 0x08 textColour
      "FF FF FF FF"   // 0x0C editColour: system
      "A4 00 00 00"   // 0x10 sideWidth 164
      "14 3C 78 00"   // 0x14 sideColour
      "02 00 00 00"   // 0x18 sidePicture 2
      "3A 00 00 00"   // 0x1C headerHeight 58
      "FF FF FF 00"   // 0x20 headerColour white
      "FF FF FF FF"   // 0x24 headerTextColour: system
      "01 00 00 00"   // 0x28 headerPicture 1
      "01 00"         // 0x2C pageControlCount
      "01 00"         // 0x2E headerControlCount
      "58 00 00 00"   // 0x30 pageControlOffset: after the header's control
      "38 00 00 00"   // 0x34 headerControlOffset: right after the fixed part
      // 0x38 the title
      "0F 00 16 04  04 08 00 50  00 00 00 00  00 00 00 00"
      "00 00 00 00  00 00 00 00  64 00 00 00  14 00 00 00"
      // 0x58 the page text
      "01 00 E8 03  00 00 00 50  00 00 00 00  00 00 00 00"
      "01 00 00 00  02 00 00 00  03 00 00 00  04 00 00 00");
  EXPECT_EQ(EncodePageLayout(l), expected);

  // No controls: both counts and offsets stay 0.
  PageLayoutRecord empty;
  // Without controls the record is only the fixed part, and its last 12 bytes stay zero: two
  // 16-bit counts and two 32-bit offsets.
  Bytes bare = EncodePageLayout(empty);
  ASSERT_EQ(bare.size(), 0x38u);
  EXPECT_EQ(Bytes(bare.begin() + 0x2C, bare.end()), Hex("00 00 00 00 00 00 00 00 00 00 00 00"));
}

// A 0xB3-byte record stands in for a setup record that ends after a string, which makes its length
// odd.
TEST(SkinBytes, LayoutsAppendedToTheSetupRecordOnFourByteBoundaries) {
  Bytes record(0xB3, 0);  // an odd length, as after a string
  SkinLayouts skin;
  ControlRecord next;
  next.type = 3, next.id = 1;
  skin.buttonBar = {next};
  skin.pages[6] = PageLayoutRecord{};
  // One pad byte brings the button bar's single control to 0xB4. Its count is written at 0x5C and
  // its offset at 0x60. The finish page (index 6) then lands after that 32-byte control, at 0xB4 +
  // 0x20 = 0xD4. Its offset goes into the table at 0x7E, four bytes per page index.
  AppendLayouts(record, skin);
  EXPECT_EQ(fmt::LoadU32(record.data() + 0x5C), 1u);      // buttonBarControlCount
  EXPECT_EQ(fmt::LoadU32(record.data() + 0x60), 0xB4u);   // buttonBarControlOffset, aligned
  EXPECT_EQ(fmt::LoadU32(record.data() + 0x7E + 4 * 6), 0xD4u);  // finish page after the 32-byte control
  for (int k : {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}) EXPECT_EQ(fmt::LoadU32(record.data() + 0x7E + 4 * k), 0u) << k;
  // The record ends with the finish page's bare 0x38-byte layout, since that page has no controls
  // of its own.
  EXPECT_EQ(record.size(), 0xD4u + 0x38u);
  // The pad byte is zero, followed by the control's type 3 and id 1.
  EXPECT_EQ(Bytes(record.begin() + 0xB3, record.begin() + 0xB8), Hex("00  03 00 01 00"));
  // The format checkers must return null on the result, which is the accepted case in each of
  // these tests.
  EXPECT_EQ(fmt::CheckSetupRecord({record.data(), record.size()}), nullptr);
  EXPECT_EQ(fmt::CheckPageLayouts({record.data(), record.size()}), nullptr);
}

// The image table is a count, then one offset per picture counted from the table's start, then the
// pictures. Here the header is 4 + 2 * 4 = 12 bytes, so picture 1 is at 12. Its one byte is padded
// to four, putting picture 2 at 16. The last picture gets no padding.
TEST(SkinBytes, ImageTableCountOffsetsThenPictures) {
  EXPECT_EQ(EncodeImageTable({Hex("AA"), Hex("BB CC")}), Hex("02 00 00 00"   // count
                                                              "0C 00 00 00"   // picture 1 at 12
                                                              "10 00 00 00"   // picture 2 at 16 (aligned)
                                                              "AA 00 00 00"
                                                              "BB CC"));
  // With no pictures, only the zero count is written.
  EXPECT_EQ(EncodeImageTable({}), Hex("00 00 00 00"));
}

// A .bmp file: the 14-byte file header, then the packed DIB.
Bytes Bmp(int w, int h, uint16_t bits, uint32_t compression = 0, size_t extra = 0) {
  // The file header is "BM", a zero file size, reserved bytes, and a pixel offset of 0x36, which
  // is the 14-byte file header plus the 40-byte info header.
  Bytes d = Hex("42 4D 00 00 00 00 00 00 00 00 36 00 00 00");
  Bytes info(40, 0);
  fmt::StoreU32(info.data(), 40);
  fmt::StoreU32(info.data() + 4, uint32_t(w));
  fmt::StoreU32(info.data() + 8, uint32_t(h));
  fmt::StoreU16(info.data() + 12, 1);
  fmt::StoreU16(info.data() + 14, bits);
  fmt::StoreU32(info.data() + 16, compression);
  d.insert(d.end(), info.begin(), info.end());
  // Rows are rounded up to whole 32-bit words. For example, 3 pixels at 24 bits is 72 bits, (72 +
  // 31) / 32 = 3 words, so 12 bytes per row. `extra` adds trailing bytes after the pixels.
  size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
  d.resize(d.size() + stride * size_t(h) + extra, 0x7E);
  return d;
}

TEST(SkinPictures, BmpFilesBecomePackedDibs) {
  std::string error;
  // The result keeps only the 40-byte info header and 2 rows of 12 bytes, dropping the file header
  // and the 5 extra bytes.
  Bytes dib = PictureFromBmp(Bmp(3, 2, 24, 0, 5), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(dib.size(), 40u + 2 * 12);  // trailing bytes dropped
  // 4D 5A is "MZ", not "BM". Each failing call leaves its own reason in the shared `error` string.
  EXPECT_TRUE(PictureFromBmp(Hex("4D 5A 00"), &error).empty());
  EXPECT_NE(error.find("not a BMP file"), std::string::npos);
  EXPECT_TRUE(PictureFromBmp(Bmp(3, 2, 8, 1), &error).empty());
  EXPECT_NE(error.find("compressed"), std::string::npos);
  // One byte short of the pixel data is refused with the generic "uncompressed Windows BMP"
  // message.
  Bytes cut = Bmp(3, 2, 24);
  cut.pop_back();
  EXPECT_TRUE(PictureFromBmp(cut, &error).empty());
  EXPECT_NE(error.find("uncompressed Windows BMP"), std::string::npos);
}

TEST(SkinPictures, OwnDrawingsAreSoundAndNotFlat) {
  // Both of ferry's drawn pictures must pass the picture check as 24-bit DIBs and show more than
  // 20 distinct colours.
  for (const Bytes& dib : {DrawHeaderPicture(48, 0x00FFFFFF), DrawSidePicture(164, 314)}) {
    fmt::PictureView v;
    ASSERT_EQ(fmt::CheckPicture({dib.data(), dib.size()}, &v), nullptr);
    EXPECT_EQ(v.bitCount, 24);
    std::set<uint32_t> colours;
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x) {
        // Each row is padded to a multiple of four bytes, and the bytes are read in blue, green,
        // red order.
        const uint8_t* p = v.bits + y * ((v.width * 3 + 3) & ~3) + 3 * x;
        colours.insert(p[0] | (p[1] << 8) | (p[2] << 16));
      }
    EXPECT_GT(colours.size(), 20u);  // a gradient, not one colour
  }
  // The header picture's corners show the header colour behind the rounded square.
  Bytes h = DrawHeaderPicture(48, 0x00336699);
  // The first pixel sits right after the 40-byte header, at a corner of the square. Its bytes
  // match the header colour, with 0x33 as blue.
  EXPECT_EQ(Bytes(h.begin() + 40, h.begin() + 43), Hex("33 66 99"));  // blue, green, red of 0x336699
  EXPECT_EQ(DrawHeaderPicture(48, 0x00FFFFFF), DrawHeaderPicture(48, 0x00FFFFFF));  // reproducible
}

// What each page needs from its layout: control ids and classes.
TEST(DefaultSkin, EveryPageHasTheControlsItsProcedureUses) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  // A default project gives one group and the default skin.
  Project p = test::ReadFromText(dir, "product = \"Acme\"\n[[files]]\nsource = \"a.txt\"\n");
  SkinLayouts skin = BuildSkin(p);
  // Each page kind is mapped to the (control id, control type) pairs that page must contain.
  const std::map<int, std::vector<std::pair<uint16_t, uint16_t>>> needs = {
      {0, {{1000, 15}, {1001, 15}, {1002, 15}, {1003, 15}}},
      {1, {{1000, 15}}},
      {2, {{1000, 15}, {1001, 15}, {1002, 5}, {1003, 5}}},
      {3, {{1000, 15}, {1001, 15}, {1004, 2}, {1005, 3}, {1016, 1}, {1017, 1}, {1018, 1}, {1019, 1}}},
      {4, {{1000, 15}, {1001, 15}}},
      {5, {{1000, 1}, {1001, 15}, {1008, 1}, {1009, 12}, {1010, 1}}},
      {6, {{1000, 15}, {1001, 15}, {1002, 15}, {1003, 15}, {1014, 3}, {1015, 4}}},
      {10, {{1000, 15}, {1021, 5}}},
  };
  // The page area is the window minus the button bar. The header and side panel are taken off it
  // below.
  const int width = int(p.setup.windowWidth), height = int(p.setup.windowHeight - p.setup.buttonBarHeight);
  for (const auto& [kind, controls] : needs) {
    // Each needed page must exist, have a 58-unit header, and have a 164-unit side panel only on
    // kinds 0 and 6.
    ASSERT_TRUE(skin.pages[size_t(kind)]) << kind;
    const PageLayoutRecord& l = *skin.pages[size_t(kind)];
    EXPECT_EQ(l.headerHeight, 58) << kind;
    EXPECT_EQ(l.sideWidth, kind == 0 || kind == 6 ? 164 : 0) << kind;
    std::map<uint16_t, uint16_t> have;
    for (const ControlRecord& c : l.page) {
      have[c.id] = c.type;
      // Inside the page area, with room.
      EXPECT_GE(c.left, 0) << kind << " " << c.id;
      EXPECT_GE(c.top, 0) << kind << " " << c.id;
      // Controls must fit between the side panel and the window edge, and below the header, and be
      // at least 11 units in each direction.
      EXPECT_LE(c.right, width - l.sideWidth) << kind << " " << c.id;
      EXPECT_LE(c.bottom, height - l.headerHeight) << kind << " " << c.id;
      EXPECT_GT(c.right - c.left, 10) << kind << " " << c.id;
      EXPECT_GT(c.bottom - c.top, 10) << kind << " " << c.id;
    }
    // `have[id]` inserts type 0 for an id the page lacks, so a missing control fails as a type
    // mismatch.
    for (auto [id, type] : controls) EXPECT_EQ(have[id], type) << "page " << kind << " control " << id;
    std::set<uint16_t> header;
    for (const ControlRecord& c : l.header) header.insert(c.id);
    EXPECT_EQ(header, (std::set<uint16_t>{1046, 1047})) << kind;
  }
  // One group: one radio button on the selection page.
  size_t radios = 0;
  // The selection page (kind 10) has one radio button (type 5) per group.
  for (const ControlRecord& c : skin.pages[10]->page) radios += c.type == 5;
  EXPECT_EQ(radios, 1u);
  std::vector<uint16_t> bar;
  for (const ControlRecord& c : skin.buttonBar) bar.push_back(c.id);
  // The button bar holds ids 1045, 1 and 2, in that order, all within the window width and the bar
  // height.
  EXPECT_EQ(bar, (std::vector<uint16_t>{1045, 1, 2}));
  for (const ControlRecord& c : skin.buttonBar) {
    EXPECT_LE(c.right, width);
    EXPECT_LE(c.bottom, int(p.setup.buttonBarHeight));
  }
  ASSERT_EQ(skin.pictures.size(), 2u);
  Bytes record = EncodeSetupRecord(p.setup);
  AppendLayouts(record, skin);
  EXPECT_EQ(fmt::CheckPageLayouts({record.data(), record.size()}), nullptr);
  Bytes table = EncodeImageTable(skin.pictures);
  fmt::PictureView side;
  // Picture indices start at 1. The side picture must be 164 wide and as tall as the page area.
  ASSERT_TRUE(fmt::FindPicture({table.data(), table.size()}, uint32_t(skin.pages[0]->sidePicture), &side));
  EXPECT_EQ(side.width, 164);
  EXPECT_EQ(side.height, height);
}

TEST(DefaultSkin, LayoutChangesMoveAddRemoveAndReshapePages) {
  test::TempDir dir;
  // The TOML changes only the welcome page; the checks read text-3, text-4 and text-5 as ids 1001,
  // 1002 and 1003.
  Project p = test::ReadFromText(dir, R"(product = "Acme"
[[layout]]
page = "welcome"
header = false
side = false
colour = "#F0F4FF"
[[layout.controls]]
id = "text-3"
at = [30, 70]
[[layout.controls]]
id = "text-4"
kind = "text"
size = [200, 20]
[[layout.controls]]
id = "text-5"
remove = true
[[layout.controls]]
id = 1100
kind = "group-box"
at = [10, 200]
size = [300, 60]
)");
  SkinLayouts skin = BuildSkin(p);
  const PageLayoutRecord& l = *skin.pages[0];
  EXPECT_EQ(l.headerHeight, 0);
  EXPECT_TRUE(l.header.empty());
  EXPECT_EQ(l.sideWidth, 0);
  // "#F0F4FF" is stored with red in the low byte, giving 0xFFF4F0.
  EXPECT_EQ(l.pageColour, 0xFFF4F0u);
  std::map<uint16_t, ControlRecord> byId;
  for (const ControlRecord& c : l.page) byId[c.id] = c;
  EXPECT_EQ(byId.count(1003), 0u) << "removed";
  // Moved: same size, new place.
  EXPECT_EQ(byId[1001].left, 30);
  EXPECT_EQ(byId[1001].top, 70);
  // A control given only `at` keeps its width, which is checked here against its neighbour 1000.
  EXPECT_EQ(byId[1001].right - byId[1001].left, byId[1000].right - byId[1000].left);
  // Another kind and size in the same place.
  EXPECT_EQ(byId[1002].type, 1);
  EXPECT_EQ(byId[1002].right - byId[1002].left, 200);
  // Added.
  EXPECT_EQ(byId[1100].type, 6);
  // A group-box becomes type 6 with low style bits 7. Its bottom is its top plus its height: 200 +
  // 60 = 260.
  EXPECT_EQ(byId[1100].style & 0xF, 0x7u);
  EXPECT_EQ(byId[1100].bottom, 260);
  // Without its header and side panel the page keeps the whole window above the buttons.
  EXPECT_EQ(byId[1000].right, int(p.setup.windowWidth) - 16);
  // The other pages keep the default.
  EXPECT_EQ(skin.pages[6]->sideWidth, 164);
  EXPECT_EQ(skin.pages[3]->headerHeight, 58);
}

TEST(DefaultSkin, SkinTableGivesPicturesAndColours) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  // A 20 by 30 picture at 24 bits has 60-byte rows ((480 + 31) / 32 = 15 words), so the picture is
  // 40 + 30 * 60 bytes.
  Bytes bmp = Bmp(20, 30, 24);
  dir.Write("side.bmp", std::string(bmp.begin(), bmp.end()));
  Project p = test::ReadFromText(dir, R"(
product = "Acme"
[skin]
side-picture = "side.bmp"
header-picture = "none"
header-colour = "#102030"
page-colour = "#FFFFFF"
text-colour = "system"
[[group]]
name = "One"
[[group.files]]
source = "a.txt"
[[group]]
name = "Two"
[[group.files]]
source = "a.txt"
[[group]]
name = "Three"
[[group.files]]
source = "a.txt"
)");
  SkinLayouts skin = BuildSkin(p);
  // Only the BMP file is kept: "none" drops the header picture, and index 0 means no picture.
  ASSERT_EQ(skin.pictures.size(), 1u);
  EXPECT_EQ(skin.pictures[0].size(), 40u + 30 * 60);
  EXPECT_EQ(skin.pages[0]->sidePicture, 1);
  EXPECT_EQ(skin.pages[3]->headerPicture, 0);
  // "#102030" is stored as 0x00302010, and "system" as 0xFFFFFFFF.
  EXPECT_EQ(skin.pages[3]->headerColour, 0x00302010u);
  EXPECT_EQ(skin.pages[3]->pageColour, 0x00FFFFFFu);
  EXPECT_EQ(skin.pages[3]->textColour, 0xFFFFFFFFu);
  size_t radios = 0;
  for (const ControlRecord& c : skin.pages[10]->page) radios += c.type == 5;
  // Three groups give three radio buttons on the selection page.
  EXPECT_EQ(radios, 3u);
}

TEST(DefaultSkin, BadSkinValuesNameTheLine) {
  struct Case {
    const char* toml;
    int line;
    const char* fragment;
  };
  const Case cases[] = {
      {"product = \"A\"\n[skin]\nside-picture = \"a.txt\"\n", 3, "not a BMP file"},
      {"product = \"A\"\n[skin]\nheader-picture = \"missing.bmp\"\n", 3, "cannot read the picture"},
      {"product = \"A\"\n[skin]\nheader-colour = \"white\"\n", 3, "#RRGGBB"},
      {"product = \"A\"\n[skin]\nheader-colur = \"#FFFFFF\"\n", 3, "header-colur"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    dir.Write("a.txt", "a");
    try {
      test::ReadFromText(dir, std::string(c.toml) + "[[files]]\nsource = \"a.txt\"\n");
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const UserError& e) {
      EXPECT_EQ(e.line(), c.line) << e.Describe();
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace ferry
