/*
 * Creates the main window and the frame dialog inside it, and takes them down when the wizard
 * ends. CreateMainWindow takes style, size and place from setup-record flags, then creates the
 * frame with FrameDialogProc, which builds the panels and button bar itself. RunWithWizard fixes
 * the order of the start, and CloseWizard hides, may ask about a restart, destroys and drains;
 * gEngine.run holds the shared handles and restart state.
 */
#include "wizard/main_window.h"

#include <windows.h>

#include "base/engine_state.h"
#include "base/platform.h"
#include "format/bytes.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "format/setup_record.h"
#include "package/messages.h"
#include "system/event_actions.h"
#include "system/relaunch.h"
#include "wizard/page_engine.h"
#include "wizard/page_sequence.h"
#include "wizard/pages.h"
#include "wizard/skin.h"

namespace S = fmt::setup;

namespace {

// Returns 0 when the record is absent or ends before the field's four bytes, so an absent field
// reads as every flag clear and a size of 0.
uint32_t RecordU32(uint32_t offset) {
  const uint8_t* r = gEngine.package.setupRecord;
  if (!r || gEngine.package.setupRecordLength < offset + 4) return 0;
  return fmt::LoadU32(r + offset);
}

HINSTANCE Instance() {
  HINSTANCE instance = static_cast<HINSTANCE>(gEngine.run.instance);
  return instance ? instance : GetModuleHandleA(nullptr);
}

}  // namespace

// Does nothing when no theme entry point was found; otherwise calls it as a one-argument WINAPI
// function.
void RestrictThemingToFrame() {
  using SetProperties = void(WINAPI*)(DWORD);
  if (void* entry = gEngine.run.setThemeAppProperties) reinterpret_cast<SetProperties>(entry)(1);
}

int CreateMainWindow() {
  RunState& run = gEngine.run;
  const uint32_t flags = RecordU32(S::kFlags);
  const bool framed = (flags & S::kFramedMode) != 0;
  DWORD style;
  int x = 0, y = 0, width, height;
  if (framed) {
    style = (flags & S::kOverlappedWindow) ? 0x02CF0000 : 0x82000000;
    if (flags & S::kStartMaximised) style |= 0x01000000;
    width = run.screenWidth;
    height = run.screenHeight;
  } else {
    style = 0x00CA0000;
    const uint32_t w = RecordU32(S::kWindowWidth), h = RecordU32(S::kWindowHeight);
    // Sizes are capped at 32767 before the int conversion, so a record value such as 0xFFFFFFFF
    // cannot turn negative; AdjustWindowRectEx then grows this client rectangle to the outer size
    // for the style.
    RECT outer{0, 0, Scaled(w > 32767 ? 32767 : int(w)), Scaled(h > 32767 ? 32767 : int(h))};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    width = outer.right - outer.left;
    height = outer.bottom - outer.top;
    x = (run.screenWidth - width) / 2;
    y = (run.screenHeight - height) / 2;
    // A window larger than the screen is pinned to the top-left: screen 800 wide and window 1000
    // wide give x = -100, clamped to 0.
    if (x < 0) x = 0;
    if (y < 0) y = 0;
  }
  const char* title = LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kProductTitle);
  HWND main = CreateWindowExA(0, FERRY_MAIN_WINDOW_CLASS, title, style, x, y, width, height, nullptr, nullptr,
                              Instance(), nullptr);
  if (!main) return 0;
  run.mainWindow = main;
  // FrameDialogProc centres the framed-mode frame on these.
  run.screenCentreX = run.screenWidth / 2;
  run.screenCentreY = run.screenHeight / 2;
  HWND frame = CreateDialogParamA(Instance(), MAKEINTRESOURCEA(framed ? kTemplateFramed : kTemplateChild), main,
                                  FrameDialogProc, 0);
  if (!frame) {
    run.frameDialog = nullptr;
    DestroyWindow(main);
    run.mainWindow = nullptr;
    // The window posted its quit message as it went; nothing else waits for it.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    return 0;
  }
  ShowWindow(main, SW_SHOWNORMAL);
  UpdateWindow(main);
  return 1;
}

bool RunWithWizard() {
  LoadWindowLibraries();
  // Theming is restricted before any window exists, unless the button-bar flags ask to keep visual
  // styles.
  if (!(RecordU32(S::kButtonBarFlags) & S::kButtonBarKeepVisualStyles)) RestrictThemingToFrame();
  if (!CreateMainWindow()) return false;
  RunWizard();
  return true;
}

bool AskToRestart() {
  LoadWindowLibraries();
  INT_PTR answer = DialogBoxParamA(Instance(), MAKEINTRESOURCEA(kTemplateRestartPrompt),
                                   static_cast<HWND>(gEngine.run.frameDialog), RestartPromptProc, 0);
  // Only an end code of 1 counts as yes; 0, a failed dialog (-1) or any other code mean no.
  return answer == 1;
}

void CloseWizard() {
  RunState& run = gEngine.run;
  const bool fixedPage = gEngine.package.fixedPagePackage;
  if (run.mainWindow) ShowWindow(static_cast<HWND>(run.mainWindow), SW_HIDE);
  if (run.restartState != 0 && run.installStatus == 0) {
    // Event actions left for after the restart run from a copy of this program that
    // the system starts once after it.
    if (!fixedPage && !run.cancelled && HasDeferredActions()) ScheduleRelaunchAfterRestart();
    // /NORESTART: the restart is left to the caller, who learns of it from the exit code.
    const bool mayAsk = !run.noRestart && (!run.silent || (RecordU32(S::kFlags) & S::kAskRestartWhenSilent));
    // The question is asked only when its message text is not empty; a fixed-page package never
    // reaches restartState 16, even when the user agrees.
    if (mayAsk && *LookupMessage(fmt::kPageFinish, fmt::messages::kRestartQuestion) && AskToRestart() && !fixedPage) run.restartState = 16;
  }
  if (run.mainWindow) {
    DestroyWindow(static_cast<HWND>(run.mainWindow));
    // Any state other than 16 dispatches messages until WM_QUIT or an error ends GetMessageA.
    if (run.restartState != 16) {
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    } else {
      // The process ends and restarts Windows; the window's quit message is dropped.
      MSG msg;
      while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
      }
    }
    run.mainWindow = nullptr;
    run.frameDialog = nullptr;
  }
}
