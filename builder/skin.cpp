#include "builder/skin.h"

#include <algorithm>
#include <cmath>

#include "builder/errors.h"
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
constexpr uint32_t kVScroll = 0x00200000;
constexpr uint32_t kMultiLine = 0x4, kAutoVScroll = 0x40, kAutoHScroll = 0x80, kReadOnly = 0x800;
constexpr uint32_t kStaticRight = 0x2, kNoPrefix = 0x80, kPathEllipsis = 0x8000;
constexpr uint32_t kDefPushButton = 0x1, kAutoCheckBox = 0x3, kAutoRadioButton = 0x9;
constexpr uint32_t kClientEdge = 0x200;
constexpr uint32_t kSmooth = 0x1;
constexpr uint32_t kGroupBoxStyle = 0x7;
constexpr uint32_t kSystem = 0xFFFFFFFF;

constexpr uint32_t kShown = kChild | kVisible;
constexpr uint32_t kRichLabel = kShown | kReadOnly | kMultiLine;
constexpr uint32_t kRichBox = kRichLabel | kVScroll | kTabStop | kAutoVScroll;

constexpr int kHeaderHeight = 58;
constexpr int kSideWidth = 164;
constexpr int kHeaderPictureSize = 48;

ControlRecord Make(uint16_t type, uint16_t id, uint32_t style, int l, int t, int r, int b, uint32_t ex = 0,
                 uint32_t flags = 0) {
  ControlRecord c;
  c.type = type, c.id = id, c.style = style, c.exStyle = ex, c.flags = flags;
  c.left = l, c.top = t, c.right = r, c.bottom = b;
  return c;
}
ControlRecord Label(uint16_t id, int l, int t, int r, int b) { return Make(L::kRichEdit, id, kRichLabel, l, t, r, b); }
ControlRecord TextBox(uint16_t id, int l, int t, int r, int b) {
  return Make(L::kRichEdit, id, kRichBox, l, t, r, b, kClientEdge, L::kRichTextBox);
}
ControlRecord Static(uint16_t id, uint32_t style, int l, int t, int r, int b) {
  return Make(L::kStatic, id, kShown | kNoPrefix | style, l, t, r, b);
}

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
    default: return Make(L::kProgressBar, id, kShown | kSmooth, l, t, r, b);
  }
}

std::string ControlName(uint16_t id) {
  std::string_view word = words::NameOf(words::ControlIds(), id);
  return word.empty() ? "control " + std::to_string(id) : "\"" + std::string(word) + "\"";
}

// Applies a project's changes to one page's layout. width x height is the page area
// below the header and right of the side panel; the header is headerWidth wide.
void ApplyChange(const LayoutChange& change, PageLayoutRecord& l, int width, int height, int headerWidth) {
  if (change.colour) l.pageColour = *change.colour;
  if (change.textColour) l.textColour = *change.textColour;
  if (change.editColour) l.editColour = *change.editColour;
  const std::string page(words::NameOf(words::Pages(), change.page));
  for (const ControlChange& c : change.controls) {
    auto fail = [&](const std::string& what) { throw UserError(change.file, c.line, what); };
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
      list.push_back(OfKind(*c.kind, c.id, 0, 0, 0, 0));
      it = list.end() - 1;
    } else if (c.kind) {
      ControlRecord replaced = OfKind(*c.kind, c.id, it->left, it->top, it->right, it->bottom);
      *it = replaced;
    }
    if (c.at) {
      const int32_t w = it->right - it->left, h = it->bottom - it->top;
      it->left = (*c.at)[0], it->top = (*c.at)[1];
      it->right = it->left + w, it->bottom = it->top + h;
    }
    if (c.size) it->right = it->left + (*c.size)[0], it->bottom = it->top + (*c.size)[1];
    const int areaWidth = inHeader ? headerWidth : width, areaHeight = inHeader ? l.headerHeight : height;
    if (it->left < 0 || it->top < 0 || it->right > areaWidth || it->bottom > areaHeight)
      fail(ControlName(c.id) + " at " + std::to_string(it->left) + "," + std::to_string(it->top) + " size " +
           std::to_string(it->right - it->left) + "x" + std::to_string(it->bottom - it->top) + " does not fit the " +
           page + " page's " + (inHeader ? "header" : "page area") + " of " + std::to_string(areaWidth) + "x" +
           std::to_string(areaHeight) + " pixels");
  }
}

