/*
 * Builds the wizard's controls from the package's ControlLayout records and paints the header and
 * side panels from the current page kind's PageLayout. All of it shares gSkin: the font is given
 * to each new control, currentPageKind picks the layout that PageLayoutOf returns for every paint
 * and colour message, and the cached dpi drives Scaled for every coordinate and picture size. Each
 * panel's dialog procedure sends WM_PAINT through PaintPanel to PaintHeaderPanel or
 * PaintSidePanel, which place the picture and etched line and hand them to PaintPicture. On
 * WM_NCDESTROY each panel deletes its brush and clears its handle.
 */
#include "wizard/skin.h"

#include <commctrl.h>
#include <richedit.h>

#include "base/engine_state.h"
#include "format/dib.h"
#include "format/page_layout.h"
#include "format/setup_record.h"
#include "wizard/markup_text.h"

namespace layout = fmt::layout;

// Fields in declaration order: no font, page kind -1, no panels, no brushes, dpi 0 (not yet read).
SkinState gSkin = {nullptr, -1, nullptr, nullptr, nullptr, nullptr, 0};

void ResetSkinState() {
  // Value-initialisation zeroes every field, so the page kind must be set to -1 afterwards; left
  // at 0 the panels would paint kind 0's layout.
  gSkin = SkinState{};
  gSkin.currentPageKind = -1;
}

namespace {

// Marks a colour field as unset, so the system colour or no colour is used.
constexpr uint32_t kNone = layout::kSystemColour;

// A size from two package coordinates, without signed overflow: at most 32767 pixels,
// and 0 when the far edge lies before the near one.
int Extent(int32_t from, int32_t to) {
  // Subtracting in 64 bits cannot overflow; e.g. from 0 to 65534 (32767 scaled at 192 DPI) gives
  // 65534, clamped to 32767.
  int64_t d = int64_t(to) - int64_t(from);
  if (d < 0) return 0;
  return d > 32767 ? 32767 : int(d);
}

const char* ClassOf(uint16_t type) {
  switch (type) {
    case layout::kStatic: return "STATIC";
    case layout::kEdit: return "EDIT";
    case layout::kPushButton:
    case layout::kCheckBox:
    case layout::kRadioButton:
    case layout::kGroupBox: return "BUTTON";
    case layout::kProgressBar: return PROGRESS_CLASSA;
    // The class name depends on which rich edit library the run state records.
    case layout::kRichEdit: return gEngine.run.richEdit20 ? "RichEdit20A" : "RICHEDIT";
    // Null makes CreateLayoutControls skip the record.
    default: return nullptr;
  }
}

}  // namespace

int ScreenDpi() {
  // 0 means unread, so the screen is queried once and the result cached.
  if (!gSkin.dpi) {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    // A failed DC or a value outside 48..960 falls back to 96; e.g. 0 becomes 96.
    gSkin.dpi = dpi >= 48 && dpi <= 960 ? dpi : 96;
  }
  return gSkin.dpi;
}

// At 96 DPI sizes pass unchanged; otherwise MulDiv rounds, e.g. 10 pixels at 144 DPI gives 15.
int Scaled(int pixels) { return ScreenDpi() == 96 ? pixels : MulDiv(pixels, ScreenDpi(), 96); }

bool PageLayoutOf(int kind, fmt::PageLayoutView* out) {
  const PackageState& p = gEngine.package;
  // Out-of-range kinds and missing or too short setup records yield an empty view and false.
  if (kind < 0 || kind >= int(fmt::setup::kPageLayoutCount) || !p.setupRecord ||
      p.setupRecordLength < fmt::setup::kDataStart) {
    *out = fmt::PageLayoutView{};
    return false;
  }
  fmt::Block record{p.setupRecord, p.setupRecordLength};
  // The kind's layout offset comes from a table of u32s; ViewPageLayout checks it against the
  // record's bounds.
  uint32_t offset = fmt::LoadU32(p.setupRecord + fmt::setup::kPageLayoutOffsets + 4 * uint32_t(kind));
  return fmt::ViewPageLayout(record, offset, out);
}

