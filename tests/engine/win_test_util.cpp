#include "win_test_util.h"

#include <cstdio>

namespace wintest {

std::string TempFolder() {
  static int counter = 0;
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  std::string dir = std::string(base) + "ferry-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(++counter) + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::vector<unsigned char> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

namespace {

struct Search {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindDialogOf(HWND window, LPARAM param) {
  Search* s = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char cls[64];
  // A message box is a dialog with its text in a static control of id 0xFFFF (the
  // wizard's frame is a dialog too, but has none).
  if (pid == s->processId && IsWindowVisible(window) && GetClassNameA(window, cls, sizeof cls) &&
      lstrcmpA(cls, "#32770") == 0 && GetDlgItem(window, 0xFFFF)) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

// The wizard's Cancel button: a visible, enabled button with id 2 below a top-level
// window of the process that is not a message box.
struct CancelSearch {
  DWORD processId;
  HWND button;
};

BOOL CALLBACK FindCancelChild(HWND child, LPARAM param) {
  CancelSearch* s = reinterpret_cast<CancelSearch*>(param);
  char cls[16];
  if (GetDlgCtrlID(child) == IDCANCEL && IsWindowVisible(child) && IsWindowEnabled(child) &&
      GetClassNameA(child, cls, sizeof cls) && lstrcmpiA(cls, "Button") == 0) {
    s->button = child;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindCancelIn(HWND window, LPARAM param) {
  CancelSearch* s = reinterpret_cast<CancelSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != s->processId || !IsWindowVisible(window) || GetDlgItem(window, 0xFFFF)) return TRUE;
  EnumChildWindows(window, FindCancelChild, param);
  return s->button ? FALSE : TRUE;
}

// The engine's main window of the process, when it is up.
struct MainSearch {
  DWORD processId;
  HWND window;
};

BOOL CALLBACK FindMainWindow(HWND window, LPARAM param) {
  MainSearch* s = reinterpret_cast<MainSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char cls[32];
  if (pid == s->processId && GetClassNameA(window, cls, sizeof cls) && lstrcmpA(cls, "WendalClass") == 0) {
    s->window = window;
    return FALSE;
  }
  return TRUE;
}

// A visible, enabled button with the given id below a top-level window of the
// process that is not a message box.
struct ButtonSearch {
  DWORD processId;
  int id;
  HWND button;
};

BOOL CALLBACK FindButtonChild(HWND child, LPARAM param) {
  ButtonSearch* s = reinterpret_cast<ButtonSearch*>(param);
  char cls[16];
  if (GetDlgCtrlID(child) == s->id && IsWindowVisible(child) && IsWindowEnabled(child) &&
      GetClassNameA(child, cls, sizeof cls) && lstrcmpiA(cls, "Button") == 0) {
    s->button = child;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindButtonIn(HWND window, LPARAM param) {
  ButtonSearch* s = reinterpret_cast<ButtonSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != s->processId || !IsWindowVisible(window) || GetDlgItem(window, 0xFFFF)) return TRUE;
  EnumChildWindows(window, FindButtonChild, param);
  return s->button ? FALSE : TRUE;
}

// The button to press in a message box: the wanted one when the box has it, else
// Yes, OK or Cancel, whichever it has.
int ButtonOf(HWND box, int wanted) {
  for (int id : {wanted, IDYES, IDOK, IDCANCEL})
    if (GetDlgItem(box, id)) return id;
  return wanted;
}

std::string WindowText(HWND window) {
  char text[4096] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

}  // namespace

DWORD RunProgram(const std::string& program, const std::string& arguments, std::vector<SeenBox>* boxes, int answer,
                 DWORD timeoutMs, bool cancelWizard, bool* sawWizard) {
  if (sawWizard) *sawWizard = false;
  std::string commandLine = "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments);
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0x7FFFFFFE;
  DWORD waited = 0;
  bool cancelled = false;
  DWORD mainSeenAt = 0;
  for (;;) {
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    waited += 100;
    if (sawWizard && !*sawWizard) {
      MainSearch m{pi.dwProcessId, nullptr};
      EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&m));
      *sawWizard = m.window != nullptr;
    }
    Search s{pi.dwProcessId, nullptr};
    EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&s));
    if (s.found) {
      SeenBox box;
      box.title = WindowText(s.found);
      // The text of a message box is its static control with id 0xFFFF.
      box.text = WindowText(GetDlgItem(s.found, 0xFFFF));
      if (boxes) boxes->push_back(box);
      PostMessageA(s.found, WM_COMMAND, MAKEWPARAM(ButtonOf(s.found, answer), BN_CLICKED), 0);
      Sleep(200);
    } else if (cancelWizard && !cancelled) {
      CancelSearch c{pi.dwProcessId, nullptr};
      EnumWindows(FindCancelIn, reinterpret_cast<LPARAM>(&c));
      if (c.button) {
        PostMessageA(c.button, BM_CLICK, 0, 0);
        cancelled = true;
      } else {
        // A wizard without buttons (a package without a skin) is closed through its
        // main window, which acts as Cancel, once it has had a second to come up.
        MainSearch m{pi.dwProcessId, nullptr};
        EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&m));
        if (m.window && !mainSeenAt) mainSeenAt = waited;
        if (m.window && waited - mainSeenAt >= 1000) {
          PostMessageA(m.window, WM_SYSCOMMAND, SC_CLOSE, 0);
          cancelled = true;
        }
      }
    }
    if (waited >= timeoutMs) {
      TerminateProcess(pi.hProcess, 0x7FFFFFFF);
      WaitForSingleObject(pi.hProcess, 5000);
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

bool SaveScreenArea(const RECT& r, const std::string& path) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = (DWORD(w) * 3 + 3) & ~3u;
  const DWORD size = stride * DWORD(h);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + size;
  bool ok = false;
  if (bits) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      ok = std::fwrite(&file, sizeof file, 1, f) == 1 && std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
           std::fwrite(bits, size, 1, f) == 1;
      std::fclose(f);
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

DWORD WalkWizard(const std::string& program, const std::string& arguments, const std::string& prefix,
                 std::vector<SeenBox>* boxes, DWORD timeoutMs) {
  std::string commandLine = "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments);
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0x7FFFFFFE;
  DWORD waited = 0, lastPress = 0;
  int shot = 0;
  for (;;) {
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    waited += 100;
    Search s{pi.dwProcessId, nullptr};
    EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&s));
    if (s.found) {
      if (boxes) boxes->push_back({WindowText(s.found), WindowText(GetDlgItem(s.found, 0xFFFF))});
      PostMessageA(s.found, WM_COMMAND, MAKEWPARAM(ButtonOf(s.found, IDYES), BN_CLICKED), 0);
      Sleep(200);
    } else if (waited - lastPress >= 2500) {
      // A page is up and has settled: save it, then go on with Next.
      ButtonSearch b{pi.dwProcessId, IDOK, nullptr};
      EnumWindows(FindButtonIn, reinterpret_cast<LPARAM>(&b));
      if (!b.button) {
        // The last page closes the wizard with its default button, Cancel.
        ButtonSearch c{pi.dwProcessId, IDCANCEL, nullptr};
        EnumWindows(FindButtonIn, reinterpret_cast<LPARAM>(&c));
        if (c.button && (GetWindowLongA(c.button, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON) b.button = c.button;
      }
      MainSearch m{pi.dwProcessId, nullptr};
      EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&m));
      if (b.button && m.window) {
        // The main window: the wizard in compact mode, the whole background in framed mode.
        RECT area;
        GetWindowRect(m.window, &area);
        char name[16];
        wsprintfA(name, "%02d.bmp", ++shot);
        SaveScreenArea(area, prefix + name);
        PostMessageA(b.button, BM_CLICK, 0, 0);
        lastPress = waited;
      }
    }
    if (waited >= timeoutMs) {
      TerminateProcess(pi.hProcess, 0x7FFFFFFF);
      WaitForSingleObject(pi.hProcess, 5000);
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace wintest