// The page's controls for a page area w x h pixels.
std::vector<ControlRecord> PageControls(int kind, int w, int h, size_t groups) {
  const int m = 20, r = w - m, bottom = h - 12;
  switch (kind) {
    case 0:  // welcome
      return {Label(1000, 16, 16, w - 16, 52), Label(1001, 16, 60, w - 16, 96), Label(1002, 16, 104, w - 16, 140),
              Label(1003, 16, std::max(148, bottom - 36), w - 16, std::max(184, bottom))};
    case 1:  // information
      return {TextBox(1000, m, 12, r, bottom)};
    case 2:  // licence agreement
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
      for (size_t i = 0; i < std::min<size_t>(groups, 16); ++i) {
        int col = int(i / 8), row = int(i % 8);
        int x = m + col * (half + 8);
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

// 24-bit bottom-up packed DIB from a colour function (0x00RRGGBB).
template <class F>
Bytes Dib24(int w, int h, F colour) {
  Bytes d(fmt::dib::kHeaderSize, 0);
  int stride = (w * 3 + 3) & ~3;
  fmt::dib::EncodeHeader(d.data(), {w, h, 24, uint32_t(stride * h), 2835});  // 2835 per metre: 72 dpi
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      uint32_t c = colour(x, y);
      d.push_back(uint8_t(c));
      d.push_back(uint8_t(c >> 8));
      d.push_back(uint8_t(c >> 16));
    }
    d.resize(d.size() + size_t(stride - 3 * w), 0);
  }
  return d;
}

struct Rgb {
  double r, g, b;
};
Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
uint32_t Pack(Rgb c) {
  auto q = [](double v) { return uint32_t(std::clamp(std::lround(v), 0L, 255L)); };
  return (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
}
Rgb FromColourRef(uint32_t c) { return {double(c & 0xFF), double((c >> 8) & 0xFF), double((c >> 16) & 0xFF)}; }

// Fraction of the pixel (x, y) inside a shape, from 4 x 4 samples.
template <class Inside>
double Coverage(int x, int y, Inside inside) {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) n += inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4) ? 1 : 0;
  return n / 16.0;
}

}  // namespace

Bytes EncodeControls(const std::vector<ControlRecord>& controls) {
  Bytes out(controls.size() * L::kControlLayoutSize, 0);
  for (size_t i = 0; i < controls.size(); ++i) {
    const ControlRecord& c = controls[i];
    uint8_t* p = out.data() + i * L::kControlLayoutSize;
    fmt::StoreU16(p + L::kControlType, c.type);
    fmt::StoreU16(p + L::kControlId, c.id);
    fmt::StoreU32(p + L::kControlStyle, c.style);
    fmt::StoreU32(p + L::kControlExStyle, c.exStyle);
    fmt::StoreU32(p + L::kControlFlags, c.flags);
    fmt::StoreU32(p + L::kControlLeft, uint32_t(c.left));
    fmt::StoreU32(p + L::kControlTop, uint32_t(c.top));
    fmt::StoreU32(p + L::kControlRight, uint32_t(c.right));
    fmt::StoreU32(p + L::kControlBottom, uint32_t(c.bottom));
  }
  return out;
}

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
  fmt::StoreU16(out.data() + L::kPageControlCount, uint16_t(s.page.size()));
  fmt::StoreU16(out.data() + L::kHeaderControlCount, uint16_t(s.header.size()));
  if (!s.header.empty()) Put(out, L::kHeaderControlOffset, uint32_t(out.size()));
  Bytes header = EncodeControls(s.header);
  out.insert(out.end(), header.begin(), header.end());
  if (!s.page.empty()) Put(out, L::kPageControlOffset, uint32_t(out.size()));
  Bytes page = EncodeControls(s.page);
  out.insert(out.end(), page.begin(), page.end());
  return out;
}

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
  for (size_t kind = 0; kind < skin.pages.size(); ++kind) {
    if (!skin.pages[kind]) continue;
    align();
    Put(record, r::kPageLayoutOffsets + 4 * kind, uint32_t(record.size()));
    Bytes layout = EncodePageLayout(*skin.pages[kind]);
    record.insert(record.end(), layout.begin(), layout.end());
  }
}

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