bool PagePicture(int32_t index, fmt::PictureView* out) {
  const PackageState& p = gEngine.package;
  // Pictures are numbered from 1, so 0 and negative indexes mean none.
  if (!p.pageImages || index <= 0) {
    *out = fmt::PictureView{};
    return false;
  }
  return fmt::FindPicture({p.pageImages, p.pageImagesLength}, uint32_t(index), out);
}

void CreateLayoutControls(HWND parent, uint32_t count, const uint8_t* records, uint32_t panelColour,
                          uint32_t editColour) {
  if (!records) return;
  HINSTANCE instance = static_cast<HINSTANCE>(gEngine.run.instance);
  // Without a stored instance the executable's own module is used.
  if (!instance) instance = GetModuleHandleA(nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    // Records have a fixed size; the caller must supply count of them.
    const uint8_t* r = records + size_t(i) * layout::kControlLayoutSize;
    uint16_t type = fmt::LoadU16(r + layout::kControlType);
    const char* cls = ClassOf(type);
    if (!cls) continue;
    // Coordinates beyond any screen are cut before they are scaled.
    auto coordinate = [r](uint32_t field) {
      int32_t v = int32_t(fmt::LoadU32(r + field));
      // Clamping to ±32767 before scaling keeps the scaled value within int range, e.g. 100000
      // becomes 32767, then 65534 at 192 DPI.
      return Scaled(v < -32767 ? -32767 : v > 32767 ? 32767 : v);
    };
    int32_t left = coordinate(layout::kControlLeft);
    int32_t top = coordinate(layout::kControlTop);
    int32_t right = coordinate(layout::kControlRight);
    int32_t bottom = coordinate(layout::kControlBottom);
    uint16_t id = fmt::LoadU16(r + layout::kControlId);
    // Styles and extended styles come from the record as they are; the control starts with empty
    // text and takes the record's id.
    HWND control = CreateWindowExA(fmt::LoadU32(r + layout::kControlExStyle), cls, "", fmt::LoadU32(r + layout::kControlStyle),
                                   left, top, Extent(left, right), Extent(top, bottom), parent,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance, nullptr);
    if (!control) continue;
    // Without a wizard font the control keeps its default font.
    if (gSkin.wizardFont) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(gSkin.wizardFont), FALSE);
    if (type != layout::kRichEdit) continue;

    // The original procedure is stored in the user data before RichLabelProc replaces it; in the
    // other order GetWindowLongPtr would return RichLabelProc itself.
    LONG_PTR previous = GetWindowLongPtrA(control, GWLP_WNDPROC);
    SetWindowLongPtrA(control, GWLP_USERDATA, previous);
    SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RichLabelProc));
    bool textBox = (fmt::LoadU32(r + layout::kControlFlags) & layout::kRichTextBox) != 0;
    // A label takes the panel's colour (button face when unset) so it blends in; a text box
    // changes colour only when editColour is set.
    if (!textBox)
      SendMessageA(control, EM_SETBKGNDCOLOR, 0, panelColour == kNone ? GetSysColor(COLOR_BTNFACE) : panelColour);
    else if (editColour != kNone)
      SendMessageA(control, EM_SETBKGNDCOLOR, 0, editColour);
    // A framed text box keeps its text off the frame.
    if (textBox) {
      RECT inner;
      GetClientRect(control, &inner);
      // Insets the text 6 pixels horizontally and 4 vertically, both scaled.
      InflateRect(&inner, -Scaled(6), -Scaled(4));
      SendMessageA(control, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&inner));
    }
    LPARAM events = 0;
    // Automatic link detection and link notifications are turned on only for the newer rich edit
    // class.
    if (gEngine.run.richEdit20) {
      SendMessageA(control, EM_AUTOURLDETECT, TRUE, 0);
      events = ENM_LINK;
    }
    // Labels also report selection changes; text boxes do not.
    if (!textBox) events |= ENM_SELCHANGE;
    SendMessageA(control, EM_SETEVENTMASK, 0, events);
  }
}

