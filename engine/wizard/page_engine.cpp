/*
 * Drives the wizard's pages inside the frame dialog. FrameDialogProc places the frame, builds the
 * dialog font and creates the header panel, side panel and button bar. ShowPage then rebuilds the
 * panels from each page's layout, creates the page dialog and loops, pumping messages and, during
 * installation, extracting files, until run.pageResult turns non-zero. The button bar's command
 * handler sets that result for Next, Back and Cancel after the page has had a chance to veto.
 * gWizard, gSkin and gEngine.run carry the handles, brushes and results these procedures share.
 */
#include "wizard/page_engine.h"

#include <cstring>
#include <initializer_list>

#include "base/engine_state.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "format/page_layout.h"
#include "format/setup_record.h"
#include "install/deferred_files.h"
#include "install/extract.h"
#include "install/install_sequence.h"
#include "package/messages.h"
#include "wizard/markup_text.h"
#include "wizard/skin.h"

namespace G = fmt::group;
namespace L = fmt::layout;
namespace S = fmt::setup;

WizardState gWizard;

// Replaces every field with its value-initialised default.
void ResetWizardState() { gWizard = WizardState{}; }

namespace {

// Sentinel for "use the system colour"; SolidBrush, ColourReply and the colour messages test for
// it.
constexpr uint32_t kNoColour = L::kSystemColour;

const uint8_t* Record() { return gEngine.package.setupRecord; }

// A field of the setup record; 0 when the record is missing or too short.
uint32_t RecordU32(uint32_t offset) {
  const uint8_t* r = Record();
  if (!r || gEngine.package.setupRecordLength < offset + 4) return 0;
  return fmt::LoadU32(r + offset);
}

// Sizes of the setup record, in pixels of this screen (Scaled); a size beyond any
// screen is cut first.
int RecordSize(uint32_t offset) {
  // Capped at 32767 before the int conversion so that a large field cannot become negative.
  const uint32_t v = RecordU32(offset);
  return Scaled(v > 32767 ? 32767 : int(v));
}
int WindowWidth() { return RecordSize(S::kWindowWidth); }
int WindowHeight() { return RecordSize(S::kWindowHeight); }
int ButtonBarHeight() { return RecordSize(S::kButtonBarHeight); }
// With no record the bar takes the system colour; a record too short for the field gives 0, which
// is black.
uint32_t ButtonBarColour() { return Record() ? RecordU32(S::kButtonBarColour) : kNoColour; }

HINSTANCE Instance() {
  HINSTANCE instance = static_cast<HINSTANCE>(gEngine.run.instance);
  return instance ? instance : GetModuleHandleA(nullptr);
}

HWND Frame() { return static_cast<HWND>(gEngine.run.frameDialog); }
HWND ButtonBar() { return static_cast<HWND>(gEngine.run.buttonBar); }

HBRUSH SolidBrush(uint32_t colour, int systemColour) {
  // kNoColour selects the given system colour, such as COLOR_BTNFACE for page backgrounds.
  return CreateSolidBrush(colour == kNoColour ? GetSysColor(systemColour) : COLORREF(colour));
}

void DeleteBrush(HBRUSH& brush) {
  // The handle is nulled so that a second call, as WM_INITDIALOG and then WM_NCDESTROY make,
  // deletes nothing twice.
  if (brush) DeleteObject(brush);
  brush = nullptr;
}

// Sets the text background (and text colour) of a control colour message; returns
// whether anything applies.
INT_PTR ColourReply(WPARAM dc, uint32_t textColour, uint32_t backColour, HBRUSH brush) {
  HDC hdc = reinterpret_cast<HDC>(dc);
  if (textColour != kNoColour) SetTextColor(hdc, COLORREF(textColour));
  if (backColour != kNoColour) SetBkColor(hdc, COLORREF(backColour));
  // The brush handle is the reply the dialog manager paints the control's background with.
  return reinterpret_cast<INT_PTR>(brush);
}

void PlaceWindow(HWND window, int x, int y, int width, int height) {
  // Negative sizes, as when header and button bar outgrow the window, are placed as 0.
  SetWindowPos(window, nullptr, x, y, width < 0 ? 0 : width, height < 0 ? 0 : height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

uint8_t PageSequenceEntry(int index) {
  const uint8_t* h = gEngine.current.header;
  // A missing header or an index outside the table reads as the end marker, so the callers' loops
  // stop.
  if (!h || index < 0 || index >= int(G::kPageSequenceSize)) return G::kPageSequenceEnd;
  return h[G::kPageSequence + uint32_t(index)];
}

uint32_t CurrentGroupOptions() {
  const uint8_t* h = gEngine.current.header;
  return h ? fmt::LoadU32(h + G::kGroupOptions) : 0;
}

uint16_t CurrentGroupFlags() {
  const uint8_t* h = gEngine.current.header;
  return h ? fmt::LoadU16(h + G::kGroupFlags) : 0;
}

uint32_t WizardSetupFlags() { return RecordU32(S::kFlags); }

// Controls on the header panel take the header text colour and controls on the current page the
// page's text colour; any other control, or a page kind without a layout, keeps the system colour.
uint32_t BaseTextColour(HWND control) {
  fmt::PageLayoutView layout;
  if (!control || !PageLayoutOf(gSkin.currentPageKind, &layout)) return kNoColour;
  HWND parent = GetParent(control);
  if (parent && parent == gSkin.headerPanel) return uint32_t(layout.headerTextColour);
  if (parent && parent == gWizard.pageWindow) return uint32_t(layout.textColour);
  return kNoColour;
}

void SetPageText(HWND parent, int id, const char* text) {
  HWND control = GetDlgItem(parent, id);
  if (control) SetMarkupText(control, text, BaseTextColour(control));
}

void DestroyChildren(HWND window) {
  // Destroying the first child each time walks the list without holding handles to destroyed
  // windows.
  if (!window) return;
  while (HWND child = GetWindow(window, GW_CHILD)) DestroyWindow(child);
}

// entry is the row of the button message table; the callers pass 0 for Back, 1 for Next and 2 for
// Cancel.
void SetButtonText(int button, int entry) {
  int id;
  switch (button) {
    case kBackButton: id = L::kIdBack; break;
    case kNextButton: id = L::kIdNext; break;
    case kCancelButton: id = L::kIdCancel; break;
    default: return;
  }
  HWND control = ButtonBar() ? GetDlgItem(ButtonBar(), id) : nullptr;
  if (control) SetMarkupText(control, LookupMessage(fmt::messages::kButtonTable, entry), kNoColour);
}

void EnableButtons(uint32_t mask) {
  // The mask is kept for ButtonBarProc, which reads kCancelWithoutQuestion from it when Cancel is
  // pressed.
  gWizard.buttonMask = mask;
  HWND bar = ButtonBar();
  if (!bar) return;
  if (HWND back = GetDlgItem(bar, L::kIdBack)) EnableWindow(back, (mask & kButtonBack) != 0);
  if (HWND next = GetDlgItem(bar, L::kIdNext)) EnableWindow(next, (mask & kButtonNext) != 0);
  if (HWND cancel = GetDlgItem(bar, L::kIdCancel)) EnableWindow(cancel, (mask & kButtonCancel) != 0);
}

// Finds the first entry of kind before the end marker, sets pageIndex one below it and the result
// to Next; 255 means not found, with nothing changed.
uint8_t GoToPage(int kind) {
  for (int p = 0; p < int(G::kPageSequenceSize); ++p) {
    uint8_t entry = PageSequenceEntry(p);
    if (entry == G::kPageSequenceEnd) break;
    if (entry == kind) {
      gWizard.pageIndex = p - 1;
      gEngine.run.pageResult = kResultNext;
      return 0;
    }
  }
  return 255;
}

INT_PTR VetoCommand(HWND page) {
  // The page's reply to the WM_COMMAND that ButtonBarProc sends becomes 1, which stops the
  // button's own action.
  SetWindowLongPtrA(page, DWLP_MSGRESULT, 1);
  return 1;
}

void InitPageCommon(HWND page, uint32_t mask) {
  gWizard.registeredPage = page;
  // Link targets of the previous page are dropped before SetPageText registers this page's.
  ClearLinks();
  const int kind = gSkin.currentPageKind;
  const char* title = LookupMessage(kind, fmt::messages::kPageTitle);
  const char* caption = LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kProductTitle);
  HWND main = static_cast<HWND>(gEngine.run.mainWindow);
  if (main) SetWindowTextA(main, caption);
  if (*title) {
    const bool compose = (CurrentGroupOptions() & G::kComposeWindowTitle) != 0;
    // In framed mode the frame's caption is the page title when the group composes titles, else
    // the product title; otherwise only a composed title changes the main caption, as in "Setup -
    // Licence".
    if (WizardSetupFlags() & S::kFramedMode) {
      if (Frame()) SetWindowTextA(Frame(), compose ? title : caption);
    } else if (compose && main) {
      char text[1024] = "";
      lstrcpynA(text, caption, sizeof text);
      int used = int(std::strlen(text));
      lstrcpynA(text + used, " - ", int(sizeof text) - used);
      used = int(std::strlen(text));
      lstrcpynA(text + used, title, int(sizeof text) - used);
      SetWindowTextA(main, text);
    }
  }
  // Up to four page texts fill the controls from kIdPageText0 on; SetPageText skips ids the page
  // lacks.
  for (int i = 0; i < 4; ++i) SetPageText(page, L::kIdPageText0 + i, LookupMessage(kind, fmt::messages::kFirstPageText + i));
  SetButtonText(kBackButton, 0);
  SetButtonText(kNextButton, 1);
  SetButtonText(kCancelButton, 2);
  // Any fixed page kind other than 0xFFFF lets Cancel end the page without the question.
  if (gEngine.package.fixedPageKind != 0xFFFF) mask |= kCancelWithoutQuestion;
  // The first page of the sequence never offers Back.
  if (gWizard.pageIndex == 0) mask &= ~uint32_t(kButtonBack);
  EnableButtons(mask);
}

void SetHeaderTexts() {
  HWND header = gSkin.headerPanel;
  if (!header) return;
  const int kind = gSkin.currentPageKind;
  const char* title = LookupMessage(kind, fmt::messages::kPageTitle);
  char bold[1024];
  // A plain title is shown bold; a title with its own markup as it is.
  if (title[0] != '<') {
    std::strcpy(bold, "<b>");
    // The copy limit keeps room for "</b>" and the terminator: 3 + 1016 + 4 + 1 = 1024 bytes at
    // most.
    lstrcpynA(bold + 3, title, int(sizeof bold) - 3 - 4);
    std::strcat(bold, "</b>");
    title = bold;
  }
  SetPageText(header, L::kIdHeaderTitle, title);
  SetPageText(header, L::kIdHeaderSubtitle, LookupMessage(kind, fmt::messages::kPageSubtitle));
}

// The layout is looked up on every message, so colours follow gSkin.currentPageKind.
INT_PTR PageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  fmt::PageLayoutView layout;
  const bool hasLayout = PageLayoutOf(gSkin.currentPageKind, &layout);
  const uint32_t pageColour = hasLayout ? uint32_t(layout.pageColour) : kNoColour;
  const uint32_t textColour = hasLayout ? uint32_t(layout.textColour) : kNoColour;
  const uint32_t editColour = hasLayout ? uint32_t(layout.editColour) : kNoColour;
  switch (message) {
    case WM_INITDIALOG: {
      DeleteBrush(gWizard.pageBrush);
      DeleteBrush(gWizard.pageEditBrush);
      gWizard.pageBrush = SolidBrush(pageColour, COLOR_BTNFACE);
      gWizard.pageEditBrush = SolidBrush(editColour, COLOR_WINDOW);
      gWizard.pageWindow = page;
      ++gWizard.pagesShown;
      if (hasLayout)
        CreateLayoutControls(page, layout.pageControlCount, layout.pageControls, pageColour, editColour);
      const int side = hasLayout ? Scaled(layout.sideWidth) : 0;
      const int header = hasLayout ? Scaled(layout.headerHeight) : 0;
      // The page fills the space right of the side panel, below the header and above the button
      // bar: window 500 x 360, side 160, header 60 and bar 50 give a page at (160, 60) of 340 x
      // 250.
      PlaceWindow(page, side, header, WindowWidth() - side, WindowHeight() - ButtonBarHeight() - header);
      return TRUE;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      // With neither colour set, the dialog's default colours apply.
      if (pageColour == kNoColour && textColour == kNoColour) return FALSE;
      return ColourReply(wParam, textColour, pageColour, gWizard.pageBrush);
    case WM_CTLCOLOREDIT:
      if (editColour == kNoColour && textColour == kNoColour) return FALSE;
      return ColourReply(wParam, textColour, editColour, gWizard.pageEditBrush);
    case WM_NCDESTROY:
      DeleteBrush(gWizard.pageBrush);
      DeleteBrush(gWizard.pageEditBrush);
      // Globals are cleared only while they still name this page, so a later page's handles are
      // never cleared here.
      if (gWizard.pageWindow == page) gWizard.pageWindow = nullptr;
      if (gWizard.registeredPage == page) gWizard.registeredPage = nullptr;
      return FALSE;
  }
  return HandleRichNotify(page, message, wParam, lParam);
}

INT_PTR CALLBACK FrameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  RunState& run = gEngine.run;
  switch (message) {
    case WM_INITDIALOG: {
      run.frameDialog = dialog;
      const int width = WindowWidth(), height = WindowHeight();
      if (WizardSetupFlags() & S::kFramedMode) {
        RECT outer{0, 0, width, height};
        // The outer size is grown from the wizard size so that the frame's client area matches it.
        AdjustWindowRectEx(&outer, 0x80C80080, FALSE, 0);
        const int w = outer.right - outer.left, h = outer.bottom - outer.top;
        RECT mainRect{0, 0, 0, 0};
        if (run.mainWindow) GetWindowRect(static_cast<HWND>(run.mainWindow), &mainRect);
        const int roomX = (mainRect.right - mainRect.left) - w;
        const int roomY = (mainRect.bottom - mainRect.top) - h;
        int x = run.screenCentreX - w / 2;
        int y = run.screenCentreY - h / 2;
        // The frame is centred on the screen centre yet kept inside the main window: main 1024 x
        // 768, frame 520 x 400 and centre (512, 384) give (252, 184); a frame larger than the main
        // window goes to 0.
        if (x < 0 || roomX < 0) x = 0;
        else if (x > roomX) x = roomX;
        if (y < 0 || roomY < 0) y = 0;
        else if (y > roomY) y = roomY;
        PlaceWindow(dialog, x, y, w, h);
      } else {
        PlaceWindow(dialog, 0, 0, width, height);
      }
      // The previous font is deleted before a new one is built from the LOGFONT in the record,
      // when the record holds it whole.
      if (gSkin.wizardFont) DeleteObject(gSkin.wizardFont);
      gSkin.wizardFont = nullptr;
      if (Record() && gEngine.package.setupRecordLength >= S::kDialogFont + S::kDialogFontSize) {
        LOGFONTA font;
        CopyMemory(&font, Record() + S::kDialogFont, sizeof font);
        font.lfFaceName[LF_FACESIZE - 1] = 0;  // the package's name may lack its end
        // Only heights and widths inside ±32767 are scaled.
        if (font.lfHeight > -32767 && font.lfHeight < 32767) font.lfHeight = Scaled(font.lfHeight);
        if (font.lfWidth > -32767 && font.lfWidth < 32767) font.lfWidth = Scaled(font.lfWidth);
        gSkin.wizardFont = CreateFontIndirectA(&font);
      }
      HINSTANCE instance = Instance();
      gSkin.headerPanel = CreateDialogParamA(instance, MAKEINTRESOURCEA(kTemplatePanel), dialog, HeaderPanelProc, 0);
      gSkin.sidePanel = CreateDialogParamA(instance, MAKEINTRESOURCEA(kTemplatePanel), dialog, SidePanelProc, 0);
      // The button bar's WM_INITDIALOG stores its own handle in run.buttonBar.
      CreateDialogParamA(instance, MAKEINTRESOURCEA(kTemplateChild), dialog, ButtonBarProc, 0);
      PostMessageA(dialog, WM_NCACTIVATE, TRUE, 0);
      return TRUE;
    }
    case WM_COMMAND:
      // Frame commands, Enter and Escape among them, are posted to the button bar and handled
      // there once the pump reaches them.
      if (ButtonBar()) PostMessageA(ButtonBar(), WM_COMMAND, wParam, lParam);
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        if (run.mainWindow) ShowWindow(static_cast<HWND>(run.mainWindow), SW_MINIMIZE);
        return FALSE;
      }
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        // Closing takes the Cancel button's path, question included; without a button bar the page
        // simply ends with Cancel.
        if (ButtonBar()) {
          PostMessageA(ButtonBar(), WM_COMMAND, L::kIdCancel, 0);
          SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
          return TRUE;
        }
        run.pageResult = kResultCancel;
      }
      return FALSE;
    case WM_NCDESTROY:
      if (gSkin.wizardFont) DeleteObject(gSkin.wizardFont);
      gSkin.wizardFont = nullptr;
      return FALSE;
  }
  return HandleRichNotify(dialog, message, wParam, lParam);
}

