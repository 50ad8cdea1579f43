// The background window of framed mode: a solid colour or a quadratic gradient, the
// screen picture, and the caption with its shadow. The same window procedure answers
// the single-instance probe.
#pragma once

#include <windows.h>

#include <cstdint>

// The window procedure of the main window class.
LRESULT CALLBACK BackgroundWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The three layers, in the order they are drawn. client is the window's client
// rectangle, paint the part to draw. dib is a packed DIB (header, colours, bits).
void FillBackground(HDC dc, const uint8_t* setupRecord, const RECT& client, const RECT& paint);
void DrawBackgroundPicture(HDC dc, const uint8_t* dib, uint32_t dibSize, const RECT& client, uint32_t setupFlags);
void DrawCaption(HDC dc, const char* text, const uint8_t* captionStyle, uint32_t styleSize);

// Paints the whole background for one WM_PAINT (through an off-screen bitmap).
void PaintBackground(HWND window);
