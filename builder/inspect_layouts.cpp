// `ferry inspect`: the layouts of a setup record and the pictures of an image table,
// in the words of the project file.
#include <cstdio>

#include "builder/inspect_format.h"
#include "format/page_layout.h"
#include "format/setup_record.h"

namespace ferry::inspecting {

namespace {

namespace L = fmt::layout;
namespace w = words;
constexpr uint32_t kSystem = 0xFFFFFFFF;  // a COLORREF that stands for the system's colour

// A COLORREF keeps red in its low byte, so 0x00336699 prints as "#996633". All ones means the
// system colour, not white.
std::string ColourWord(uint32_t c) {
  if (c == kSystem) return "system";
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

// The kind of a control in the project file's words.
std::string TypeWord(uint16_t type, uint32_t flags) {
  namespace w = words;
  // Rich edit controls map to a text box or a label depending on kRichTextBox. An unknown type is
  // named with its number rather than dropped.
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

// Empty when the id has no name in ControlIds. The caller then omits the parenthesis.
std::string IdWord(uint16_t id) { return std::string(words::NameOf(words::ControlIds(), id)); }

Node ControlsNode(const uint8_t* records, uint32_t count) {
  Node list = Node::Array();
  for (uint32_t i = 0; i < count; ++i) {
    // Controls are fixed-size records laid end to end. The index is widened before multiplying.
    const uint8_t* r = records + size_t(i) * L::kControlLayoutSize;
    uint16_t id = fmt::LoadU16(r + L::kControlId);
    int32_t l = int32_t(fmt::LoadU32(r + L::kControlLeft)), t = int32_t(fmt::LoadU32(r + L::kControlTop));
    // The edges are signed 32-bit values. Width and height are computed in 64 bits so that left =
    // -2147483648 and right = 2147483647 give 4294967295 without overflow. A right edge left of
    // the left edge gives a negative width.
    int64_t w = int64_t(int32_t(fmt::LoadU32(r + L::kControlRight))) - l;
    int64_t h = int64_t(int32_t(fmt::LoadU32(r + L::kControlBottom))) - t;
    std::string name = IdWord(id);
    // Each control becomes one line: id, optional name, kind, position and size, then the style in
    // hex. The extended style is appended only when it is nonzero.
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

// Sections are added as they are decoded. *fault keeps only the first fault, while later pages are
// still shown.
Node InspectLayouts(const Bytes& record, const char** fault) {
  *fault = nullptr;
  Node n = Node::Object();
  fmt::Block b{record.data(), record.size()};
  const uint8_t* bar;
  uint32_t barCount;
  // A bad button bar is recorded but does not stop the pages from being read.
  if (fmt::ButtonBarControls(b, &bar, &barCount))
    n.Set("button-bar", ControlsNode(bar, barCount));
  else
    *fault = "button bar controls outside the setup record";
  // A record too short to hold the page offset table yields the button bar alone, without a fault.
  if (record.size() < fmt::setup::kDataStart) return n;
  for (uint32_t kind = 0; kind < fmt::setup::kPageLayoutCount; ++kind) {
    uint32_t offset = fmt::LoadU32(record.data() + fmt::setup::kPageLayoutOffsets + 4 * kind);
    // A zero offset means that page kind has no layout of its own, so it gets no key.
    if (offset == 0) continue;
    std::string_view word = words::NameOf(words::Pages(), kind);
    std::string key = word.empty() ? "page " + std::to_string(kind) : std::string(word);
    fmt::PageLayoutView v;
    // A page that fails to decode still gets a key, holding the check's text, so the report shows
    // which page is damaged.
    if (!fmt::ViewPageLayout(b, offset, &v)) {
      if (!*fault) *fault = fmt::CheckPageLayout(b, offset);
      n.Set(key, Node::String(std::string("damaged: ") + fmt::CheckPageLayout(b, offset)));
      continue;
    }
    Node page = Node::Object();
    // The header appears only when its height is nonzero, and the side panel only when its width
    // is nonzero. The page's own colours and controls are always shown.
    if (v.headerHeight != 0) {
      Node h = Node::Object();
      h.Set("height", Node::Int(v.headerHeight));
      h.Set("colour", Node::String(ColourWord(uint32_t(v.headerColour))));
      h.Set("text-colour", Node::String(ColourWord(uint32_t(v.headerTextColour))));
      if (v.headerPicture) {
        // The picture is given by its number in the image table, followed by its placement flags
        // in words.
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

// The whole table is checked first. If that check fails, the list stays empty and *fault holds the
// reason.
Node InspectPictures(const Bytes& table, const char** fault) {
  Node list = Node::Array();
  fmt::Block b{table.data(), table.size()};
  *fault = fmt::CheckImageTable(b);
  if (*fault) return list;
  // The count is the first word, and picture i's offset is the i-th word after it, so with a count
  // of 2 the offsets are at bytes 4 and 8. Pictures are numbered from 1.
  uint32_t count = fmt::LoadU32(table.data());
  for (uint32_t i = 1; i <= count; ++i) {
    uint32_t offset = fmt::LoadU32(table.data() + 4 * i);
    // A zero offset is an empty slot, listed as "none" so the numbering stays visible.
    if (offset == 0) {
      list.Push(Node::String(std::to_string(i) + ": none"));
      continue;
    }
    fmt::PictureView v;
    // Each picture is checked from its offset to the table's end. A bad one is listed as damaged,
    // and only the first becomes *fault.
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

}  // namespace ferry::inspecting