void FillSolid(HDC dc, int x, int y, int width, int height, COLORREF colour) {
  RECT r{x, y, x + width, y + height};
  // The opaque text-out fills r with the background colour, which is then restored.
  COLORREF old = SetBkColor(dc, colour);
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr);
  SetBkColor(dc, old);
}

HPALETTE MakeDibPalette(HDC dc, const fmt::PictureView& picture) {
  if (picture.bitCount != 8 || !picture.dib) return nullptr;
  struct {
    WORD version;
    WORD count;
    PALETTEENTRY entries[256];
  } pal;
  // Palette version 0x300 with all 256 entries filled below.
  pal.version = 0x300;
  pal.count = 256;
  const uint8_t* table = picture.dib + fmt::dib::kHeaderSize;  // RGBQUAD: blue, green, red, 0
  for (uint32_t i = 0; i < 256; ++i) {
    PALETTEENTRY& e = pal.entries[i];
    // The table may hold fewer than 256 colours: the rest are black, never read
    // from beyond it.
    if (i < picture.colourCount) {
      e.peRed = table[4 * i + 2];
      e.peGreen = table[4 * i + 1];
      e.peBlue = table[4 * i];
    } else {
      e.peRed = e.peGreen = e.peBlue = 0;
    }
    // The first and last ten entries are flagged PC_NOCOLLAPSE.
    e.peFlags = (i < 10 || i >= 246) ? PC_NOCOLLAPSE : 0;
  }
  // On an 8-bit palette display the system palette's first and last ten entries replace the
  // picture's in those slots.
  if (GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES) == 8 && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
    GetSystemPaletteEntries(dc, 0, 10, pal.entries);
    GetSystemPaletteEntries(dc, 246, 10, pal.entries + 246);
  }
  return CreatePalette(reinterpret_cast<LOGPALETTE*>(&pal));
}

void PaintPicture(HDC dc, const fmt::PictureView* picture, const RECT* pictureRect, const RECT* lineRect,
                  uint32_t colour, bool framed) {
  COLORREF shadow, highlight;
  if (colour == kNone) {
    shadow = GetSysColor(COLOR_BTNSHADOW);
    highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
  } else {
    // Halves each channel; the mask drops bits shifted in from the next channel, e.g. 0x0101FF
    // becomes 0x00007F.
    shadow = (colour >> 1) & 0x7F7F7F;
    highlight = 0xFFFFFF;
  }
  HPALETTE palette = nullptr, previous = nullptr;
  if (picture && picture->dib && pictureRect) {
    // A palette is selected only when both picture and display have at most 8 bits; 8-bit pictures
    // use their own table, others the halftone palette.
    if (picture->bitCount <= 8 && GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL) <= 8) {
      if (picture->bitCount == 8) palette = MakeDibPalette(dc, *picture);
      if (!palette) palette = CreateHalftonePalette(dc);
      if (palette) {
        previous = SelectPalette(dc, palette, FALSE);
        RealizePalette(dc);
      }
    }
    // Enlarged pictures are averaged rather than repeated pixel by pixel.
    const int oldMode = Scaled(100) != 100 ? SetStretchBltMode(dc, HALFTONE) : 0;
    if (oldMode) SetBrushOrgEx(dc, 0, 0, nullptr);
    // The drawn size is the picture's scaled size from pictureRect's corner; the rectangle's right
    // and bottom only place the frame.
    StretchDIBits(dc, pictureRect->left, pictureRect->top, Scaled(picture->width), Scaled(picture->height), 0, 0,
                  picture->width, picture->height, picture->bits, reinterpret_cast<const BITMAPINFO*>(picture->dib),
                  DIB_RGB_COLORS, SRCCOPY);
    if (oldMode) SetStretchBltMode(dc, oldMode);
    if (framed) {
      const RECT& p = *pictureRect;
      // Shadow on top and left, highlight on bottom and right, giving a sunken edge.
      FillSolid(dc, p.left, p.top, p.right - p.left - 1, 1, shadow);
      FillSolid(dc, p.left, p.top, 1, p.bottom - p.top - 1, shadow);
      FillSolid(dc, p.left, p.bottom - 1, p.right - p.left, 1, highlight);
      FillSolid(dc, p.right - 1, p.top, 1, p.bottom - p.top, highlight);
    }
  }
  if (lineRect) {
    const RECT& l = *lineRect;
    int width = l.right - l.left, height = l.bottom - l.top;
    // Exactly 2 pixels wide draws a vertical etch; any other width a horizontal one, shadow row
    // above highlight row.
    if (width == 2) {
      FillSolid(dc, l.left, l.top, 1, height, shadow);
      FillSolid(dc, l.right - 1, l.top, 1, height, highlight);
    } else {
      FillSolid(dc, l.left, l.top, width, 1, shadow);
      FillSolid(dc, l.left, l.bottom - 1, width, 1, highlight);
    }
  }
  if (palette) {
    // Our palette is swapped out for the previous one before it is deleted.
    SelectPalette(dc, previous, TRUE);
    DeleteObject(palette);
  }
}