INT_PTR CALLBACK ButtonBarProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  RunState& run = gEngine.run;
  const uint32_t colour = ButtonBarColour();
  switch (message) {
    case WM_INITDIALOG: {
      run.buttonBar = dialog;
      DeleteBrush(gWizard.buttonBarBrush);
      gWizard.buttonBarBrush = SolidBrush(colour, COLOR_BTNFACE);
      const uint8_t* records = nullptr;
      uint32_t count = 0;
      // Layout controls come from the record's button-bar list when it parses; otherwise none are
      // added.
      if (Record() && fmt::ButtonBarControls({Record(), gEngine.package.setupRecordLength}, &records, &count))
        CreateLayoutControls(dialog, count, records, colour, kNoColour);
      gWizard.nextButton = GetDlgItem(dialog, L::kIdNext);
      gWizard.cancelButton = GetDlgItem(dialog, L::kIdCancel);
      SetButtonText(kBackButton, 0);
      SetButtonText(kNextButton, 1);
      SetButtonText(kCancelButton, 2);
      // The bar spans the full width along the bottom of the wizard area.
      PlaceWindow(dialog, 0, WindowHeight() - ButtonBarHeight(), WindowWidth(), ButtonBarHeight());
      return TRUE;
    }
    case WM_PAINT:
      // The etched line takes the top two rows of the bar; without the flag the dialog paints as
      // usual.
      if (RecordU32(S::kButtonBarFlags) & S::kButtonBarEtchedLine) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(dialog, &ps);
        RECT line;
        GetClientRect(dialog, &line);
        line.bottom = line.top + 2;
        PaintPicture(dc, nullptr, nullptr, &line, colour, false);
        EndPaint(dialog, &ps);
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND: {
      // The page sees each command first; a non-zero reply, as VetoCommand gives, keeps the button
      // from acting.
      if (gWizard.pageWindow && SendMessageA(gWizard.pageWindow, WM_COMMAND, wParam, lParam) != 0) return TRUE;
      const int id = LOWORD(wParam);
      // Enter and Escape reach this point through the frame whatever the state of the
      // buttons; a button that is there but disabled does not act.
      if (id == L::kIdNext || id == L::kIdBack || id == L::kIdCancel) {
        HWND button = GetDlgItem(dialog, id);
        if (button && !IsWindowEnabled(button)) return TRUE;
      }
      if (id == L::kIdNext || id == L::kIdBack) {
        // The control id itself becomes the page result.
        run.pageResult = id;
      } else if (id == L::kIdCancel) {
        // Cancel ends the page unasked when the mask allows it; otherwise, unless
        // gEngine.copy.noCancel is set, only a yes to the question ends it and marks the run
        // cancelled, and a no changes nothing.
        if (gWizard.buttonMask & kCancelWithoutQuestion) {
          run.pageResult = kResultCancel;
        } else if (!gEngine.copy.noCancel && AskYesNo(14, 15)) {
          run.pageResult = kResultCancel;
          run.cancelled = true;
        }
      }
      return TRUE;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      // Without a bar colour the dialog's defaults apply; the text colour is never changed here.
      if (colour == kNoColour) return FALSE;
      return ColourReply(wParam, kNoColour, colour, gWizard.buttonBarBrush);
    case WM_NCDESTROY:
      DeleteBrush(gWizard.buttonBarBrush);
      if (run.buttonBar == dialog) run.buttonBar = nullptr;
      // The cached button handles go with the bar.
      gWizard.nextButton = gWizard.cancelButton = nullptr;
      return FALSE;
  }
  return HandleRichNotify(dialog, message, wParam, lParam);
}

