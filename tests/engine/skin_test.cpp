// Skinned controls and panel painting under Wine: controls made from ControlLayout
// records, pictures and etched lines painted into an off-screen DIB and read back,
// the panels' colours, the dialog templates of the stub.
#include <windows.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include "canvas.h"

#include <string>
#include <vector>

#include "base/engine_state.h"
#include "format/bytes.h"
#include "format/page_layout.h"
#include "test_paths.h"
#include "wizard/markup_text.h"
#include "wizard/skin.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian: low byte first. Put16 writes the two bytes with the comma operator.
void Put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// One ControlLayout record as Records serialises it: two 16-bit fields, three 32-bit fields and
// four 32-bit edges, 32 bytes in field order.
struct Control {
  uint16_t type, id;
  uint32_t style, exStyle, flags;
  int32_t left, top, right, bottom;
};

Bytes Records(const std::vector<Control>& cs) {
  Bytes b;
  for (const Control& c : cs) {
    Put16(b, c.type);
    Put16(b, c.id);
    Put32(b, c.style);
    Put32(b, c.exStyle);
    Put32(b, c.flags);
    Put32(b, uint32_t(c.left));
    Put32(b, uint32_t(c.top));
    Put32(b, uint32_t(c.right));
    Put32(b, uint32_t(c.bottom));
  }
  return b;
}

// A packed 24-bit DIB (bottom-up rows) whose pixel (x, y) is colour(x, y).
Bytes Dib24(int w, int h, uint32_t (*colour)(int, int)) {
  // A 40-byte BITMAPINFOHEADER follows: positive height, so rows are stored bottom-up; one plane;
  // 24 bits. The six zero fields leave compression as BI_RGB and the colour counts unset.
  Bytes d;
  Put32(d, 40);
  Put32(d, uint32_t(w));
  Put32(d, uint32_t(h));
  Put16(d, 1);
  Put16(d, 24);
  for (int i = 0; i < 6; ++i) Put32(d, 0);
  // Rows are padded to four bytes. For w = 3, 9 bytes round up to 12.
  int stride = (w * 3 + 3) & ~3;
  // Writing from row h-1 down puts the picture's bottom row first, as a bottom-up DIB requires.
  for (int row = h - 1; row >= 0; --row) {
    for (int x = 0; x < w; ++x) {
      uint32_t c = colour(x, row);
      // Takes the value in COLORREF order (blue in bits 16 to 23) and stores the DIB's blue,
      // green, red bytes. Pixels read back from a Canvas can then be compared with colour(x, y)
      // directly.
      d.push_back(uint8_t(c >> 16)), d.push_back(uint8_t(c >> 8)), d.push_back(uint8_t(c));
    }
    for (int pad = w * 3; pad < stride; ++pad) d.push_back(0);
  }
  return d;
}

// Different for every pixel of the small pictures used here. Pattern(0,0) is 0x100840 and
// Pattern(2,1) is 0x301040.
uint32_t Pattern(int x, int y) { return uint32_t(0x100000 * (x + 1) + 0x000800 * (y + 1) + 0x40); }

// An 8-bit DIB with a two-colour table and every pixel index 1.
Bytes Dib8(int w, int h) {
  Bytes d;
  Put32(d, 40);
  Put32(d, uint32_t(w));
  Put32(d, uint32_t(h));
  Put16(d, 1);
  Put16(d, 8);
  Put32(d, 0);
  Put32(d, 0);
  Put32(d, 0);
  Put32(d, 0);
  // With two table entries the colour table is 8 bytes, so pixel data starts at 48.
  Put32(d, 2);  // biClrUsed
  Put32(d, 0);
  Put32(d, 0x00000000);  // colour 0: black
  // Stored little-endian, the bytes are F0 A0 30 00, which read back as COLORREF 0x00F0A030.
  Put32(d, 0x0030A0F0);  // colour 1: RGBQUAD blue F0, green A0, red 30
  // For w = 4 the stride is 4, so a 4 x 3 picture is 12 bytes, all index 1.
  int stride = (w + 3) & ~3;
  d.insert(d.end(), size_t(stride * h), 1);
  return d;
}

fmt::PictureView View(const Bytes& dib) {
  fmt::PictureView v;
  // A null result from CheckPicture is expected for every picture built here. Any other result
  // fails the test at the caller.
  EXPECT_EQ(fmt::CheckPicture({dib.data(), dib.size()}, &v), nullptr);
  return v;
}