namespace {
BOOL CALLBACK SetFontOfChild(HWND child, LPARAM font) {
  SendMessageA(child, WM_SETFONT, WPARAM(font), FALSE);
  // TRUE keeps the enumeration going through every child.
  return TRUE;
}
}  // namespace

void ApplyFontToChildren(HWND window, HFONT font) {
  if (!window || !font) return;
  EnumChildWindows(window, SetFontOfChild, reinterpret_cast<LPARAM>(font));
}

RECT HeaderPictureRect(const RECT& client, int width, int height, uint32_t layoutFlags) {
  int top = 0, margin = 0;
  if (layoutFlags & layout::kHeaderCentred) {
    // Centred: equal spare space above and beside; e.g. a client 60 high and a picture 40 high
    // give top and margin 10. A taller picture gets a negative top and margin 0.
    top = ((client.bottom - client.top) - height) / 2;
    margin = top > 0 ? top : 0;
  }
  int x = margin;
  // E.g. client 0..500, width 100, margin 10 gives x 390.
  if (layoutFlags & layout::kHeaderRightAligned) x = client.right - width - margin - client.left;
  return RECT{x, top, x + width, top + height};
}

RECT SidePictureRect(const RECT& client, int width, int height, uint32_t layoutFlags) {
  int cw = client.right - client.left, ch = client.bottom - client.top;
  if (layoutFlags & layout::kSideCentred) {
    int x = (cw - width) / 2, y = (ch - height) / 2;
    return RECT{x, y, x + width, y + height};
  }
  // Otherwise the rectangle sits at the top-left, clipped to the client.
  return RECT{0, 0, width < cw ? width : cw, height < ch ? height : ch};
}

void PaintHeaderPanel(HDC dc, const RECT& client) {
  fmt::PageLayoutView v;
  if (!PageLayoutOf(gSkin.currentPageKind, &v)) return;
  RECT line = client;
  // A 2-pixel strip along the bottom, drawn as a horizontal etch.
  line.top = line.bottom - 2;
  const RECT* lineRect = (v.flags & layout::kHeaderLine) ? &line : nullptr;
  fmt::PictureView picture;
  if (PagePicture(v.headerPicture, &picture)) {
    RECT r = HeaderPictureRect(client, Scaled(picture.width), Scaled(picture.height), v.flags);
    PaintPicture(dc, &picture, &r, lineRect, uint32_t(v.headerColour), (v.flags & layout::kHeaderFramed) != 0);
  } else if (lineRect) {
    PaintPicture(dc, nullptr, nullptr, lineRect, uint32_t(v.headerColour), false);
  }
}

