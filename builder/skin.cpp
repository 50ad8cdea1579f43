/*
 * Builds the wizard's window layouts from a project and packs them into the setup record's binary
 * form. BuildSkin starts from built-in control positions for each page kind (welcome, information,
 * licence, folder, confirmation, installation, finish and group selection), adds the header and
 * side-panel settings of the skin, then applies the project's per-page changes through
 * ApplyChange, which validates every control against its area. The result holds the pictures, one
 * layout per page kind and the Back/Next/Cancel bar. AppendLayouts and EncodeImageTable then
 * serialise these, with each block 4-byte aligned and reached through offsets written into fixed
 * fields.
 */
#include "builder/skin.h"

#include <algorithm>
#include <cmath>

#include "builder/errors.h"
#include "builder/pictures.h"
#include "builder/project.h"
#include "builder/words.h"
#include "format/background.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/dib.h"
#include "format/page_layout.h"
#include "format/setup_record.h"

namespace ferry {

namespace {

namespace L = fmt::layout;

// Window and control styles, as Windows defines them.
constexpr uint32_t kChild = 0x40000000, kVisible = 0x10000000, kTabStop = 0x00010000, kGroup = 0x00020000;
// Edit and rich-edit styles: a scroll bar, multiple lines, automatic scrolling, and no typing.
constexpr uint32_t kVScroll = 0x00200000;
constexpr uint32_t kMultiLine = 0x4, kAutoVScroll = 0x40, kAutoHScroll = 0x80, kReadOnly = 0x800;
constexpr uint32_t kStaticRight = 0x2, kNoPrefix = 0x80, kPathEllipsis = 0x8000;
constexpr uint32_t kDefPushButton = 0x1, kAutoCheckBox = 0x3, kAutoRadioButton = 0x9;
constexpr uint32_t kClientEdge = 0x200;
constexpr uint32_t kSmooth = 0x1;
constexpr uint32_t kGroupBoxStyle = 0x7;
// All bits set, as one 32-bit value.
constexpr uint32_t kSystem = 0xFFFFFFFF;

constexpr uint32_t kShown = kChild | kVisible;
// A rich-edit control used as a label: read-only, wrapping text, no scroll bar or tab stop.
constexpr uint32_t kRichLabel = kShown | kReadOnly | kMultiLine;
constexpr uint32_t kRichBox = kRichLabel | kVScroll | kTabStop | kAutoVScroll;

// Sizes in pixels: header band height, side panel width, and the square header picture.
constexpr int kHeaderHeight = 58;
constexpr int kSideWidth = 164;
constexpr int kHeaderPictureSize = 48;

// Coordinates are edges, not a size: a 100x20 control at 16,16 is l=16, t=16, r=116, b=36.
ControlRecord Make(uint16_t type, uint16_t id, uint32_t style, int l, int t, int r, int b, uint32_t ex = 0,
                 uint32_t flags = 0) {
  ControlRecord c;
  c.type = type, c.id = id, c.style = style, c.exStyle = ex, c.flags = flags;
  c.left = l, c.top = t, c.right = r, c.bottom = b;
  return c;
}
ControlRecord Label(uint16_t id, int l, int t, int r, int b) { return Make(L::kRichEdit, id, kRichLabel, l, t, r, b); }
ControlRecord TextBox(uint16_t id, int l, int t, int r, int b) {
  // Unlike a label, it scrolls, takes focus, has a sunken edge and carries the kRichTextBox flag.
  return Make(L::kRichEdit, id, kRichBox, l, t, r, b, kClientEdge, L::kRichTextBox);
}
ControlRecord Static(uint16_t id, uint32_t style, int l, int t, int r, int b) {
  // No-prefix keeps an '&' in the text from becoming a keyboard shortcut.
  return Make(L::kStatic, id, kShown | kNoPrefix | style, l, t, r, b);
}

// Writes 4 bytes at `at`; the caller must already have sized `out` past at + 4.
void Put(Bytes& out, size_t at, uint32_t v) { fmt::StoreU32(out.data() + at, v); }

// A control of one of the kinds a project file names, with that kind's usual style.
ControlRecord OfKind(uint32_t kind, uint16_t id, int l, int t, int r, int b) {
  namespace w = words;
  switch (kind) {
    case w::kKindText: return Static(id, 0, l, t, r, b);
    case w::kKindLabel: return Label(id, l, t, r, b);
    case w::kKindTextBox: return TextBox(id, l, t, r, b);
    case w::kKindEdit: return Make(L::kEdit, id, kShown | kTabStop | kAutoHScroll, l, t, r, b, kClientEdge);
    case w::kKindButton: return Make(L::kPushButton, id, kShown | kTabStop, l, t, r, b);
    case w::kKindCheckBox: return Make(L::kCheckBox, id, kShown | kTabStop | kAutoCheckBox, l, t, r, b);
    case w::kKindRadio: return Make(L::kRadioButton, id, kShown | kTabStop | kAutoRadioButton, l, t, r, b);
    case w::kKindGroupBox: return Make(L::kGroupBox, id, kShown | kGroupBoxStyle, l, t, r, b);
    // Any kind not listed, including an unknown one, becomes a smooth progress bar.
    default: return Make(L::kProgressBar, id, kShown | kSmooth, l, t, r, b);
  }
}

// Prefers the project-file word for the id in messages, falling back to the number.
std::string ControlName(uint16_t id) {
  std::string_view word = words::NameOf(words::ControlIds(), id);
  return word.empty() ? "control " + std::to_string(id) : "\"" + std::string(word) + "\"";
}

// Applies a project's changes to one page's layout. width x height is the page area
// below the header and right of the side panel; the header is headerWidth wide.
void ApplyChange(const LayoutChange& change, PageLayoutRecord& l, int width, int height, int headerWidth) {
  // Colours in the change replace those of the page; the header and side colours are not touched
  // here.
  if (change.colour) l.pageColour = *change.colour;
  if (change.textColour) l.textColour = *change.textColour;
  if (change.editColour) l.editColour = *change.editColour;
  const std::string page(words::NameOf(words::Pages(), change.page));
  for (const ControlChange& c : change.controls) {
    auto fail = [&](const std::string& what) { throw UserError(change.file, c.line, what); };
    // Only the title and subtitle live in the header list; every other id is looked up among the
    // page controls.
    const bool inHeader = c.id == L::kIdHeaderTitle || c.id == L::kIdHeaderSubtitle;
    if (inHeader && l.headerHeight == 0) fail(ControlName(c.id) + " belongs to the header, which the " + page + " page does not have");
    std::vector<ControlRecord>& list = inHeader ? l.header : l.page;
    auto it = std::find_if(list.begin(), list.end(), [&](const ControlRecord& r) { return r.id == c.id; });
    if (c.remove) {
      if (it == list.end()) fail("the " + page + " page has no " + ControlName(c.id) + " to remove");
      list.erase(it);
      continue;
    }
    if (it == list.end()) {
      if (!c.kind || !c.at || !c.size)
        fail("the " + page + " page has no " + ControlName(c.id) + " of its own; to add one give kind, at and size");
      // A new control starts at 0,0 with no size; the required at and size below then place it.
      list.push_back(OfKind(*c.kind, c.id, 0, 0, 0, 0));
      it = list.end() - 1;
    } else if (c.kind) {
      // Changing the kind rebuilds the style but keeps the rectangle the control had.
      ControlRecord replaced = OfKind(*c.kind, c.id, it->left, it->top, it->right, it->bottom);
      *it = replaced;
    }
    // Moving keeps width and height; size is applied after, so at plus size places the new size at
    // the new corner.
    if (c.at) {
      const int32_t w = it->right - it->left, h = it->bottom - it->top;
      it->left = (*c.at)[0], it->top = (*c.at)[1];
      it->right = it->left + w, it->bottom = it->top + h;
    }
    if (c.size) it->right = it->left + (*c.size)[0], it->bottom = it->top + (*c.size)[1];
    const int areaWidth = inHeader ? headerWidth : width, areaHeight = inHeader ? l.headerHeight : height;
    // Checked after each change, against the header band or the page area. In a 336-wide area, a
    // control at 300,10 of size 100x20 ends at 400 and fails.
    if (it->left < 0 || it->top < 0 || it->right > areaWidth || it->bottom > areaHeight)
      fail(ControlName(c.id) + " at " + std::to_string(it->left) + "," + std::to_string(it->top) + " size " +
           std::to_string(it->right - it->left) + "x" + std::to_string(it->bottom - it->top) + " does not fit the " +
           page + " page's " + (inHeader ? "header" : "page area") + " of " + std::to_string(areaWidth) + "x" +
           std::to_string(areaHeight) + " pixels");
  }
}

// The page's controls for a page area w x h pixels.
std::vector<ControlRecord> PageControls(int kind, int w, int h, size_t groups) {
  // m is the side margin, r the right edge of the content and bottom a 12-pixel gap above the
  // page's lower edge.
  const int m = 20, r = w - m, bottom = h - 12;
  switch (kind) {
    case 0:  // welcome
      return {Label(1000, 16, 16, w - 16, 52), Label(1001, 16, 60, w - 16, 96), Label(1002, 16, 104, w - 16, 140),
              Label(1003, 16, std::max(148, bottom - 36), w - 16, std::max(184, bottom))};
    case 1:  // information
      return {TextBox(1000, m, 12, r, bottom)};
    case 2:  // licence agreement
      // Only the first radio button carries the group and tab-stop bits, making the two a single
      // set that arrow keys move between.
      return {Label(1000, m, 10, r, 30), TextBox(1001, m, 34, r, bottom - 48),
              Make(L::kRadioButton, 1002, kShown | kAutoRadioButton | kGroup | kTabStop, m, bottom - 42, r, bottom - 24),
              Make(L::kRadioButton, 1003, kShown | kAutoRadioButton, m, bottom - 20, r, bottom - 2)};
    case 3: {  // destination folder
      std::vector<ControlRecord> c = {
          Label(1000, m, 12, r, 30),
          Make(L::kEdit, 1004, kShown | kTabStop | kAutoHScroll, m, 38, r - 88, 61, kClientEdge),
          Make(L::kPushButton, 1005, kShown | kTabStop, r - 80, 37, r, 62),
          Label(1001, m, 74, r, 108),
          Label(1002, m, 112, r, 130),
          Label(1003, m, 134, r, 152),
          Static(1017, 0, m, bottom - 40, m + 130, bottom - 22),
          Static(1016, 0, m + 134, bottom - 40, r, bottom - 22),
          Static(1018, 0, m, bottom - 18, m + 130, bottom),
          Static(1019, 0, m + 134, bottom - 18, r, bottom),
      };
      return c;
    }
    case 4:  // confirmation
      return {Label(1000, m, 12, r, 30), Label(1001, m, 38, r, 90), Label(1002, m, 98, r, 132), Label(1003, m, 140, r, 174)};
    case 5:  // installation
      // Fixed widths: an 80-pixel caption, then the path with an ellipsis, a progress bar, and a
      // 44-pixel right-aligned figure next to it.
      return {Static(1000, 0, m, 20, m + 80, 38), Static(1008, kPathEllipsis, m + 84, 20, r, 38),
              Make(L::kProgressBar, 1009, kShown | kSmooth, m, 46, r - 48, 64),
              Static(1010, kStaticRight, r - 44, 46, r, 64), Label(1001, m, 80, r, 120)};
    case 6:  // finish
      return {Label(1000, 16, 16, w - 16, 60),
              Label(1001, 16, 66, w - 16, 100),
              Label(1002, 16, 106, w - 16, 140),
              Make(L::kPushButton, 1014, kShown | kTabStop, 16, 150, 116, 175),
              Make(L::kCheckBox, 1015, kShown | kTabStop | kAutoCheckBox, 16, 184, w - 16, 202),
              Label(1003, 16, 208, w - 16, std::max(226, bottom))};
    case 10: {  // install-group selection: one radio button per group; two columns for more than 8
      std::vector<ControlRecord> c = {Label(1000, m, 10, r, 30)};
      const int half = (w - 2 * m) / 2;
      const int width = groups > 8 ? half - 8 : w - 2 * m;
      // At most 16 buttons; when w is 500, half is 230 and each button is 222 wide, so group 9
      // (col 1, row 1) spans 258..480 across and 60..78 down.
      for (size_t i = 0; i < std::min<size_t>(groups, 16); ++i) {
        int col = int(i / 8), row = int(i % 8);
        int x = m + col * (half + 8);
        // The first button starts the radio group and is the one Tab reaches.
        uint32_t style = kShown | kAutoRadioButton | (i == 0 ? kGroup | kTabStop : 0);
        c.push_back(Make(L::kRadioButton, uint16_t(L::kIdFirstGroupButton + i), style, x, 38 + row * 22, x + width,
                         56 + row * 22));
      }
      return c;
    }
    default:
      return {};
  }
}

}  // namespace

Bytes EncodeControls(const std::vector<ControlRecord>& controls) {
  // One fixed-size record per control, in list order; an empty list gives no bytes.
  Bytes out(controls.size() * L::kControlLayoutSize, 0);
  for (size_t i = 0; i < controls.size(); ++i) {
    const ControlRecord& c = controls[i];
    uint8_t* p = out.data() + i * L::kControlLayoutSize;
    fmt::StoreU16(p + L::kControlType, c.type);
    fmt::StoreU16(p + L::kControlId, c.id);
    fmt::StoreU32(p + L::kControlStyle, c.style);
    fmt::StoreU32(p + L::kControlExStyle, c.exStyle);
    fmt::StoreU32(p + L::kControlFlags, c.flags);
    // Signed coordinates are stored as their 32-bit two's-complement patterns.
    fmt::StoreU32(p + L::kControlLeft, uint32_t(c.left));
    fmt::StoreU32(p + L::kControlTop, uint32_t(c.top));
    fmt::StoreU32(p + L::kControlRight, uint32_t(c.right));
    fmt::StoreU32(p + L::kControlBottom, uint32_t(c.bottom));
  }
  return out;
}

// Returns the fixed part followed by the header controls, then the page controls. Both offsets
// count from the start of this block, not from the record it is later copied into.
Bytes EncodePageLayout(const PageLayoutRecord& s) {
  Bytes out(L::kPageLayoutSize, 0);
  Put(out, L::kFlags, s.flags);
  Put(out, L::kPageColour, s.pageColour);
  Put(out, L::kTextColour, s.textColour);
  Put(out, L::kEditColour, s.editColour);
  Put(out, L::kSideWidth, uint32_t(s.sideWidth));
  Put(out, L::kSideColour, s.sideColour);
  Put(out, L::kSidePicture, uint32_t(s.sidePicture));
  Put(out, L::kHeaderHeight, uint32_t(s.headerHeight));
  Put(out, L::kHeaderColour, s.headerColour);
  Put(out, L::kHeaderTextColour, s.headerTextColour);
  Put(out, L::kHeaderPicture, uint32_t(s.headerPicture));
  // Counts are stored in 16 bits, so a list longer than 65535 would be cut short.
  fmt::StoreU16(out.data() + L::kPageControlCount, uint16_t(s.page.size()));
  fmt::StoreU16(out.data() + L::kHeaderControlCount, uint16_t(s.header.size()));
  // An offset is written only for a list that has controls; otherwise the field stays 0.
  if (!s.header.empty()) Put(out, L::kHeaderControlOffset, uint32_t(out.size()));
  Bytes header = EncodeControls(s.header);
  out.insert(out.end(), header.begin(), header.end());
  if (!s.page.empty()) Put(out, L::kPageControlOffset, uint32_t(out.size()));
  Bytes page = EncodeControls(s.page);
  out.insert(out.end(), page.begin(), page.end());
  return out;
}

// Appends the button bar and each page layout, each starting on a 4-byte boundary. Their positions
// within `record` go into fixed fields that the record must already be large enough to hold.
void AppendLayouts(Bytes& record, const SkinLayouts& skin) {
  namespace r = fmt::setup;
  auto align = [&record] { record.resize((record.size() + 3) & ~size_t(3), 0); };
  if (!skin.buttonBar.empty()) {
    align();
    Put(record, r::kButtonBarControlCount, uint32_t(skin.buttonBar.size()));
    Put(record, r::kButtonBarControlOffset, uint32_t(record.size()));
    Bytes bar = EncodeControls(skin.buttonBar);
    record.insert(record.end(), bar.begin(), bar.end());
  }
  // Slot kind holds the offset of page kind's layout; a page kind without a layout leaves its slot
  // as it was.
  for (size_t kind = 0; kind < skin.pages.size(); ++kind) {
    if (!skin.pages[kind]) continue;
    align();
    Put(record, r::kPageLayoutOffsets + 4 * kind, uint32_t(record.size()));
    Bytes layout = EncodePageLayout(*skin.pages[kind]);
    record.insert(record.end(), layout.begin(), layout.end());
  }
}

// A count, one 4-byte offset per picture, then each picture's bytes aligned to 4. For pictures of
// 5 and 8 bytes, the table is 12 bytes, the first picture sits at 12 and ends at 17, and the
// second sits at 20.
Bytes EncodeImageTable(const std::vector<Bytes>& pictures) {
  Bytes out(4 + 4 * pictures.size(), 0);
  Put(out, 0, uint32_t(pictures.size()));
  for (size_t i = 0; i < pictures.size(); ++i) {
    out.resize((out.size() + 3) & ~size_t(3), 0);
    Put(out, 4 + 4 * i, uint32_t(out.size()));
    out.insert(out.end(), pictures[i].begin(), pictures[i].end());
  }
  return out;
}

SkinLayouts BuildSkin(const Project& p) {
  const SetupSettings& s = p.setup;
  const Skin& k = p.skin;
  SkinLayouts out;
  // Picture numbers are 1-based positions in out.pictures; 0 means the page has no such picture.
  int headerPicture = 0, sidePicture = 0;
  if (!k.noHeaderPicture) {
    out.pictures.push_back(k.headerPicture.empty() ? DrawHeaderPicture(kHeaderPictureSize, k.headerColour)
                                                   : k.headerPictureData);
    headerPicture = int(out.pictures.size());
  }
  // The page height excludes the button bar, and the side picture is drawn to that height.
  const int pageHeight = int(s.windowHeight) - int(s.buttonBarHeight);
  if (!k.noSidePicture) {
    out.pictures.push_back(k.sidePicture.empty() ? DrawSidePicture(kSideWidth, std::max(1, pageHeight))
                                                 : k.sidePictureData);
    sidePicture = int(out.pictures.size());
  }
  const int width = int(s.windowWidth);
  size_t groups = p.groups.size();
  for (int kind : {0, 1, 2, 3, 4, 5, 6, 10}) {
    const LayoutChange* change = nullptr;
    // When several changes name the same page, the last one is used.
    for (const LayoutChange& c : k.layouts)
      if (c.page == kind) change = &c;
    PageLayoutRecord l;
    // By default the side panel is shown on the welcome and finish pages only, and the header on
    // every page.
    const bool side = change && change->side ? *change->side : kind == 0 || kind == 6;
    const bool header = !change || !change->header || *change->header;
    l.flags = L::kHeaderLine | L::kHeaderCentred | L::kHeaderRightAligned;
    l.headerHeight = header ? kHeaderHeight : 0;
    l.headerColour = k.headerColour;
    l.headerTextColour = k.headerTextColour;
    l.headerPicture = headerPicture;
    l.textColour = k.textColour;
    // Pages with the side panel take the welcome colour.
    l.pageColour = side ? k.welcomeColour : k.pageColour;
    // With a header picture, the titles stop 48 + 2*5 + 4 = 62 pixels short of the header's right
    // end; without one, 16.
    int pictureRoom = headerPicture ? kHeaderPictureSize + 2 * ((kHeaderHeight - kHeaderPictureSize) / 2) + 4 : 16;
    int headerWidth = width - (side ? kSideWidth : 0);
    if (header)
      l.header = {Label(L::kIdHeaderTitle, 20, 9, headerWidth - pictureRoom, 29),
                  Label(L::kIdHeaderSubtitle, 32, 30, headerWidth - pictureRoom, 52)};
    if (side) {
      l.sideWidth = kSideWidth;
      l.sideColour = k.sideColour;
      l.sidePicture = sidePicture;
    }
    // The built-in controls are laid out for the area below the header and beside the side panel,
    // and changes are then checked against that same area.
    l.page = PageControls(kind, width - l.sideWidth, pageHeight - l.headerHeight, groups);
    if (change) ApplyChange(*change, l, width - l.sideWidth, pageHeight - l.headerHeight, headerWidth);
    out.pages[size_t(kind)] = std::move(l);
  }
  // Back, Next, Cancel at the right of the button bar; Cancel a little apart.
  const int bw = 80, bh = 25, y = (int(s.buttonBarHeight) - bh) / 2 + 1, right = width - 12;
  out.buttonBar = {
      Make(L::kPushButton, L::kIdBack, kShown | kTabStop, right - 3 * bw - 12, y, right - 2 * bw - 12, y + bh),
      Make(L::kPushButton, L::kIdNext, kShown | kTabStop | kDefPushButton, right - 2 * bw - 12, y, right - bw - 12, y + bh),
      Make(L::kPushButton, L::kIdCancel, kShown | kTabStop, right - bw, y, right, y + bh),
  };
  return out;
}

}  // namespace ferry
