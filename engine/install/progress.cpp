/*
 * Shows copy progress on the page saved by InitProgress. SetProgress stores the clamped percentage
 * in the copy state and shows it as text and as the bar position. ShowCurrentFile shows a
 * shortened path. Without a page both return early, but SetProgress still stores the value.
 */
#include "install/progress.h"

#include <windows.h>

#include "base/engine_state.h"
#include "base/memory.h"
#include "install/file_helpers.h"

void InitProgress(void* page) {
  gEngine.copy.progressPage = page;
  // The bar's range is set to 0..100 so that SetProgress can send percentages to it unchanged.
  if (HWND bar = page ? GetDlgItem(static_cast<HWND>(page), 1009) : nullptr) SendMessageA(bar, 0x401 /* PBM_SETRANGE */, 0, MAKELPARAM(0, 100));
}

void SetProgress(int percent) {
  if (percent > 100) percent = 100;
  CopyPhase& cp = gEngine.copy;
  cp.progress = percent;
  HWND page = static_cast<HWND>(cp.progressPage);
  if (!page) return;
  char text[16];
  wsprintfA(text, "%d%%", percent);
  SetDlgItemTextA(page, 1010, text);
  if (HWND bar = GetDlgItem(page, 1009)) SendMessageA(bar, 0x402 /* PBM_SETPOS */, WPARAM(percent), 0);
}

void ShowCurrentFile(const char* path) {
  HWND page = static_cast<HWND>(gEngine.copy.progressPage);
  if (!page) return;
  char text[kPathSize];
  CopyText(text, path, sizeof text);
  CompactPath(text, 30);
  SetDlgItemTextA(page, 1008, text);
}