void PaintSidePanel(HDC dc, const RECT& client) {
  fmt::PageLayoutView v;
  if (!PageLayoutOf(gSkin.currentPageKind, &v)) return;
  RECT line = client;
  // A 2-pixel-wide strip at the right edge, which PaintPicture draws vertically.
  line.left = line.right - 2;
  const RECT* lineRect = (v.flags & layout::kSideLine) ? &line : nullptr;
  fmt::PictureView picture;
  if (PagePicture(v.sidePicture, &picture)) {
    RECT r = SidePictureRect(client, Scaled(picture.width), Scaled(picture.height), v.flags);
    PaintPicture(dc, &picture, &r, lineRect, uint32_t(v.sideColour), (v.flags & layout::kSideFramed) != 0);
  } else if (lineRect) {
    PaintPicture(dc, nullptr, nullptr, lineRect, uint32_t(v.sideColour), false);
  }
}

namespace {

void PaintPanel(HWND panel, void (*paint)(HDC, const RECT&)) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(panel, &ps);
  RECT client;
  GetClientRect(panel, &client);
  paint(dc, client);
  EndPaint(panel, &ps);
}

bool IsColourMessage(UINT message) {
  return message == WM_CTLCOLORMSGBOX || message == WM_CTLCOLORBTN || message == WM_CTLCOLORDLG ||
         message == WM_CTLCOLORSTATIC;
}

}  // namespace

INT_PTR CALLBACK HeaderPanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    gSkin.headerPanel = panel;
    // The panel starts hidden.
    ShowWindow(panel, SW_HIDE);
    return TRUE;
  }
  if (message == WM_PAINT) {
    PaintPanel(panel, PaintHeaderPanel);
    return TRUE;
  }
  if (IsColourMessage(message)) {
    fmt::PageLayoutView v;
    // FALSE leaves default colouring when the layout sets neither colour.
    if (!PageLayoutOf(gSkin.currentPageKind, &v) || (uint32_t(v.headerColour) == kNone && uint32_t(v.headerTextColour) == kNone))
      return FALSE;
    HDC dc = reinterpret_cast<HDC>(wParam);
    if (uint32_t(v.headerTextColour) != kNone) SetTextColor(dc, COLORREF(v.headerTextColour));
    if (uint32_t(v.headerColour) != kNone) SetBkColor(dc, COLORREF(v.headerColour));
    // The returned brush paints the control's background.
    return reinterpret_cast<INT_PTR>(gSkin.headerBrush);
  }
  if (message == WM_NCDESTROY) {
    // The brush is deleted and forgotten; the handle is cleared only if it still names this panel.
    if (gSkin.headerBrush) DeleteObject(gSkin.headerBrush);
    gSkin.headerBrush = nullptr;
    if (gSkin.headerPanel == panel) gSkin.headerPanel = nullptr;
    return FALSE;
  }
  // Other messages go to HandleRichNotify.
  return HandleRichNotify(panel, message, wParam, lParam);
}

INT_PTR CALLBACK SidePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    gSkin.sidePanel = panel;
    ShowWindow(panel, SW_HIDE);
    return TRUE;
  }
  if (message == WM_PAINT) {
    PaintPanel(panel, PaintSidePanel);
    return TRUE;
  }
  if (IsColourMessage(message)) {
    fmt::PageLayoutView v;
    // The side panel sets only the background colour, never the text colour.
    if (!PageLayoutOf(gSkin.currentPageKind, &v) || uint32_t(v.sideColour) == kNone) return FALSE;
    SetBkColor(reinterpret_cast<HDC>(wParam), COLORREF(v.sideColour));
    return reinterpret_cast<INT_PTR>(gSkin.sideBrush);
  }
  if (message == WM_NCDESTROY) {
    if (gSkin.sideBrush) DeleteObject(gSkin.sideBrush);
    gSkin.sideBrush = nullptr;
    if (gSkin.sidePanel == panel) gSkin.sidePanel = nullptr;
    return FALSE;
  }
  return HandleRichNotify(panel, message, wParam, lParam);
}
