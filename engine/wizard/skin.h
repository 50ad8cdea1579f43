// Skinned controls and panel painting: the wizard's dialogs hold no controls of
// their own; every control of the header, side panel, button bar and pages is made
// here from the ControlLayout records of the package, and the header and side panels
// paint the package's pictures and etched lines in its colours.
#pragma once

#include <windows.h>

#include <cstdint>

#include "format/checks.h"

// What the panels need to know about the wizard. The page engine fills it: the font
// when the frame starts, the page kind and the panel brushes in ShowPage, the panel
// handles when it creates them (the panel procedures also note themselves).
struct SkinState {
  HFONT wizardFont;     // made from the SetupRecord's dialogFont; null = the dialog's own
  int currentPageKind;  // whose PageLayout the panels paint; -1 = none
  HWND headerPanel;
  HWND sidePanel;
  HBRUSH headerBrush;   // deleted by the header panel when it goes
  HBRUSH sideBrush;     // deleted by the side panel when it goes
  int dpi;              // the screen's dots per inch, read on first use; 0 = not yet
};
extern SkinState gSkin;

// Clears gSkin (frees nothing); currentPageKind becomes -1.
void ResetSkinState();

// The package's layouts, fonts and pictures are measured in pixels of a screen of 96
// dots per inch. The engine's manifest declares it DPI-aware, so Windows does not
// stretch its windows into a blur; the wizard scales every size by the screen's dots
// per inch / 96 instead (Scaled), and so keeps its proportions at 144 or 192 DPI.
int ScreenDpi();
int Scaled(int pixels);

// The PageLayout of a page kind (0..12) of the loaded package, checked against the
// setup record; false when the kind has none or it is damaged.
bool PageLayoutOf(int kind, fmt::PageLayoutView* out);
// Picture number `index` (1-based) of the package's ImageTable; false when none.
bool PagePicture(int32_t index, fmt::PictureView* out);

// Creates count controls from a ControlLayout array inside parent. panelColour and
// editColour are COLORREFs, 0xFFFFFFFF = the system colour / not set. A record of an
// unknown type, or one whose window cannot be created, is skipped.
void CreateLayoutControls(HWND parent, uint32_t count, const uint8_t* records, uint32_t panelColour,
                          uint32_t editColour);

// Draws picture (or nothing) at pictureRect's top-left corner, scaled to the screen, framed in a
// sunken edge when framed is set, and/or an etched line in lineRect (vertical when
// exactly 2 pixels wide). colour 0xFFFFFFFF uses the system shadow and highlight;
// any other colour a shadow of half its brightness and a white highlight.
void PaintPicture(HDC dc, const fmt::PictureView* picture, const RECT* pictureRect, const RECT* lineRect,
                  uint32_t colour, bool framed);

// Fills a rectangle with one colour (an opaque text-out of an empty string).
void FillSolid(HDC dc, int x, int y, int width, int height, COLORREF colour);

// A 256-entry palette from an 8-bit picture's colour table (entries the table lacks
// are black); null for other pictures or when it cannot be made.
HPALETTE MakeDibPalette(HDC dc, const fmt::PictureView& picture);

// Sends WM_SETFONT (no redraw) to every child of window; nothing when either is null.
void ApplyFontToChildren(HWND window, HFONT font);

// Where the panels put their pictures inside client (the panel's client rectangle).
RECT HeaderPictureRect(const RECT& client, int width, int height, uint32_t layoutFlags);
RECT SidePictureRect(const RECT& client, int width, int height, uint32_t layoutFlags);

// The paint work of the two panels for the current page kind's layout.
void PaintHeaderPanel(HDC dc, const RECT& client);
void PaintSidePanel(HDC dc, const RECT& client);

// Dialog procedures of the header and side panels (template 132).
INT_PTR CALLBACK HeaderPanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SidePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

// Dialog templates of the engine's resources.
enum DialogTemplate {
  kTemplateChild = 112,         // compact frame, button bar, every page
  kTemplateFramed = 113,        // the frame in framed mode
  kTemplateRestartPrompt = 131,
  kTemplatePanel = 132,         // header and side panel
};