// Each test gets a hidden 400 x 300 popup as the parent of the controls it creates, with engine
// and skin state reset on both sides.
class Skin : public testing::Test {
 protected:
  HWND parent = nullptr;
  void SetUp() override {
    ResetEngineState();
    ResetSkinState();
    parent = CreateWindowExA(0, "STATIC", "parent", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent);
    // A test may put its own font into gSkin. It is deleted before the reset drops the handle.
    if (gSkin.wizardFont) DeleteObject(gSkin.wizardFont);
    ResetSkinState();
    ResetEngineState();
  }
  static std::string ClassName(HWND w) {
    char name[64] = "";
    GetClassNameA(w, name, sizeof name);
    return name;
  }
  RECT PlaceOf(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    // Maps both corners of the screen rectangle into the parent's client coordinates, so they
    // compare with the record's edges.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
};

TEST_F(Skin, CreatesEveryKnownTypeWithItsIdClassPlaceAndStyle) {
  // Loading RICHED20.DLL registers RichEdit20A. richEdit20 tells the engine that class is
  // available.
  LoadLibraryA("RICHED20.DLL");
  gEngine.run.richEdit20 = true;
  LOGFONTA lf{};
  lf.lfHeight = -12;
  lstrcpyA(lf.lfFaceName, "Tahoma");
  gSkin.wizardFont = CreateFontIndirectA(&lf);
  const std::vector<Control> cs = {
      {1, 1000, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 10, 20, 110, 40},
      {2, 1004, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0, 10, 50, 300, 71},
      {3, 1005, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 310, 50, 385, 73},
      {7, 1099, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 50, 50},  // unknown type: skipped
      {4, 1015, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 10, 80, 200, 97},
      {5, 1002, WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, 0, 0, 10, 100, 200, 117},
      {6, 1050, WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 0, 5, 120, 395, 200},
      {12, 1009, WS_CHILD | WS_VISIBLE, 0, 0, 10, 210, 390, 228},
      {15, 1001, WS_CHILD | WS_VISIBLE | ES_READONLY | ES_MULTILINE, 0, 0, 10, 230, 390, 290},
  };
  Bytes records = Records(cs);
  // 0xFFFFFFFF for both colours is the system-colour case of the panel and edit colours, as the
  // rich-label rows show.
  CreateLayoutControls(parent, uint32_t(cs.size()), records.data(), 0xFFFFFFFF, 0xFFFFFFFF);
  // One class per record in order. The null matches the unknown type 7, whose id must find no
  // window.
  const char* classes[] = {"Static", "Edit", "Button", nullptr, "Button", "Button", "Button", "msctls_progress32",
                           "RichEdit20A"};
  for (size_t i = 0; i < cs.size(); ++i) {
    HWND w = GetDlgItem(parent, cs[i].id);
    if (!classes[i]) {
      EXPECT_EQ(w, nullptr) << i;
      continue;
    }
    ASSERT_NE(w, nullptr) << i;
    EXPECT_STRCASEEQ(ClassName(w).c_str(), classes[i]) << i;
    RECT r = PlaceOf(w);
    EXPECT_EQ(r.left, cs[i].left) << i;
    EXPECT_EQ(r.top, cs[i].top) << i;
    EXPECT_EQ(r.right, cs[i].right) << i;
    EXPECT_EQ(r.bottom, cs[i].bottom) << i;
    // Only requires the record's bits to be present. The control may add style bits of its own.
    EXPECT_EQ(uint32_t(GetWindowLongA(w, GWL_STYLE)) & cs[i].style, cs[i].style) << i;
    EXPECT_EQ(GetWindowTextLengthA(w), 0) << i;
    if (cs[i].type != 15)  // rich edit does not answer WM_GETFONT
      EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0)), gSkin.wizardFont) << i;
  }
  EXPECT_NE(GetWindowLongA(GetDlgItem(parent, 1004), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  // In creation order: the skipped record leaves no gap.
  HWND first = GetWindow(parent, GW_CHILD);
  EXPECT_EQ(GetDlgCtrlID(first), 1000);
  EXPECT_EQ(GetDlgCtrlID(GetWindow(first, GW_HWNDNEXT)), 1004);
}

TEST_F(Skin, RichLabelsAndTextBoxes) {
  // events is the rich edit event mask expected after creation. background is either the colour
  // the control must hold, -1 for COLOR_BTNFACE, or -2 for the control's default.
  struct Case {
    const char* name;
    bool richEdit20;
    uint32_t flags;       // ControlLayout flags: bit 0 = text box
    uint32_t panel, edit; // CreateLayoutControls colours
    const char* cls;
    int64_t background;   // expected; -2 = the control's own default
    LPARAM events;
  };
  const Case cases[] = {
      {"label on a system-coloured panel", true, 0, 0xFFFFFFFF, 0x112233, "RichEdit20A", -1, ENM_LINK | ENM_SELCHANGE},
      {"label on a coloured panel", true, 0, 0x00C0FFEE, 0x112233, "RichEdit20A", 0x00C0FFEE, ENM_LINK | ENM_SELCHANGE},
      {"text box with its own background", true, 1, 0x00C0FFEE, 0xFFFFFFFF, "RichEdit20A", -2, ENM_LINK},
      {"text box with an edit colour", true, 1, 0x00C0FFEE, 0x00445566, "RichEdit20A", 0x00445566, ENM_LINK},
      {"label without rich edit 2.0", false, 0, 0x00ABCDEF, 0xFFFFFFFF, "RICHEDIT", 0x00ABCDEF, ENM_SELCHANGE},
      {"text box without rich edit 2.0", false, 1, 0x00ABCDEF, 0x00010203, "RICHEDIT", 0x00010203, 0},
  };
  ASSERT_NE(LoadLibraryA("RICHED20.DLL"), nullptr);
  ASSERT_NE(LoadLibraryA("RICHED32.DLL"), nullptr);
  for (const Case& c : cases) {
    gEngine.run.richEdit20 = c.richEdit20;
    // Text boxes get a vertical scroll bar. Labels do not.
    const uint32_t style = WS_CHILD | WS_VISIBLE | ES_READONLY | ES_MULTILINE | (c.flags ? WS_VSCROLL | ES_AUTOVSCROLL : 0);
    Bytes records = Records({{15, 1001, style, c.flags ? uint32_t(WS_EX_CLIENTEDGE) : 0, c.flags, 0, 30, 100, 90}});
    CreateLayoutControls(parent, 1, records.data(), c.panel, c.edit);
    HWND w = GetDlgItem(parent, 1001);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_STRCASEEQ(ClassName(w).c_str(), c.cls) << c.name;
    // Both classes are subclassed with RichLabelProc, which leaves something non-zero in the user
    // data.
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(RichLabelProc)) << c.name;
    EXPECT_NE(GetWindowLongPtrA(w, GWLP_USERDATA), 0) << c.name;
    EXPECT_EQ(SendMessageA(w, EM_GETEVENTMASK, 0, 0), c.events) << c.name;
    // EM_SETBKGNDCOLOR answers with the colour it replaces.
    uint32_t previous = uint32_t(SendMessageA(w, EM_SETBKGNDCOLOR, 0, 0));
    if (c.background == -2)
      EXPECT_TRUE(previous == 0xFFFFFFFF || previous == GetSysColor(COLOR_WINDOW)) << c.name << " " << previous;
    else if (c.background == -1)
      EXPECT_EQ(previous, GetSysColor(COLOR_BTNFACE)) << c.name;
    else
      EXPECT_EQ(previous, uint32_t(c.background)) << c.name;
    // Destroyed so the next case's id 1001 finds only the control that case creates.
    DestroyWindow(w);
  }
}

