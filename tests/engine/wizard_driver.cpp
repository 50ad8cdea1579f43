/*
 * Drives a wizard whose windows live on one thread of this process. Each query first finds the
 * engine's visible main window (class WendalClass) among that thread's windows, then looks up a
 * control by id below it or below a visible dialog it owns. Reads, check states and typing use
 * SendMessageTimeout with a 5-second limit, so a stalled wizard thread cannot hold the caller
 * forever. Presses and box answers are posted, so they return at once. Answer polls for a message
 * box or the restart prompt, and Abort ends the wizard thread's message loop.
 */
#include "wizard_driver.h"

#include "format/page_layout.h"
#include "win_test_util.h"

#include <cstdio>
#include <vector>

namespace wizdriver {

namespace {

struct Search {
  int id;
  HWND found;
};

BOOL CALLBACK FindChild(HWND window, LPARAM data) {
  Search* s = reinterpret_cast<Search*>(data);
  // Only a control whose parent is visible counts, so a control sharing its id on a hidden page is
  // passed over.
  if (GetDlgCtrlID(window) == s->id && IsWindowVisible(GetParent(window))) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

struct TopSearch {
  DWORD thread;
  const char* cls;
  HWND found;
};

BOOL CALLBACK FindTop(HWND window, LPARAM data) {
  TopSearch* s = reinterpret_cast<TopSearch*>(data);
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  if (lstrcmpiA(name, s->cls) == 0 && IsWindowVisible(window)) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

struct Box {
  bool prompt;
  HWND found;
};

BOOL CALLBACK FindBox(HWND w, LPARAM data) {
  Box* b = reinterpret_cast<Box*>(data);
  char name[64] = "";
  GetClassNameA(w, name, sizeof name);
  if (lstrcmpiA(name, "#32770") != 0 || !IsWindowVisible(w)) return TRUE;
  // A dialog may have both shapes; the prompt flag decides which shape is accepted, and the other
  // is skipped.
  const bool isPrompt = GetDlgItem(w, 1000) != nullptr && GetDlgItem(w, 1) != nullptr;
  const bool isBox = GetDlgItem(w, 0xFFFF) != nullptr || GetDlgItem(w, 0xFFFE) != nullptr;
  if ((b->prompt && isPrompt) || (!b->prompt && isBox)) {
    b->found = w;
    return FALSE;
  }
  return TRUE;
}

std::string WindowText(HWND window) {
  char text[4096] = "";
  // Same process: the text is asked from the window's thread.
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 5000, nullptr);
  return text;
}

}  // namespace

HWND Driver::MainWindow() {
  TopSearch s{thread_, "WendalClass", nullptr};
  EnumThreadWindows(thread_, FindTop, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND Driver::Find(int id) {
  HWND main = MainWindow();
  if (!main) return nullptr;
  Search s{id, nullptr};
  // The frame is a child of the main window (compact) or owned by it (framed).
  EnumChildWindows(main, FindChild, reinterpret_cast<LPARAM>(&s));
  if (!s.found) {
    TopSearch frame{thread_, "#32770", nullptr};
    EnumThreadWindows(thread_, FindTop, reinterpret_cast<LPARAM>(&frame));
    // Only the first visible dialog of the thread is tried; when a message box comes first and is
    // not owned by main, the control is not found.
    if (frame.found && GetWindow(frame.found, GW_OWNER) == main)
      EnumChildWindows(frame.found, FindChild, reinterpret_cast<LPARAM>(&s));
  }
  return s.found;
}

bool Driver::WaitForTitle(const std::string& title, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  // The unsigned subtraction keeps the elapsed time right even when the tick count wraps around.
  while (GetTickCount() - start < timeoutMs) {
    HWND t = Find(fmt::layout::kIdHeaderTitle);
    if (t && WindowText(t) == title) {
      Sleep(150);  // let the page finish its set-up
      return true;
    }
    Sleep(30);
  }
  return false;
}

std::string Driver::Text(int id) {
  HWND w = Find(id);
  return w ? WindowText(w) : std::string();
}

int Driver::Enabled(int id) {
  HWND w = Find(id);
  // -1 means no such control, so a caller can tell a missing control from a disabled one.
  return w ? (IsWindowEnabled(w) ? 1 : 0) : -1;
}

int Driver::Visible(int id) {
  HWND w = Find(id);
  // The control's own WS_VISIBLE bit is read rather than IsWindowVisible, so a control marked
  // visible still counts as 1 while its page is hidden.
  return w ? ((GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE) ? 1 : 0) : -1;
}

int Driver::Checked(int id) {
  HWND w = Find(id);
  if (!w) return -1;
  DWORD_PTR state = 0;
  // On a timeout state stays 0 and reads as unchecked; otherwise the BST_ value (0, 1 or 2) is
  // returned.
  SendMessageTimeoutA(w, BM_GETCHECK, 0, 0, SMTO_BLOCK, 5000, &state);
  return int(state);
}

bool Driver::Press(int id) {
  HWND w = Find(id);
  if (!w || !IsWindowEnabled(w) || !(GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE)) return false;
  // Posted, so that a message box the click opens does not block this thread.
  return PostMessageA(w, BM_CLICK, 0, 0) != 0;
}

bool Driver::Type(int id, const std::string& text) {
  HWND w = Find(id);
  if (!w) return false;
  DWORD_PTR r = 0;
  return SendMessageTimeoutA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_BLOCK, 5000, &r) != 0;
}

bool Driver::Answer(int answer, std::string* text, DWORD timeoutMs, bool prompt) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    // Message boxes (their text is control 0xFFFF) and the restart prompt (control
    // 1000 and buttons 1 and 2) are top-level dialogs of the wizard's thread.
    Box box{prompt, nullptr};
    EnumThreadWindows(thread_, FindBox, reinterpret_cast<LPARAM>(&box));
    if (box.found) {
      Sleep(100);
      if (text) {
        HWND label = GetDlgItem(box.found, prompt ? 1000 : 0xFFFF);
        // A box without the expected text control falls back to control 0xFFFE.
        if (!label) label = GetDlgItem(box.found, 0xFFFE);
        *text = label ? WindowText(label) : std::string();
      }
      PostMessageA(box.found, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
      // Wait until it has gone.
      for (int i = 0; i < 200 && IsWindow(box.found) && IsWindowVisible(box.found); ++i) Sleep(20);
      return true;
    }
    Sleep(30);
  }
  return false;
}

bool Driver::Screenshot(const std::string& path) {
  HWND main = MainWindow();
  if (!main) return false;
  RECT r;
  GetWindowRect(main, &r);
  return wintest::SaveScreenArea(r, path);
}

// Only the thread's message loop is asked to end; its windows are not closed here.
void Driver::Abort() { PostThreadMessageA(thread_, WM_QUIT, 0, 0); }

}  // namespace wizdriver
