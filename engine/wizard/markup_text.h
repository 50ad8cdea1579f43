// Marked-up texts in the wizard's controls: formatting of rich edit controls, the
// table of link targets, the notifications of rich labels.
#pragma once

#include <windows.h>

#include <cstdint>

// Sets control's text from a marked-up string; rich edit controls are formatted and
// their links registered. baseColour is the colour of the whole text (-1: none).
void SetMarkupText(HWND control, const char* text, uint32_t baseColour);

// The common fallback of every wizard dialog: clears selections of rich labels and
// opens links. Always returns 0.
LRESULT HandleRichNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The subclass procedure of rich edit controls; the previous procedure is in the
// control's user data.
LRESULT CALLBACK RichLabelProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam);

// The link table: targets per control (at most 50 controls), by the character
// position of the link's first character.
struct LinkTarget {
  uint32_t position;
  char* target;  // owned by the table
};
void RegisterLinks(HWND control, const LinkTarget* targets, uint32_t count);
const char* FindLink(HWND control, uint32_t position);
void ClearLinks();

// The extension a link target opens with: its last four characters when the fourth
// from the end is '.', else ".htm".
const char* LinkExtension(const char* target);
