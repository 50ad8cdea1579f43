// The wizard's page engine: the frame with its header, side panel and button bar,
// the walk through the current install group's page sequence, one modeless page at a
// time, the message pump, and the extraction driven one file entry per loop turn
// while the installation page is up.
#pragma once

#include <windows.h>

#include <cstdint>

// Page results besides 0 (the page still runs).
constexpr int kResultNext = 1;
constexpr int kResultCancel = 2;
constexpr int kResultBack = 1045;

// Bits of the button mask.
enum ButtonMaskBit : uint32_t {
  kButtonBack = 0x1,
  kButtonNext = 0x2,
  kButtonCancel = 0x4,
  kCancelWithoutQuestion = 0x100,
};

// SetButtonText's button numbers.
enum ButtonNumber { kBackButton = 1, kNextButton = 2, kCancelButton = 4 };

// The page engine's own state. The panels' state (font, page kind, header and side
// brushes and handles) is the skin's; the run state holds mainWindow, frameDialog,
// buttonBar and pageResult.
struct WizardState {
  int pageIndex;            // position in the page sequence
  uint32_t buttonMask;      // the last mask given to EnableButtons
  HWND pageWindow;          // the page being shown
  HWND registeredPage;      // the page InitPageCommon last registered for IsDialogMessage
  HWND nextButton;
  HWND cancelButton;
  HBRUSH buttonBarBrush;
  HBRUSH pageBrush;
  HBRUSH pageEditBrush;
  bool folderChecked;       // the folder page's checks passed
  bool spaceChecked;
  int pagesShown;           // pages created since the last reset (for tests)
  bool extracting;          // inside an ExtractNext call (its reads dispatch messages)
};
extern WizardState gWizard;

// Clears the page engine's state (frees nothing).
void ResetWizardState();

// Creates the page of the current page kind with procedure and runs it until it ends;
// returns the page result (2 when the page could not be created).
int ShowPage(DLGPROC procedure);

// One pass of the wizard's message loop: when wait is set, blocks for one message,
// then handles everything queued; never blocks twice.
void PumpMessages(bool wait);

// The common set-up of every page, called from its WM_INITDIALOG.
void InitPageCommon(HWND page, uint32_t mask);

// Writes the current page's title (bold unless it carries its own markup) and
// subtitle into the header panel's controls 1046 and 1047.
void SetHeaderTexts();

// Labels Back (1), Next (2) or Cancel (4) with button label `entry` of table 8.
void SetButtonText(int button, int entry);

// Enables Back, Next and Cancel from bits 0, 1 and 2 and remembers the mask.
void EnableButtons(uint32_t mask);

// Makes `kind` the next page and ends the current page with Next; 0, or 255 (nothing
// changed) when the page sequence does not hold it.
uint8_t GoToPage(int kind);

// Stops the button bar's own handling of a button command the page answered.
INT_PTR VetoCommand(HWND page);

// Dialog procedures of the frame, the button bar and the common part of every page.
INT_PTR CALLBACK FrameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ButtonBarProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// Destroys every child of window.
void DestroyChildren(HWND window);

// The page kind at position index of the current group's page sequence (0xFF past
// its end or without a group).
uint8_t PageSequenceEntry(int index);

// The current group's groupOptions and groupFlags, the setup record's flags.
uint32_t CurrentGroupOptions();
uint16_t CurrentGroupFlags();
uint32_t WizardSetupFlags();

// The colour a marked-up text of control takes as a whole: the header's text colour in
// the header, the page's in the page, else none.
uint32_t BaseTextColour(HWND control);

// SetMarkupText with the base colour of the control's panel; nothing for a missing
// control.
void SetPageText(HWND parent, int id, const char* text);