TEST_F(Skin, OddRecordsNeverCrash) {
  // Type 0 and type 65535 make no control. An inverted rectangle gives a zero-sized one. The
  // extreme edges of 1103 make right - left overflow 32 bits, and its width must stay at most
  // 32767. Negative edges are kept as given.
  const std::vector<Control> cs = {
      {0, 1100, WS_CHILD, 0, 0, 0, 0, 10, 10},                                // type 0
      {0xFFFF, 1101, WS_CHILD, 0, 0, 0, 0, 10, 10},                           // type 65535
      {1, 1102, WS_CHILD, 0, 0, 50, 60, 40, 10},                              // right < left, bottom < top
      {1, 1103, WS_CHILD, 0, 0, int32_t(0x80000000), 0, 0x7FFFFFFF, 5},      // width would overflow
      {1, 1104, WS_CHILD | WS_VISIBLE, 0, 0xFFFFFFFF, -20, -30, 10, 10},     // off the parent's edge
  };
  Bytes records = Records(cs);
  CreateLayoutControls(parent, uint32_t(cs.size()), records.data(), 0, 0);
  EXPECT_EQ(GetDlgItem(parent, 1100), nullptr);
  EXPECT_EQ(GetDlgItem(parent, 1101), nullptr);
  RECT r;
  ASSERT_NE(GetDlgItem(parent, 1102), nullptr);
  GetWindowRect(GetDlgItem(parent, 1102), &r);
  EXPECT_EQ(r.right - r.left, 0);
  EXPECT_EQ(r.bottom - r.top, 0);
  ASSERT_NE(GetDlgItem(parent, 1103), nullptr);
  GetWindowRect(GetDlgItem(parent, 1103), &r);
  EXPECT_LE(r.right - r.left, 32767);
  ASSERT_NE(GetDlgItem(parent, 1104), nullptr);
  EXPECT_EQ(PlaceOf(GetDlgItem(parent, 1104)).left, -20);
  // A null record pointer with a count, and a null parent, must both return without creating
  // anything or crashing.
  CreateLayoutControls(parent, 5, nullptr, 0, 0);  // no records: nothing
  CreateLayoutControls(nullptr, 0, records.data(), 0, 0);
}

TEST_F(Skin, FillSolidAndAPictureDrawnUnscaled) {
  Canvas c(20, 16, 0x000000);
  // Arguments are x, y, width, height. The 4 x 2 block covers x 2 to 5 and y 3 to 4, so (6,4),
  // (2,5) and (1,3) stay black.
  FillSolid(c.dc, 2, 3, 4, 2, 0x00123456);
  EXPECT_EQ(c.At(2, 3), 0x123456u);
  EXPECT_EQ(c.At(5, 4), 0x123456u);
  EXPECT_EQ(c.At(6, 4), 0u);
  EXPECT_EQ(c.At(2, 5), 0u);
  EXPECT_EQ(c.At(1, 3), 0u);

  Canvas d(20, 16, 0x000000);
  Bytes dib = Dib24(3, 2, Pattern);
  fmt::PictureView v = View(dib);
  RECT at{5, 4, 100, 100};  // only the corner counts: no scaling
  // No frame is drawn and the picture keeps its 3 x 2 size at the rectangle's corner.
  PaintPicture(d.dc, &v, &at, nullptr, 0xFFFFFFFF, false);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(d.At(5 + x, 4 + y), Pattern(x, y)) << x << "," << y;
  EXPECT_EQ(d.At(8, 4), 0u);
  EXPECT_EQ(d.At(5, 6), 0u);
  EXPECT_EQ(d.At(4, 4), 0u);
}