void PumpMessages(bool wait) {
  RunState& run = gEngine.run;
  MSG msg;
  // Without wait an empty queue returns at once; with wait GetMessageA blocks for the first
  // message. After that the loop runs until the queue is empty.
  if (!wait && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
  for (;;) {
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
      // WM_QUIT ends the page; it is put back so the closing message loop ends too.
      run.pageResult = kResultCancel;
      PostQuitMessage(int(msg.wParam));
      return;
    }
    HWND candidates[5] = {Frame(), gWizard.registeredPage, ButtonBar(), gSkin.headerPanel, gSkin.sidePanel};
    bool taken = false;
    // The first dialog that takes the message handles it, which gives keyboard navigation across
    // frame, page, bar and panels.
    for (HWND dialog : candidates)
      if (dialog && IsWindow(dialog) && IsDialogMessageA(dialog, &msg)) {
        taken = true;
        break;
      }
    if (!taken) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
  }
}

int ShowPage(DLGPROC procedure) {
  RunState& run = gEngine.run;
  const int kind = gSkin.currentPageKind;
  fmt::PageLayoutView layout;
  const bool hasLayout = PageLayoutOf(kind, &layout);

  // The header panel is rebuilt for each page: the old brush and controls go, and a page without a
  // layout or with header height 0 hides it.
  if (HWND header = gSkin.headerPanel) {
    if (gSkin.headerBrush) DeleteObject(gSkin.headerBrush);
    gSkin.headerBrush = nullptr;
    DestroyChildren(header);
    if (hasLayout && layout.headerHeight != 0) {
      gSkin.headerBrush = SolidBrush(uint32_t(layout.headerColour), COLOR_BTNFACE);
      CreateLayoutControls(header, layout.headerControlCount, layout.headerControls, uint32_t(layout.headerColour),
                           kNoColour);
      SetHeaderTexts();
      PlaceWindow(header, Scaled(layout.sideWidth), 0, WindowWidth() - Scaled(layout.sideWidth),
                  Scaled(layout.headerHeight));
      ShowWindow(header, SW_SHOW);
      UpdateWindow(header);
    } else {
      ShowWindow(header, SW_HIDE);
    }
  }
  if (HWND side = gSkin.sidePanel) {
    if (gSkin.sideBrush) DeleteObject(gSkin.sideBrush);
    gSkin.sideBrush = nullptr;
    // Only the side panel's brush, size and visibility change per page; its children are kept.
    if (hasLayout && layout.sideWidth != 0) {
      gSkin.sideBrush = SolidBrush(uint32_t(layout.sideColour), COLOR_BTNFACE);
      PlaceWindow(side, 0, 0, Scaled(layout.sideWidth), WindowHeight() - ButtonBarHeight());
      ShowWindow(side, SW_SHOW);
      UpdateWindow(side);
    } else {
      ShowWindow(side, SW_HIDE);
    }
  }
  // Visible panels are repainted in full so that the new brushes show.
  for (HWND panel : {gSkin.headerPanel, gSkin.sidePanel, ButtonBar()})
    if (panel && IsWindowVisible(panel)) InvalidateRect(panel, nullptr, TRUE);

  // Reset before the page exists, so a result set during its creation ends the loop at once.
  run.pageResult = 0;
  HWND page = CreateDialogParamA(Instance(), MAKEINTRESOURCEA(kTemplateChild), Frame(), procedure, 0);
  // A page that cannot be created counts as Cancel.
  if (!page) return kResultCancel;
  bool redrawn = false;
  // Without installation each pass blocks for messages; during installation a pass extracts one
  // step after a pump that runs only when due and never blocks.
  while (run.pageResult == 0) {
    // While files are copied the queue is looked at when a pump is due, not after
    // every file: small files would otherwise spend more time there than on the disk.
    if (!gEngine.copy.installing || PumpIsDue()) PumpMessages(!gEngine.copy.installing);
    if (gEngine.copy.installing) {
      if (!redrawn) {
        // The page is painted once, in full, before the first extraction step.
        RedrawWindow(page, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        redrawn = true;
      }
      gWizard.extracting = true;
      const int more = ExtractNext();
      gWizard.extracting = false;
      if (run.pageResult == kResultCancel && gEngine.copy.installing) {
        // Stopped while that entry was being read: the stop is completed now that the
        // reader no longer uses the archive.
        AbortInstallation();
      } else if (more == 0) {
        PostInstall(0);
        // The installation page's copy is over: the wizard moves on to the finish page,
        // or ends when it shows the progress alone (/SILENT).
        if (run.progressWindow)
          run.pageResult = kResultNext;
        else if (!gEngine.package.fixedPagePackage)
          GoToPage(fmt::kPageFinish);
      }
    }
  }
  if (gEngine.copy.installing) {
    // The page ended (the session or the program is closing) while files were being
    // copied: the copy is abandoned as after a confirmed stop.
    AbortInstallation();
    run.cancelled = true;
  }
  DestroyWindow(page);
  gWizard.pageWindow = nullptr;
  return run.pageResult ? run.pageResult : kResultCancel;
}