Bytes DrawHeaderPicture(int size, uint32_t background) {
  Rgb back = background == kSystem ? Rgb{240, 240, 240} : FromColourRef(background);
  const Rgb top{59, 130, 246}, bottom{29, 78, 216}, white{255, 255, 255};
  const double s = size / 48.0;
  auto inSquare = [s](double x, double y) {
    const double lo = 4 * s, hi = 44 * s, rad = 10 * s;
    if (x < lo || x > hi || y < lo || y > hi) return false;
    double cx = std::clamp(x, lo + rad, hi - rad), cy = std::clamp(y, lo + rad, hi - rad);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
  };
  auto inGlyph = [s](double x, double y) {
    x /= s, y /= s;
    if (x >= 21 && x <= 27 && y >= 11 && y <= 24) return true;               // shaft
    if (y >= 22 && y <= 33 && std::fabs(x - 24) <= (33 - y)) return true;     // arrow head
    if (y >= 35 && y <= 38 && x >= 13 && x <= 35) return true;                // tray
    return false;
  };
  return Dib24(size, size, [&](int x, int y) {
    double sq = Coverage(x, y, inSquare);
    Rgb fill = Mix(top, bottom, double(y) / size);
    Rgb c = Mix(back, fill, sq);
    double g = Coverage(x, y, inGlyph) * sq;
    return Pack(Mix(c, white, g));
  });
}

Bytes DrawSidePicture(int width, int height) {
  const Rgb top{30, 58, 138}, bottom{14, 116, 144}, white{255, 255, 255};
  struct Circle {
    double x, y, r, alpha;
  };
  const Circle circles[] = {
      {width * 0.95, height * 0.18, width * 0.55, 0.10},
      {width * 0.10, height * 0.78, width * 0.70, 0.08},
      {width * 0.75, height * 0.97, width * 0.35, 0.12},
  };
  return Dib24(width, height, [&](int x, int y) {
    double t = double(y) / std::max(1, height - 1);
    Rgb c = Mix(top, bottom, t * t * (3 - 2 * t));
    for (const Circle& k : circles) {
      double cov = Coverage(x, y, [&k](double px, double py) {
        return (px - k.x) * (px - k.x) + (py - k.y) * (py - k.y) <= k.r * k.r;
      });
      c = Mix(c, white, cov * k.alpha);
    }
    return Pack(c);
  });
}

namespace {

constexpr size_t kBmpFileHeaderSize = fmt::dib::kFileHeaderSize;

// The packed DIB of a .bmp file, its pixels moved up to the end of its colour table
// when the file header places them later. A header the engine cannot take is left
// as it is, for the picture check to name.
Bytes PackedDib(const Bytes& file) {
  Bytes dib(file.begin() + kBmpFileHeaderSize, file.end());
  if (dib.size() < fmt::dib::kHeaderSize || fmt::LoadU32(dib.data()) != fmt::dib::kHeaderSize) return dib;
  const uint16_t bits = fmt::LoadU16(dib.data() + fmt::dib::kBitCount);
  const uint32_t used = fmt::LoadU32(dib.data() + fmt::dib::kClrUsed);
  const uint64_t colours = used != 0 ? used : (bits <= 8 ? 1u << bits : 0);
  const bool masks = fmt::LoadU32(dib.data() + fmt::dib::kCompression) == fmt::background::kBitFields;
  const uint64_t tableEnd = fmt::dib::kHeaderSize + (masks ? 4 * fmt::background::kMaskCount : 0) + 4 * colours;
  const uint64_t pixels = fmt::LoadU32(file.data() + fmt::dib::kFilePixelOffset);
  if (pixels <= kBmpFileHeaderSize + tableEnd || pixels >= file.size()) return dib;
  dib.erase(dib.begin() + long(tableEnd), dib.begin() + long(pixels - kBmpFileHeaderSize));
  return dib;
}

bool IsBmp(const Bytes& file) { return fmt::dib::IsBmpFile({file.data(), file.size()}); }

}  // namespace

Bytes PictureFromBmp(const Bytes& file, std::string* error) {
  error->clear();
  if (!IsBmp(file) || file.size() < kBmpFileHeaderSize + fmt::dib::kHeaderSize) {
    *error = "is not a BMP file (it does not start with \"BM\")";
    return {};
  }
  Bytes dib = PackedDib(file);
  fmt::PictureView v;
  if (const char* fault = fmt::CheckPicture({dib.data(), dib.size()}, &v)) {
    *error = std::string("cannot be shown: ") + fault +
             " (save it as an uncompressed Windows BMP with a 40-byte header, 1 to 32 bits per pixel)";
    return {};
  }
  // Keep just the header, the colour table and the rows.
  size_t stride = ((size_t(v.width) * v.bitCount + 31) / 32) * 4;
  dib.resize(size_t(v.bits - v.dib) + stride * size_t(v.height));
  return dib;
}