TEST_F(Skin, FramesAndLinesInShadowAndHighlight) {
  struct Case {
    uint32_t colour;
    COLORREF shadow, highlight;
  };
  // With a colour, the shadow halves each channel (0x204080 becomes 0x102040, 0xFFFFFF becomes
  // 0x7F7F7F, 0x010101 becomes 0) and the highlight is white. 0xFFFFFFFF takes the system button
  // colours.
  const Case cases[] = {
      {0x00204080, 0x00102040, 0x00FFFFFF},
      {0x00FFFFFF, 0x007F7F7F, 0x00FFFFFF},
      {0x00010101, 0x00000000, 0x00FFFFFF},
      {0xFFFFFFFF, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT)},
  };
  Bytes dib = Dib24(6, 5, Pattern);
  fmt::PictureView v = View(dib);
  for (const Case& k : cases) {
    Canvas c(30, 30, 0x00ABCDEF);
    RECT p{2, 3, 8, 8};  // 6 x 5, the picture's own size
    // The frame is drawn over the picture's outer pixels. The top row and left column are shadow
    // up to r - 2 and b - 2, the right column and bottom row are highlight, and (3,4) still shows
    // the picture's pixel (1,1).
    PaintPicture(c.dc, &v, &p, nullptr, k.colour, true);
    EXPECT_EQ(c.At(2, 3), k.shadow);       // top-left corner: shadow
    EXPECT_EQ(c.At(6, 3), k.shadow);       // top row up to r - 2
    EXPECT_EQ(c.At(7, 3), k.highlight);    // the right column is highlight from the top
    EXPECT_EQ(c.At(2, 6), k.shadow);       // left column down to b - 2
    EXPECT_EQ(c.At(2, 7), k.highlight);    // bottom row
    EXPECT_EQ(c.At(7, 7), k.highlight);
    EXPECT_EQ(c.At(3, 4), Pattern(1, 1));  // inside: the picture
    EXPECT_EQ(c.At(8, 3), 0x00ABCDEFu);    // outside: untouched

    Canvas l(30, 30, 0x00ABCDEF);
    // With no picture only the etched line is drawn. In the 2-wide vertical rectangle the left
    // column is shadow and the right column highlight. In the 4-high horizontal one, row 25 is
    // shadow, row 28 highlight, and the rows between stay untouched.
    RECT vertical{10, 2, 12, 20};  // exactly 2 wide
    RECT horizontal{1, 25, 29, 29};
    PaintPicture(l.dc, nullptr, nullptr, &vertical, k.colour, false);
    PaintPicture(l.dc, nullptr, nullptr, &horizontal, k.colour, false);
    EXPECT_EQ(l.At(10, 2), k.shadow);
    EXPECT_EQ(l.At(10, 19), k.shadow);
    EXPECT_EQ(l.At(11, 2), k.highlight);
    EXPECT_EQ(l.At(11, 19), k.highlight);
    EXPECT_EQ(l.At(10, 20), 0x00ABCDEFu);
    EXPECT_EQ(l.At(1, 25), k.shadow);
    EXPECT_EQ(l.At(28, 25), k.shadow);
    EXPECT_EQ(l.At(1, 28), k.highlight);
    EXPECT_EQ(l.At(5, 26), 0x00ABCDEFu);  // between the two lines
    EXPECT_EQ(l.At(0, 25), 0x00ABCDEFu);
  }
}

TEST_F(Skin, EightBitPicturesAndTheirPalette) {
  Bytes dib = Dib8(4, 3);
  fmt::PictureView v = View(dib);
  Canvas c(10, 10, 0);
  RECT at{1, 1, 5, 4};
  PaintPicture(c.dc, &v, &at, nullptr, 0xFFFFFFFF, false);
  // Both corners of the 4 x 3 rectangle carry colour-table entry 1, so the palette is applied to
  // the 8-bit picture.
  EXPECT_EQ(c.At(1, 1), 0x00F0A030u);
  EXPECT_EQ(c.At(4, 3), 0x00F0A030u);
  EXPECT_EQ(c.At(5, 3), 0u);

  // A 256-entry palette built from the DIB's colour table. Per the sampled entries, those near
  // both ends (0 to 9 and 246 to 255) carry PC_NOCOLLAPSE and those between carry none.
  HPALETTE pal = MakeDibPalette(c.dc, v);
  ASSERT_NE(pal, nullptr);
  PALETTEENTRY e[256];
  ASSERT_EQ(GetPaletteEntries(pal, 0, 256, e), 256u);
  EXPECT_EQ(e[1].peRed, 0x30);
  EXPECT_EQ(e[1].peGreen, 0xA0);
  EXPECT_EQ(e[1].peBlue, 0xF0);
  // Only two colours in the table: the rest are black, not read from the pixels.
  EXPECT_EQ(e[2].peRed | e[2].peGreen | e[2].peBlue, 0);
  EXPECT_EQ(e[200].peRed | e[200].peGreen | e[200].peBlue, 0);
  for (int i : {0, 9, 246, 255}) EXPECT_EQ(e[i].peFlags, PC_NOCOLLAPSE) << i;
  for (int i : {10, 100, 245}) EXPECT_EQ(e[i].peFlags, 0) << i;
  DeleteObject(pal);

  Bytes dib24 = Dib24(2, 2, Pattern);
  // A 24-bit picture has no colour table, and no palette is made.
  EXPECT_EQ(MakeDibPalette(c.dc, View(dib24)), nullptr);
}

