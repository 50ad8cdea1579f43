// Marked-up texts in real controls under Wine: a rich edit control gets the plain
// text, its formatting and its links; a static control only the plain text.
#include <windows.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wizard/markup_text.h"

namespace {

// Loading RICHED20.DLL from the system folder registers the RichEdit20A class the tests create;
// the hidden popup is every control's parent.
class MarkupControls : public testing::Test {
 protected:
  HMODULE rich = nullptr;
  HWND parent = nullptr;
  void SetUp() override {
    char path[MAX_PATH];
    GetSystemDirectoryA(path, MAX_PATH);
    rich = LoadLibraryA((std::string(path) + "\\RICHED20.DLL").c_str());
    ASSERT_NE(rich, nullptr);
    parent = CreateWindowA("STATIC", "", WS_POPUP, 0, 0, 400, 200, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // The link table is cleared before the controls are destroyed, so no entry outlives its
    // window.
    ClearLinks();
    DestroyWindow(parent);
    FreeLibrary(rich);
  }
  std::string Text(HWND c) {
    char buffer[512] = "";
    GetWindowTextA(c, buffer, sizeof buffer);
    return buffer;
  }
  CHARFORMATA FormatAt(HWND c, LONG from, LONG to) {
    CHARRANGE range{from, to};
    SendMessageA(c, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMATA f{};
    f.cbSize = sizeof f;
    SendMessageA(c, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f));
    return f;
  }
};

// What the formatter asks of the control: each selection and the format set on it.
struct FormatCall {
  LONG from, to;
  DWORD mask, effects;
  COLORREF colour;
  LONG height;
  // The defaulted comparison lets the whole vector of recorded calls be checked against the
  // expected one in one step.
  bool operator==(const FormatCall&) const = default;
};
std::vector<FormatCall> gCalls;
// EM_SETCHARFORMAT carries no range, so the range from the last EM_EXSETSEL is kept here and
// paired with the next format.
CHARRANGE gSelection;
WNDPROC gRichProc;

LRESULT CALLBACK Recorder(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == EM_EXSETSEL) gSelection = *reinterpret_cast<CHARRANGE*>(lp);
  if (m == EM_SETCHARFORMAT && wp == SCF_SELECTION) {
    const CHARFORMATA* f = reinterpret_cast<const CHARFORMATA*>(lp);
    // 60 bytes is the size of CHARFORMATA, so the formatter sends the narrow structure.
    EXPECT_EQ(f->cbSize, 60u);
    gCalls.push_back({gSelection.cpMin, gSelection.cpMax, f->dwMask, f->dwEffects, f->crTextColor, f->yHeight});
  }
  // Every message is passed on to the original procedure, so the control still applies what was
  // recorded.
  return CallWindowProcA(gRichProc, w, m, wp, lp);
}

TEST_F(MarkupControls, RichEditGetsFormatsAndLinks) {
  HWND c = CreateWindowA("RichEdit20A", "", WS_CHILD | ES_MULTILINE | ES_READONLY, 0, 0, 300, 100, parent, nullptr,
                         nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  gCalls.clear();
  // SetWindowLongPtrA returns the previous procedure; Recorder forwards to it.
  gRichProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder)));
  SetMarkupText(c,
                "<b>Bold</b> and <link=#Windows#\\notes.txt>notes</link>, <fontsize=14>big</font> "
                "<red>r<blue>b</blue>r</red>",
                0x123456);
  // Positions in the plain text: "Bold" is 0–4, "notes" 9–14, "big" 16–19, and "rbr" 20–23 with
  // the inner "b" at 21–22. A height of 280 twips is 14 points × 20. COLORREF is 0x00BBGGRR, so
  // 0xFF0000 is blue and 0x0000FF is red. The blue span closes first and is recorded first.
  EXPECT_EQ(Text(c), "Bold and notes, big rbr");
  // The base colour over everything, then the spans in the order their tags close.
  std::vector<FormatCall> want = {
      {0, 0x7FFFFFFF, CFM_COLOR, 0, 0x123456, 0},
      {0, 4, CFM_BOLD, CFE_BOLD, 0, 0},
      {9, 14, CFM_LINK, CFE_LINK, 0, 0},
      {16, 19, CFM_SIZE, 0, 0, 280},
      {21, 22, CFM_COLOR, 0, 0xFF0000, 0},
      {20, 23, CFM_COLOR, 0, 0x0000FF, 0},
  };
  EXPECT_EQ(gCalls, want);
  CHARRANGE selection{};
  SendMessageA(c, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
  EXPECT_EQ(selection.cpMin, selection.cpMax) << "no selection is left";
  // Links are found by their first character: 9 finds the target, 10 (inside "notes") does not.
  // The target keeps #Windows# unexpanded.
  EXPECT_STREQ(FindLink(c, 9), "#Windows#\\notes.txt");
  EXPECT_EQ(FindLink(c, 10), nullptr);
  EXPECT_TRUE(IsWindowEnabled(c)) << "a control with links takes clicks";
  // A second text replaces the control's links; clearing empties the table.
  SetMarkupText(c, "<link=http://example.org/>site</link>", 0xFFFFFFFF);
  EXPECT_EQ(FindLink(c, 9), nullptr);
  EXPECT_STREQ(FindLink(c, 0), "http://example.org/");
  ClearLinks();
  EXPECT_EQ(FindLink(c, 0), nullptr);
}

TEST_F(MarkupControls, ReadOnlyLabelWithoutLinksIsDisabledAndStaticStaysPlain) {
  HWND label = CreateWindowA("RichEdit20A", "", WS_CHILD | ES_MULTILINE | ES_READONLY, 0, 0, 300, 40, parent,
                             nullptr, nullptr, nullptr);
  SetMarkupText(label, "<i>Just</i> a label", 0xFFFFFFFF);
  // A read-only rich edit without links is disabled; adding ES_AUTOVSCROLL keeps it enabled.
  EXPECT_FALSE(IsWindowEnabled(label));
  HWND scrolled = CreateWindowA("RichEdit20A", "", WS_CHILD | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 300, 40,
                                parent, nullptr, nullptr, nullptr);
  SetMarkupText(scrolled, "<i>A licence</i>", 0xFFFFFFFF);
  EXPECT_TRUE(IsWindowEnabled(scrolled)) << "a scrolling text box stays usable";
  HWND plain = CreateWindowA("STATIC", "", WS_CHILD, 0, 0, 300, 20, parent, nullptr, nullptr, nullptr);
  SetMarkupText(plain, "<b>Plain</b> <link=x.txt>text</link> 1 < 2", 0xFFFFFFFF);
  // A static control gets the text with tags removed, but a '<' that starts no tag stays, as in "1
  // < 2".
  EXPECT_EQ(Text(plain), "Plain text 1 < 2");
  EXPECT_EQ(FindLink(plain, 6), nullptr) << "links of plain controls are dropped";
}

TEST(LinkExtensions, FromTheTargetOrHtm) {
  // The extension is taken from the target's last part; a target with none, such as a URL ending
  // in '/' or "ab", gets ".htm".
  EXPECT_STREQ(LinkExtension("C:\\a\\readme.txt"), ".txt");
  EXPECT_STREQ(LinkExtension("http://example.org/"), ".htm");
  EXPECT_STREQ(LinkExtension("a.pdf"), ".pdf");
  EXPECT_STREQ(LinkExtension(".txt"), ".txt");
  EXPECT_STREQ(LinkExtension("ab"), ".htm");
}

}  // namespace