Bytes ScreenImageFromBmp(const Bytes& file, std::string* error) {
  error->clear();
  if (!IsBmp(file)) {
    *error = "is not a BMP file (it does not start with \"BM\")";
    return {};
  }
  const Bytes dib = PackedDib(file);
  fmt::ScreenDibView v;
  if (const char* fault = fmt::CheckScreenDib({dib.data(), dib.size()}, &v)) {
    *error = std::string("cannot be shown as a screen background: ") + fault +
             " (save it as an uncompressed 24-bit Windows BMP with the usual 40-byte header, or as a PNG)";
    return {};
  }
  // A fresh file header in front of the header, masks, colour table and pixels.
  const size_t pixelsAt = size_t(v.bits - v.dib);
  Bytes out(kBmpFileHeaderSize, 0);
  out.insert(out.end(), dib.begin(), dib.begin() + long(pixelsAt + v.bitsSize));
  fmt::dib::EncodeFileHeader(out.data(), uint32_t(out.size()), uint32_t(kBmpFileHeaderSize + pixelsAt));
  return out;
}

SkinLayouts BuildSkin(const Project& p) {
  const SetupSettings& s = p.setup;
  const Skin& k = p.skin;
  SkinLayouts out;
  int headerPicture = 0, sidePicture = 0;
  if (!k.noHeaderPicture) {
    out.pictures.push_back(k.headerPicture.empty() ? DrawHeaderPicture(kHeaderPictureSize, k.headerColour)
                                                   : k.headerPictureData);
    headerPicture = int(out.pictures.size());
  }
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
    for (const LayoutChange& c : k.layouts)
      if (c.page == kind) change = &c;
    PageLayoutRecord l;
    const bool side = change && change->side ? *change->side : kind == 0 || kind == 6;
    const bool header = !change || !change->header || *change->header;
    l.flags = L::kHeaderLine | L::kHeaderCentred | L::kHeaderRightAligned;
    l.headerHeight = header ? kHeaderHeight : 0;
    l.headerColour = k.headerColour;
    l.headerTextColour = k.headerTextColour;
    l.headerPicture = headerPicture;
    l.textColour = k.textColour;
    l.pageColour = side ? k.welcomeColour : k.pageColour;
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

// ---- inspect ----------------------------------------------------------------------

#include <cstdio>


namespace ferry {

namespace {

std::string ColourWord(uint32_t c) {
  if (c == kSystem) return "system";
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

// The kind of a control in the project file's words.
std::string TypeWord(uint16_t type, uint32_t flags) {
  namespace w = words;
  uint32_t kind;
  switch (type) {
    case L::kStatic: kind = w::kKindText; break;
    case L::kEdit: kind = w::kKindEdit; break;
    case L::kPushButton: kind = w::kKindButton; break;
    case L::kCheckBox: kind = w::kKindCheckBox; break;
    case L::kRadioButton: kind = w::kKindRadio; break;
    case L::kGroupBox: kind = w::kKindGroupBox; break;
    case L::kProgressBar: kind = w::kKindProgress; break;
    case L::kRichEdit: kind = flags & L::kRichTextBox ? w::kKindTextBox : w::kKindLabel; break;
    default: return "unknown type " + std::to_string(type) + " (not created)";
  }
  return std::string(words::NameOf(words::ControlKinds(), kind));
}

std::string IdWord(uint16_t id) { return std::string(words::NameOf(words::ControlIds(), id)); }

Node ControlsNode(const uint8_t* records, uint32_t count) {
  Node list = Node::Array();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = records + size_t(i) * L::kControlLayoutSize;
    uint16_t id = fmt::LoadU16(r + L::kControlId);
    int32_t l = int32_t(fmt::LoadU32(r + L::kControlLeft)), t = int32_t(fmt::LoadU32(r + L::kControlTop));
    int64_t w = int64_t(int32_t(fmt::LoadU32(r + L::kControlRight))) - l;
    int64_t h = int64_t(int32_t(fmt::LoadU32(r + L::kControlBottom))) - t;
    std::string name = IdWord(id);
    std::string text = std::to_string(id) + (name.empty() ? "" : " (" + name + ")") + ": " +
                       TypeWord(fmt::LoadU16(r + L::kControlType), fmt::LoadU32(r + L::kControlFlags)) + " at " +
                       std::to_string(l) + "," + std::to_string(t) + " size " + std::to_string(w) + "x" +
                       std::to_string(h);
    char style[48];
    std::snprintf(style, sizeof style, ", style 0x%X", fmt::LoadU32(r + L::kControlStyle));
    text += style;
    if (uint32_t ex = fmt::LoadU32(r + L::kControlExStyle)) {
      std::snprintf(style, sizeof style, ", extended 0x%X", ex);
      text += style;
    }
    list.Push(Node::String(text));
  }
  return list;
}

}  // namespace

Node InspectLayouts(const Bytes& record, const char** fault) {
  *fault = nullptr;
  Node n = Node::Object();
  fmt::Block b{record.data(), record.size()};
  const uint8_t* bar;
  uint32_t barCount;
  if (fmt::ButtonBarControls(b, &bar, &barCount))
    n.Set("button-bar", ControlsNode(bar, barCount));
  else
    *fault = "button bar controls outside the setup record";
  if (record.size() < fmt::setup::kDataStart) return n;
  for (uint32_t kind = 0; kind < fmt::setup::kPageLayoutCount; ++kind) {
    uint32_t offset = fmt::LoadU32(record.data() + fmt::setup::kPageLayoutOffsets + 4 * kind);
    if (offset == 0) continue;
    std::string_view word = words::NameOf(words::Pages(), kind);
    std::string key = word.empty() ? "page " + std::to_string(kind) : std::string(word);
    fmt::PageLayoutView v;
    if (!fmt::ViewPageLayout(b, offset, &v)) {
      if (!*fault) *fault = fmt::CheckPageLayout(b, offset);
      n.Set(key, Node::String(std::string("damaged: ") + fmt::CheckPageLayout(b, offset)));
      continue;
    }
    Node page = Node::Object();
    if (v.headerHeight != 0) {
      Node h = Node::Object();
      h.Set("height", Node::Int(v.headerHeight));
      h.Set("colour", Node::String(ColourWord(uint32_t(v.headerColour))));
      h.Set("text-colour", Node::String(ColourWord(uint32_t(v.headerTextColour))));
      if (v.headerPicture) {
        std::string place = v.flags & L::kHeaderRightAligned ? "right" : "left";
        if (v.flags & L::kHeaderCentred) place += ", centred vertically";
        if (v.flags & L::kHeaderFramed) place += ", framed";
        h.Set("picture", Node::String(std::to_string(v.headerPicture) + " (" + place + ")"));
      }
      h.Set("line", Node::Bool(v.flags & L::kHeaderLine));
      h.Set("controls", ControlsNode(v.headerControls, v.headerControlCount));
      page.Set("header", h);
    }
    if (v.sideWidth != 0) {
      Node s = Node::Object();
      s.Set("width", Node::Int(v.sideWidth));
      s.Set("colour", Node::String(ColourWord(uint32_t(v.sideColour))));
      if (v.sidePicture) {
        std::string place = v.flags & L::kSideCentred ? "centred" : "top left";
        if (v.flags & L::kSideFramed) place += ", framed";
        s.Set("picture", Node::String(std::to_string(v.sidePicture) + " (" + place + ")"));
      }
      s.Set("line", Node::Bool(v.flags & L::kSideLine));
      page.Set("side", s);
    }
    page.Set("colour", Node::String(ColourWord(uint32_t(v.pageColour))));
    page.Set("text-colour", Node::String(ColourWord(uint32_t(v.textColour))));
    page.Set("edit-colour", Node::String(ColourWord(uint32_t(v.editColour))));
    page.Set("controls", ControlsNode(v.pageControls, v.pageControlCount));
    n.Set(key, page);
  }
  return n;
}

Node InspectPictures(const Bytes& table, const char** fault) {
  Node list = Node::Array();
  fmt::Block b{table.data(), table.size()};
  *fault = fmt::CheckImageTable(b);
  if (*fault) return list;
  uint32_t count = fmt::LoadU32(table.data());
  for (uint32_t i = 1; i <= count; ++i) {
    uint32_t offset = fmt::LoadU32(table.data() + 4 * i);
    if (offset == 0) {
      list.Push(Node::String(std::to_string(i) + ": none"));
      continue;
    }
    fmt::PictureView v;
    const char* bad = fmt::CheckPicture({table.data() + offset, table.size() - offset}, &v);
    if (bad) {
      if (!*fault) *fault = bad;
      list.Push(Node::String(std::to_string(i) + ": damaged: " + bad));
      continue;
    }
    list.Push(Node::String(std::to_string(i) + ": " + std::to_string(v.width) + "x" + std::to_string(v.height) + ", " +
                           std::to_string(v.bitCount) + " bits per pixel"));
  }
  return list;
}

}  // namespace ferry