TEST_F(Skin, PicturePlacementInThePanels) {
  struct Case {
    uint32_t flags;
    RECT client;
    int w, h;
    RECT header;
  };
  // Per the rows, 0x200 centres vertically and uses the top gap as margin: 60 - 40 leaves 20, so
  // top is 10. 0x800 moves the picture to the right edge, and with 0x200 as well the right margin
  // equals the top one, giving 340. A picture taller than the header is centred with a negative
  // top and no margin. A spare 21 rows round down to 10.
  const Case header[] = {
      {0, {0, 0, 400, 60}, 50, 40, {0, 0, 50, 40}},
      {0x200, {0, 0, 400, 60}, 50, 40, {10, 10, 60, 50}},         // centred: margin = top
      {0x800, {0, 0, 400, 60}, 50, 40, {350, 0, 400, 40}},        // right, no margin
      {0xA00, {0, 0, 400, 60}, 50, 40, {340, 10, 390, 50}},       // right margin = top margin
      {0x200, {0, 0, 400, 60}, 50, 80, {0, -10, 50, 70}},         // taller than the header: no margin
      {0xA00, {0, 0, 400, 61}, 50, 40, {340, 10, 390, 50}},       // odd spare row: rounds down
  };
  for (const Case& k : header) {
    RECT r = HeaderPictureRect(k.client, k.w, k.h, k.flags);
    EXPECT_EQ(r.left, k.header.left) << k.flags;
    EXPECT_EQ(r.top, k.header.top) << k.flags;
    EXPECT_EQ(r.right, k.header.right) << k.flags;
    EXPECT_EQ(r.bottom, k.header.bottom) << k.flags;
  }
  // Without flags the rectangle is clipped to the panel. 0x20 centres on both axes without
  // clipping: (160 - 100) / 2 = 30 and (300 - 200) / 2 = 50, and for 200 x 400 the results are -20
  // and -50.
  const Case side[] = {
      {0, {0, 0, 160, 300}, 164, 314, {0, 0, 160, 300}},  // clipped to the panel
      {0, {0, 0, 160, 300}, 100, 200, {0, 0, 100, 200}},
      {0x20, {0, 0, 160, 300}, 100, 200, {30, 50, 130, 250}},
      {0x20, {0, 0, 160, 300}, 200, 400, {-20, -50, 180, 350}},
  };
  for (const Case& k : side) {
    RECT r = SidePictureRect(k.client, k.w, k.h, k.flags);
    EXPECT_EQ(r.left, k.header.left) << k.flags;
    EXPECT_EQ(r.top, k.header.top) << k.flags;
    EXPECT_EQ(r.right, k.header.right) << k.flags;
    EXPECT_EQ(r.bottom, k.header.bottom) << k.flags;
  }
}

// A package with one PageLayout (kind 2) and a two-picture image table.
struct SkinnedPackage {
  Bytes record, images;
  SkinnedPackage(uint32_t flags, int32_t headerPicture, int32_t sidePicture, uint32_t colour) {
    // The 32-bit slot for kind 2 at 0x7E + 4 * 2 holds 0xB2, the offset where the appended layout
    // starts.
    record.assign(0xB2, 0);
    record[0x7E + 4 * 2] = 0xB2;
    Put32(record, flags);
    // After the flags these fill +4 to +0x28. Colour goes at +0x14 and +0x20, the side picture at
    // +0x18, +0x24 (-1 here) is the text colour the panel test overwrites, and the header picture
    // is at +0x28. The damage cases patch these same offsets.
    for (int32_t v : {-1, -1, -1, 100, int32_t(colour), sidePicture, 60, int32_t(colour), -1, headerPicture}) Put32(record, uint32_t(v));
    Put16(record, 0);
    Put16(record, 0);
    Put32(record, 0);
    Put32(record, 0);
    // Picture indices count from 1. Index 1 is the 3 x 2 pattern and index 2 the 4 x 4 solid
    // picture, as the header and side panel checks show. 0 gives no picture.
    Bytes a = Dib24(3, 2, Pattern), b = Dib24(4, 4, [](int, int) { return 0x00336699u; });
    // The table is a 32-bit count followed by one 32-bit offset per picture, measured from the
    // table's start. The first picture begins right after the 12-byte head.
    Put32(images, 2);
    Put32(images, 12);
    Put32(images, uint32_t(12 + a.size()));
    images.insert(images.end(), a.begin(), a.end());
    images.insert(images.end(), b.begin(), b.end());
    // The engine globals point into this object's vectors, so they are valid only while the object
    // lives and its vectors keep their storage.
    gEngine.package.setupRecord = record.data();
    gEngine.package.setupRecordLength = uint32_t(record.size());
    gEngine.package.pageImages = images.data();
    gEngine.package.pageImagesLength = uint32_t(images.size());
    gSkin.currentPageKind = 2;
  }
};

