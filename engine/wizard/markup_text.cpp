/*
 * Puts parsed markup into window controls. SetMarkupText sets the plain text and, for rich edit
 * controls, selects each span in turn to apply its character format, then copies link targets into
 * a fixed table of 50 slots keyed by control and the link's first character position.
 * HandleRichNotify reads that table when a link is clicked, or the control's text for a detected
 * address, and opens the result; it also collapses selections. RichLabelProc subclasses the
 * controls so disabled labels paint like enabled ones.
 */
#include "wizard/markup_text.h"

#include <richedit.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "system/open_document.h"
#include "text/folder_variables.h"
#include "text/path_text.h"
#include "wizard/markup.h"

namespace {

constexpr int kLinkControls = 50;
constexpr size_t kTargetBuffer = 500;
// A target read back from the control: up to kTargetBuffer - 1 characters, each of
// which takes two bytes in a double-byte code page.
constexpr size_t kDetectedTargetBuffer = 2 * kTargetBuffer;

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

// A slot with no control is free; targets holds count strings copied into and owned by the slot.
struct LinkEntry {
  HWND control;
  LinkTarget* targets;
  uint32_t count;
};
LinkEntry gLinks[kLinkControls];

void FreeEntry(LinkEntry& e) {
  for (uint32_t i = 0; i < e.count; ++i) Release(e.targets[i].target);
  Release(e.targets);
  e.count = 0;
  e.control = nullptr;
}

bool IsRichEditClass(HWND control) {
  char name[64] = "";
  GetClassNameA(control, name, sizeof name);
  return EqualsIgnoringCase(name, "RichEdit20A") || EqualsIgnoringCase(name, "RICHEDIT");
}

void SetFormat(HWND control, uint32_t mask, uint32_t effects, uint32_t colour, uint32_t height) {
  CHARFORMATA format;
  ZeroMemory(&format, sizeof format);
  format.cbSize = sizeof format;  // 60 bytes
  format.dwMask = mask;
  format.dwEffects = effects;
  format.crTextColor = colour;
  format.yHeight = LONG(height);
  SendMessageA(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

// The parser counts bytes; the rich edit control (version 2 and later) counts
// characters, which differ where the code page has double-byte characters.
uint32_t Position(const MarkupText& m, uint32_t bytes) {
  return gEngine.run.richEdit20 ? CharacterPosition(m.text, bytes, IsLeadByte) : bytes;
}

void Select(HWND control, LONG from, LONG to) {
  CHARRANGE range{from, to};
  SendMessageA(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

}  // namespace

// A control with a slot gets it back with its old targets freed; otherwise the first free slot is
// taken, and with all 50 in use nothing is recorded. When a copy fails, the slot keeps only the
// targets copied before it.
void RegisterLinks(HWND control, const LinkTarget* targets, uint32_t count) {
  LinkEntry* slot = nullptr;
  for (LinkEntry& e : gLinks)
    if (e.control == control) slot = &e;
  if (slot) {
    FreeEntry(*slot);
  } else {
    for (LinkEntry& e : gLinks)
      if (!e.control && !slot) slot = &e;
  }
  if (!slot || !AllocateZeroed(size_t(count) * sizeof(LinkTarget), &slot->targets)) return;
  slot->control = control;
  for (uint32_t i = 0; i < count; ++i) {
    size_t n = std::strlen(targets[i].target) + 1;
    if (!Allocate(n, &slot->targets[slot->count].target)) break;
    std::memcpy(slot->targets[slot->count].target, targets[i].target, n);
    slot->targets[slot->count].position = targets[i].position;
    ++slot->count;
  }
}

// Matches only a link's first character position, which is what HandleRichNotify passes from the
// clicked range.
const char* FindLink(HWND control, uint32_t position) {
  for (const LinkEntry& e : gLinks)
    if (e.control == control)
      for (uint32_t i = 0; i < e.count; ++i)
        if (e.targets[i].position == position) return e.targets[i].target;
  return nullptr;
}

void ClearLinks() {
  for (LinkEntry& e : gLinks) FreeEntry(e);
}

const char* LinkExtension(const char* target) {
  size_t n = std::strlen(target);
  // "setup.pdf" gives ".pdf"; "page.html" has 'h' fourth from the end and gives ".htm".
  return n >= 4 && target[n - 4] == '.' ? target + n - 4 : ".htm";
}

void SetMarkupText(HWND control, const char* text, uint32_t baseColour) {
  if (!control) return;
  MarkupText m;
  // Without memory for the parse, the raw text, tags included, is shown.
  if (!ParseMarkup(text ? text : "", &m)) {
    SetWindowTextA(control, text ? text : "");
    return;
  }
  SetWindowTextA(control, m.text);
  if (IsRichEditClass(control)) {
    if (m.spanCount || baseColour != 0xFFFFFFFF) {
      LRESULT mask = SendMessageA(control, EM_GETEVENTMASK, 0, 0);
      // Selection notifications are masked while spans are selected, since HandleRichNotify would
      // collapse each selection as it is made; the old mask is restored afterwards.
      const bool quiet = mask & ENM_SELCHANGE;
      if (quiet) SendMessageA(control, EM_SETEVENTMASK, 0, mask & ~LRESULT(ENM_SELCHANGE));
      // The base colour goes first so that colour tags applied after it win.
      if (baseColour != 0xFFFFFFFF) {
        Select(control, 0, 0x7FFFFFFF);
        SetFormat(control, CFM_COLOR, 0, baseColour, 0);
      }
      for (uint32_t i = 0; i < m.spanCount; ++i) {
        const MarkupSpan& s = m.spans[i];
        const MarkupTag& tag = kMarkupTags[s.row];
        Select(control, LONG(Position(m, s.start)), LONG(Position(m, s.end)));
        // Spans apply in array order, so a later span overrides an earlier one's attribute. Sizes
        // go from points to twips (12 pt gives 240); other tags set the same bit as mask and
        // effect.
        if (tag.mask == kFormatColour)
          SetFormat(control, tag.mask, 0, tag.value, 0);
        else if (tag.mask == kFormatSize)
          SetFormat(control, tag.mask, 0, 0, s.fontSize * 20);
        else
          SetFormat(control, tag.mask, tag.mask, 0, 0);
      }
      if (quiet) SendMessageA(control, EM_SETEVENTMASK, 0, mask);
      SendMessageA(control, EM_SETSEL, WPARAM(-1), 0);
    }
    if (m.linkCount) {
      // The parser's links point into its own storage; the table keeps copies.
      LinkTarget* copies = nullptr;
      // The array holds positions and borrowed pointers only; RegisterLinks copies the strings, so
      // the array is released here and FreeMarkup may free the parser's storage afterwards.
      if (Allocate(sizeof(LinkTarget) * m.linkCount, &copies)) {
        for (uint32_t i = 0; i < m.linkCount; ++i)
          copies[i] = LinkTarget{Position(m, m.links[i].position), const_cast<char*>(m.links[i].target)};
        RegisterLinks(control, copies, m.linkCount);
        Release(copies);
      }
      EnableWindow(control, TRUE);
    } else {
      LONG style = GetWindowLongA(control, GWL_STYLE);
      // A read-only control with no links and none of the 0x3000C0 style bits is disabled;
      // RichLabelProc still paints it like an enabled one.
      if ((style & ES_READONLY) && !(style & 0x3000C0)) EnableWindow(control, FALSE);
    }
  }
  FreeMarkup(&m);
}

LRESULT HandleRichNotify(HWND, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_NOTIFY || !lParam) return 0;
  const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
  if (!header->hwndFrom || (header->code != EN_LINK && header->code != EN_SELCHANGE)) return 0;
  char name[500] = "";
  GetClassNameA(header->hwndFrom, name, 300);
  // Only classes whose first eight characters are "RichEdit", in any case, are handled.
  if (std::strlen(name) < 8 || !EqualsIgnoringCase(name, 8, "RichEdit")) return 0;
  HWND control = header->hwndFrom;
  if (header->code == EN_SELCHANGE) {
    // Each selection change is undone at once and the selection hidden, so labels never show one.
    SendMessageA(control, EM_SETSEL, WPARAM(-1), 0);
    SendMessageA(control, EM_HIDESELECTION, TRUE, 0);
    return 0;
  }
  const ENLINK* link = reinterpret_cast<const ENLINK*>(lParam);
  // Only the button release opens a link; other mouse messages over it are ignored.
  if (link->msg != WM_LBUTTONUP) return 0;
  char target[kDetectedTargetBuffer] = "";
  if (const char* known = FindLink(control, uint32_t(link->chrg.cpMin))) {
    ExpandVariables(target, known, kTargetBuffer);
  } else {
    // An automatically detected address is its own target; long ones are cut. The
    // range counts characters, the buffer has room for two bytes each.
    LONG from = link->chrg.cpMin, to = link->chrg.cpMax;
    // cpMin 10 and cpMax 1000 give to = 509: 499 characters, at most 998 bytes plus the terminator
    // in the 1000-byte buffer.
    if (to - from > LONG(kTargetBuffer) - 1) to = from + LONG(kTargetBuffer) - 1;
    if (to <= from) return 0;
    TEXTRANGEA range{{from, to}, target};
    SendMessageA(control, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
    if (!target[0]) return 0;
  }
  OpenDocument(target, LinkExtension(target));
  return 0;
}

LRESULT CALLBACK RichLabelProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(control, GWLP_USERDATA));
  if (!previous) return 0;
  if (message == WM_SETFOCUS && (SendMessageA(control, EM_GETEVENTMASK, 0, 0) & ENM_SELCHANGE)) return 0;
  if ((message == WM_PAINT || message == WM_ERASEBKGND) && !IsWindowEnabled(control)) {
    // A disabled label paints like an enabled one.
    EnableWindow(control, TRUE);
    LRESULT r = CallWindowProcA(previous, control, message, wParam, lParam);
    EnableWindow(control, FALSE);
    // ValidateRect marks the whole client area as painted, so no WM_PAINT stays pending after the
    // enable changes around the call.
    if (message == WM_PAINT) ValidateRect(control, nullptr);
    return r;
  }
  return CallWindowProcA(previous, control, message, wParam, lParam);
}