TEST_F(Skin, HeaderPanelPaintsItsPictureAndLine) {
  // 0x200 | 0x800 centre the picture and place it right, as in HeaderPictureRect. The line takes
  // the 0x204080 colour's shadow and white highlight.
  SkinnedPackage pkg(0x100 | 0x200 | 0x800, 1, 0, 0x00204080);
  Canvas c(200, 60, 0x00ABCDEF);
  RECT client{0, 0, 200, 60};
  PaintHeaderPanel(c.dc, client);
  // 3 x 2 picture, centred: top 29, right margin 29 -> x = 200 - 3 - 29 = 168.
  EXPECT_EQ(c.At(168, 29), Pattern(0, 0));
  EXPECT_EQ(c.At(170, 30), Pattern(2, 1));
  EXPECT_EQ(c.At(167, 29), 0x00ABCDEFu);
  // The line fills the bottom two rows: row 58 shadow, row 59 highlight, with row 57 untouched.
  EXPECT_EQ(c.At(0, 58), 0x00102040u);   // line: shadow, then highlight
  EXPECT_EQ(c.At(199, 59), 0x00FFFFFFu);
  EXPECT_EQ(c.At(0, 57), 0x00ABCDEFu);

  // The other page kinds have no layout: nothing is drawn.
  gSkin.currentPageKind = 3;
  Canvas n(200, 60, 0x00ABCDEF);
  PaintHeaderPanel(n.dc, client);
  EXPECT_EQ(n.At(0, 59), 0x00ABCDEFu);
  EXPECT_EQ(n.At(168, 29), 0x00ABCDEFu);
}

TEST_F(Skin, SidePanelPaintsItsPictureAndLine) {
  // 0x20 centres the picture: (100 - 4) / 2 = 48 and (80 - 4) / 2 = 38. Colour 0xFFFFFFFF frames
  // it in the system button colours.
  SkinnedPackage pkg(0x10 | 0x20 | 0x40, 0, 2, 0xFFFFFFFF);
  Canvas c(100, 80, 0x00ABCDEF);
  RECT client{0, 0, 100, 80};
  PaintSidePanel(c.dc, client);
  // 4 x 4 picture centred at (48, 38), framed in system colours.
  EXPECT_EQ(c.At(48, 38), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(c.At(49, 39), 0x00336699u);
  EXPECT_EQ(c.At(51, 41), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(c.At(47, 38), 0x00ABCDEFu);
  // The side panel's line runs down the two rightmost columns: 98 shadow, 99 highlight.
  EXPECT_EQ(c.At(98, 0), GetSysColor(COLOR_BTNSHADOW));  // line along the right edge
  EXPECT_EQ(c.At(99, 79), GetSysColor(COLOR_BTNHIGHLIGHT));
}

TEST_F(Skin, DamagedPicturesAndLayoutsDrawNoPicture) {
  struct Case {
    const char* name;
    void (*damage)(SkinnedPackage&);
  };
  // Each case damages only the picture path. The layout, and so the line, stays valid. Setting the
  // second count byte makes the count 0x1002, far more offsets than the table holds. The "rows
  // cut" case keeps only the first picture's header and four bytes, and updates the length the
  // engine sees.
  const Case cases[] = {
      {"index past the count", [](SkinnedPackage& p) { p.record[0xB2 + 0x28] = 3; }},
      {"negative index", [](SkinnedPackage& p) { p.record[0xB2 + 0x2B] = 0x80; }},
      {"picture offset outside", [](SkinnedPackage& p) { p.images[4] = 0xFF, p.images[5] = 0xFF; }},
      {"count past the table", [](SkinnedPackage& p) { p.images[1] = 0x10; }},
      {"picture rows cut", [](SkinnedPackage& p) { p.images.resize(12 + 40 + 4); p.images[8] = 0;
                                                     gEngine.package.pageImagesLength = uint32_t(p.images.size()); }},
      {"no image table", [](SkinnedPackage&) { gEngine.package.pageImages = nullptr; }},
  };
  for (const Case& k : cases) {
    SkinnedPackage pkg(0x100, 1, 0, 0x00204080);
    k.damage(pkg);
    Canvas c(200, 60, 0x00ABCDEF);
    PaintHeaderPanel(c.dc, RECT{0, 0, 200, 60});
    EXPECT_EQ(c.At(0, 0), 0x00ABCDEFu) << k.name;
    EXPECT_EQ(c.At(0, 58), 0x00102040u) << k.name;  // the line is still drawn
  }
  // A layout whose control array leaves the record is no layout at all.
  SkinnedPackage pkg(0x100, 1, 0, 0x00204080);
  // The 16-bit field at +0x2C becomes 1 and the field at +0x30 becomes 0x38. Together they
  // describe a control array that runs past the record, so PageLayoutOf rejects the whole layout
  // and not even the line is drawn.
  pkg.record[0xB2 + 0x2C] = 1;
  pkg.record[0xB2 + 0x30] = 0x38;
  Canvas c(200, 60, 0x00ABCDEF);
  PaintHeaderPanel(c.dc, RECT{0, 0, 200, 60});
  EXPECT_EQ(c.At(0, 58), 0x00ABCDEFu);
  fmt::PageLayoutView v;
  EXPECT_FALSE(PageLayoutOf(2, &v));
  EXPECT_FALSE(PageLayoutOf(13, &v));
  EXPECT_FALSE(PageLayoutOf(-1, &v));
}

// An in-memory dialog template: WS_CHILD | DS_CONTROL, no controls.
struct alignas(4) PanelTemplate {
  // alignas(4) keeps the DLGTEMPLATE DWORD-aligned, as the dialog functions need. The three zero
  // words give no menu, the default class and an empty title. No font follows, since DS_SETFONT is
  // not set.
  DLGTEMPLATE t{};
  WORD menu = 0, cls = 0, title = 0;
  PanelTemplate() { t.style = WS_CHILD | DS_CONTROL; }
};

TEST_F(Skin, PanelProceduresAnswerColoursAndForgetTheirBrushes) {
  struct Case {
    const char* name;
    DLGPROC proc;
    HBRUSH* brush;
    HWND* panel;
    uint32_t colour, textColour;
    bool answers;
  };
  // Per the rows, the header answers when either its colour or its text colour is set, and the
  // side panel only when its colour is set. The side panel ignores the text colour.
  const Case cases[] = {
      {"header, both colours", HeaderPanelProc, &gSkin.headerBrush, &gSkin.headerPanel, 0x00204080, 0x00010203, true},
      {"header, text colour only", HeaderPanelProc, &gSkin.headerBrush, &gSkin.headerPanel, 0xFFFFFFFF, 0x00010203, true},
      {"header, system colours", HeaderPanelProc, &gSkin.headerBrush, &gSkin.headerPanel, 0xFFFFFFFF, 0xFFFFFFFF, false},
      {"side, a colour", SidePanelProc, &gSkin.sideBrush, &gSkin.sidePanel, 0x00204080, 0xFFFFFFFF, true},
      {"side, the system colour", SidePanelProc, &gSkin.sideBrush, &gSkin.sidePanel, 0xFFFFFFFF, 0x00010203, false},
  };
  for (const Case& k : cases) {
    SkinnedPackage pkg(0, 0, 0, k.colour);
    fmt::StoreU32(pkg.record.data() + 0xB2 + 0x24, k.textColour);
    // Planted in gSkin before creation. After DestroyWindow, the test expects the procedure to
    // have deleted this brush and cleared both the brush and panel globals.
    HBRUSH brush = CreateSolidBrush(0x00204080);
    *k.brush = brush;
    PanelTemplate tpl;
    HWND panel = CreateDialogIndirectParamA(nullptr, &tpl.t, parent, k.proc, 0);
    ASSERT_NE(panel, nullptr) << k.name;
    // The procedure records the new panel in gSkin while handling its creation.
    EXPECT_EQ(*k.panel, panel) << k.name;
    // The template lacks WS_VISIBLE.
    EXPECT_FALSE(IsWindowVisible(panel)) << k.name;
    HDC dc = GetDC(panel);
    // Preset colours show whether the procedure changed the DC. They stay unchanged when the
    // background is the system colour or the panel is the side one.
    SetBkColor(dc, 0x00999999);
    SetTextColor(dc, 0x00888888);
    LRESULT answer = SendMessageA(panel, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(panel));
    if (k.answers) {
      EXPECT_EQ(answer, reinterpret_cast<LRESULT>(brush)) << k.name;
      EXPECT_EQ(GetBkColor(dc), k.colour == 0xFFFFFFFF ? 0x00999999u : k.colour) << k.name;
      bool header = k.proc == HeaderPanelProc;
      EXPECT_EQ(GetTextColor(dc), header && k.textColour != 0xFFFFFFFF ? k.textColour : 0x00888888u) << k.name;
    } else {
      EXPECT_NE(answer, reinterpret_cast<LRESULT>(brush)) << k.name;  // the dialog's default
    }
    ReleaseDC(panel, dc);
    DestroyWindow(panel);
    EXPECT_EQ(*k.brush, nullptr) << k.name;
    EXPECT_EQ(*k.panel, nullptr) << k.name;
    EXPECT_EQ(GetObjectType(brush), 0u) << k.name;  // deleted
  }
}

TEST_F(Skin, ApplyFontToChildrenReachesEveryChild) {
  Bytes records = Records({{1, 1000, WS_CHILD, 0, 0, 0, 0, 10, 10}, {3, 1, WS_CHILD, 0, 0, 0, 20, 10, 30}});
  CreateLayoutControls(parent, 2, records.data(), 0, 0);
  HFONT font = static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT));
  ApplyFontToChildren(parent, font);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(GetDlgItem(parent, 1000), WM_GETFONT, 0, 0)), font);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(GetDlgItem(parent, 1), WM_GETFONT, 0, 0)), font);
  // A null font leaves every child's font as it was, and a null parent must return quietly.
  ApplyFontToChildren(parent, nullptr);  // nothing changes
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(GetDlgItem(parent, 1), WM_GETFONT, 0, 0)), font);
  ApplyFontToChildren(nullptr, font);
}

// The stub's dialog templates: style, size, font "Arial" 8, controls.
TEST(StubDialogTemplates, StylesSizesFontAndControls) {
  // LOAD_LIBRARY_AS_DATAFILE maps the stub for its resources without running any of its code.
  HMODULE stub = LoadLibraryExA(FERRY_STUB_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(stub, nullptr);
  struct Case {
    int id;
    uint32_t style;
    int controls;
    int cx, cy;  // 0 = any
  };
  const Case cases[] = {
      {112, 0x50000440, 0, 0, 0},
      {113, 0x90C800C0, 0, 0, 0},
      {131, 0x80C808C0, 3, 293, 71},
      {132, 0x40000440, 0, 0, 0},
  };
  for (const Case& k : cases) {
    HRSRC found = FindResourceA(stub, MAKEINTRESOURCEA(k.id), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    ASSERT_NE(found, nullptr) << k.id;
    const uint8_t* t = static_cast<const uint8_t*>(LockResource(LoadResource(stub, found)));
    ASSERT_NE(t, nullptr) << k.id;
    // DLGTEMPLATE layout: style at 0, extended style at 4, control count at 8, x, y, cx and cy at
    // 10 to 16, then the menu at 18.
    EXPECT_EQ(fmt::LoadU32(t), k.style) << k.id;
    EXPECT_EQ(fmt::LoadU16(t + 8), k.controls) << k.id;
    if (k.cx) EXPECT_EQ(fmt::LoadU16(t + 14), k.cx) << k.id;
    if (k.cy) EXPECT_EQ(fmt::LoadU16(t + 16), k.cy) << k.id;
    // Menu, class and title (each empty here), then the font.
    const uint16_t* w = reinterpret_cast<const uint16_t*>(t + 18);
    // Each of menu, class and title is either 0xFFFF plus an ordinal (two words) or a
    // zero-terminated string.
    for (int field = 0; field < 3; ++field) {
      if (*w == 0xFFFF) w += 2;
      else
        while (*w++) {
        }
    }
    // The point size, then the face name compared with its terminator, six wide characters in all.
    EXPECT_EQ(w[0], 8) << k.id;
    const wchar_t expected[] = L"Arial";
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w[1 + i], uint16_t(expected[i])) << k.id;
  }
  FreeLibrary(stub);
}

// The restart prompt's controls, as the template places them.
TEST(StubDialogTemplates, RestartPromptControls) {
  HMODULE stub = LoadLibraryExA(FERRY_STUB_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(stub, nullptr);
  HRSRC found = FindResourceA(stub, MAKEINTRESOURCEA(131), MAKEINTRESOURCEA(5));
  ASSERT_NE(found, nullptr);
  const uint8_t* t = static_cast<const uint8_t*>(LockResource(LoadResource(stub, found)));
  const uint16_t* w = reinterpret_cast<const uint16_t*>(t + 18);
  // Skips menu, class and title as plain strings, with no check for 0xFFFF. This works only
  // because the first test found all three empty in this template.
  for (int field = 0; field < 3; ++field)
    while (*w++) {
    }
  ++w;  // point size
  while (*w++) {
  }
  struct Item {
    uint32_t style;
    int16_t x, y, cx, cy;
    uint16_t id;
    const char* cls;
  };
  const Item items[] = {
      {0x50010001, 63, 50, 80, 14, 1, "button"},
      {0x50010000, 180, 50, 50, 14, 2, "button"},
      {0x50000000, 7, 7, 279, 32, 1000, "static"},
  };
  for (const Item& it : items) {
    // Each DLGITEMTEMPLATE starts on a DWORD boundary, so the pointer is rounded up to the next
    // multiple of 4.
    w = reinterpret_cast<const uint16_t*>((reinterpret_cast<uintptr_t>(w) + 3) & ~uintptr_t(3));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(w);
    // DLGITEMTEMPLATE layout: style at 0, extended style at 4, x, y, cx and cy at 8 to 14, id at
    // 16, then the class at 18.
    EXPECT_EQ(fmt::LoadU32(b), it.style) << it.id;
    EXPECT_EQ(int16_t(fmt::LoadU16(b + 8)), it.x) << it.id;
    EXPECT_EQ(int16_t(fmt::LoadU16(b + 10)), it.y) << it.id;
    EXPECT_EQ(int16_t(fmt::LoadU16(b + 12)), it.cx) << it.id;
    EXPECT_EQ(int16_t(fmt::LoadU16(b + 14)), it.cy) << it.id;
    EXPECT_EQ(fmt::LoadU16(b + 16), it.id) << it.id;
    w = reinterpret_cast<const uint16_t*>(b + 18);
    if (w[0] == 0xFFFF) {  // a predefined class by its atom
      // 0x80 and 0x82 are the predefined atoms of the button and static classes.
      EXPECT_EQ(w[1], std::string(it.cls) == "button" ? 0x80 : 0x82) << it.id;
      w += 2;
    } else {  // or by name
      std::string name;
      // Class names are lower-cased so "Button" and "button" compare equal.
      for (; *w; ++w) name += char(*w >= 'A' && *w <= 'Z' ? *w + 32 : *w);
      ++w;
      EXPECT_EQ(name, it.cls) << it.id;
    }
    while (*w++) {  // title
    }
    uint16_t extra = *w;  // creation data
    // Skips the count word, then the count's bytes rounded up to whole words. A count of 0 moves
    // just one word.
    w += 1 + (extra + 1) / 2;
  }
  FreeLibrary(stub);
}

}  // namespace
