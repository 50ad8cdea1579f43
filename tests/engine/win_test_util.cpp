#include "win_test_util.h"

#include <cstdio>
#include <functional>

namespace wintest {

std::string TempFolder() {
  static int counter = 0;
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  // Process ids repeat from one Wine start to the next, so a folder of an earlier run
  // may carry this name: take the next number until the folder is a new one.
  for (;;) {
    std::string dir = std::string(base) + "ferry-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(++counter) + "\\";
    if (CreateDirectoryA(dir.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS) return dir;
  }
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

struct TopLevelSearch {
  DWORD pid;
  const std::function<bool(HWND)>* visit;
  HWND found;
};

BOOL CALLBACK VisitTopLevel(HWND window, LPARAM param) {
  TopLevelSearch* s = reinterpret_cast<TopLevelSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != s->pid || !(*s->visit)(window)) return TRUE;
  s->found = window;
  return FALSE;
}

// Calls visit for every top-level window of process pid until it returns true; that
// window is the result.
HWND FindTopLevel(DWORD pid, const std::function<bool(HWND)>& visit) {
  TopLevelSearch search{pid, &visit, nullptr};
  EnumWindows(VisitTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool HasClass(HWND window, const char* name) {
  char cls[64];
  return GetClassNameA(window, cls, sizeof cls) && lstrcmpiA(cls, name) == 0;
}

// A message box is a dialog with its text in a static control of id 0xFFFF (the
// wizard's frame is a dialog too, but has none).
bool IsMessageBox(HWND window) { return HasClass(window, "#32770") && GetDlgItem(window, 0xFFFF); }

HWND MessageBoxOf(DWORD pid) {
  return FindTopLevel(pid, [](HWND w) { return IsWindowVisible(w) && IsMessageBox(w); });
}

struct ControlWanted {
  int id;
  bool button;  // an enabled button only
  HWND found;
};

BOOL CALLBACK VisitChild(HWND child, LPARAM param) {
  ControlWanted* want = reinterpret_cast<ControlWanted*>(param);
  if (GetDlgCtrlID(child) != want->id || !IsWindowVisible(child)) return TRUE;
  if (want->button && (!IsWindowEnabled(child) || !HasClass(child, "Button"))) return TRUE;
  want->found = child;
  return FALSE;
}

// A visible control with the given id (with button set: an enabled button) below a
// visible top-level window of the process that is not a message box.
HWND ControlOf(DWORD pid, int id, bool button) {
  ControlWanted want{id, button, nullptr};
  FindTopLevel(pid, [&](HWND w) {
    if (!IsWindowVisible(w) || IsMessageBox(w)) return false;
    EnumChildWindows(w, VisitChild, reinterpret_cast<LPARAM>(&want));
    return want.found != nullptr;
  });
  return want.found;
}

HWND ButtonOf(DWORD pid, int id) { return ControlOf(pid, id, true); }

// The button to press in a message box: the wanted one when the box has it, else
// Yes, OK or Cancel, whichever it has.
int AnswerFor(HWND box, int wanted) {
  for (int id : {wanted, IDYES, IDOK, IDCANCEL})
    if (GetDlgItem(box, id)) return id;
  return wanted;
}

std::string WindowText(HWND window) {
  char text[4096] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// The text of a control of another process: asked with WM_GETTEXT, because rich edit
// controls keep their text to themselves (GetWindowText across processes only sees
// the stored caption).
std::string ControlText(HWND control) {
  char text[1024] = "";
  if (control)
    SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000, nullptr);
  return text;
}

// Starts program and, every 100 ms until it ends, answers a message box it shows
// (recording it) or else calls turn with the process id and the time waited. Returns
// the exit code, 0x7FFFFFFE when it did not start, 0x7FFFFFFF when it was killed after
// timeoutMs.
// sawMain, when given, is set when a box comes up while the program's main window
// exists (a box holds the program still, so its window is surely seen).
DWORD Drive(const std::string& program, const std::string& arguments, std::vector<SeenBox>* boxes, int answer,
            DWORD timeoutMs, const std::function<void(DWORD pid, DWORD waited)>& turn, bool* sawMain = nullptr) {
  std::string commandLine = "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments);
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0x7FFFFFFE;
  for (DWORD waited = 100;; waited += 100) {
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    if (HWND box = MessageBoxOf(pi.dwProcessId)) {
      if (sawMain && FindTopLevel(pi.dwProcessId, [](HWND w) { return HasClass(w, "WendalClass"); })) *sawMain = true;
      if (boxes) boxes->push_back({WindowText(box), WindowText(GetDlgItem(box, 0xFFFF))});
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(AnswerFor(box, answer), BN_CLICKED), 0);
      Sleep(200);
    } else {
      turn(pi.dwProcessId, waited);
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

}  // namespace

HWND MainWindowOf(DWORD pid) { return FindTopLevel(pid, [](HWND w) { return HasClass(w, "WendalClass"); }); }

DWORD RunProgram(const std::string& program, const std::string& arguments, std::vector<SeenBox>* boxes, int answer,
                 DWORD timeoutMs, bool cancelWizard, bool* sawWizard) {
  if (sawWizard) *sawWizard = false;
  bool cancelled = false;
  DWORD mainSeenAt = 0;
  return Drive(program, arguments, boxes, answer, timeoutMs, [&](DWORD pid, DWORD waited) {
    HWND main = MainWindowOf(pid);
    if (sawWizard && main) *sawWizard = true;
    if (!cancelWizard || cancelled) return;
    if (HWND cancel = ButtonOf(pid, IDCANCEL)) {
      // A prompt of its own (the restart question: buttons 1 and 2 and its text 1000
      // directly in one dialog) is recorded like a message box before it is declined.
      HWND root = GetAncestor(cancel, GA_ROOT);
      if (boxes && root != main && GetDlgItem(root, IDOK) && GetDlgItem(root, IDCANCEL) && GetDlgItem(root, 1000))
        boxes->push_back({WindowText(root), ControlText(GetDlgItem(root, 1000))});
      PostMessageA(cancel, BM_CLICK, 0, 0);
      cancelled = true;
      return;
    }
    // A wizard without buttons (a package without a skin) is closed through its main
    // window, which acts as Cancel, once it has had a second to come up.
    if (main && !mainSeenAt) mainSeenAt = waited;
    if (main && waited - mainSeenAt >= 1000) {
      PostMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
      cancelled = true;
    }
  }, sawWizard);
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

namespace {

// Every visible control below main, one a line: its parent window, id, class, its
// rectangle and its parent's client rectangle, both in pixels from main's top left.
// Dialogs (the panels and pages) are listed too, as parents of their controls.
struct ControlWalk {
  HWND main;
  std::string text;
};

BOOL CALLBACK ListControl(HWND w, LPARAM data) {
  ControlWalk& k = *reinterpret_cast<ControlWalk*>(data);
  if (!IsWindowVisible(w)) return TRUE;
  RECT origin, r, client;
  GetWindowRect(k.main, &origin);
  GetWindowRect(w, &r);
  HWND parent = GetParent(w);
  GetClientRect(parent, &client);
  MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&client), 2);
  char cls[64] = "";
  GetClassNameA(w, cls, sizeof cls);
  char line[256];
  wsprintfA(line, "%08lx %d %s %d %d %d %d %d %d %d %d\n", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(parent)),
            GetDlgCtrlID(w), cls, int(r.left - origin.left), int(r.top - origin.top), int(r.right - origin.left),
            int(r.bottom - origin.top), int(client.left - origin.left), int(client.top - origin.top),
            int(client.right - origin.left), int(client.bottom - origin.top));
  k.text += line;
  return TRUE;
}

void SaveControlList(HWND main, const std::string& path) {
  ControlWalk walk{main, ""};
  EnumChildWindows(main, ListControl, reinterpret_cast<LPARAM>(&walk));
  WriteBytes(path, std::vector<unsigned char>(walk.text.begin(), walk.text.end()));
}

}  // namespace

DWORD WalkWizard(const std::string& program, const std::string& arguments, const std::string& prefix,
                 std::vector<SeenBox>* boxes, DWORD timeoutMs, int group) {
  DWORD lastPress = 0;
  int shot = 0;
  // The page seen at the last turn, the page saved settled last, the page that has
  // the latest picture number.
  std::string seen, saved, numbered;
  return Drive(program, arguments, boxes, IDYES, timeoutMs, [&](DWORD pid, DWORD waited) {
    HWND main = MainWindowOf(pid);
    if (!main) return;
    // A page is known by its header title, or by its first text when it has no header.
    std::string page = ControlText(ControlOf(pid, 1046, false));
    if (page.empty()) page = ControlText(ControlOf(pid, 1000, false));
    const bool settled = !page.empty() && page == seen;  // unchanged for a turn at least
    seen = page;
    if (!page.empty() && page != saved) {
      // The main window: the wizard in compact mode, the whole background in framed
      // mode. A new page is saved at once, so that a page which passes quickly (the
      // installation) has its picture too, and saved again over it once it has settled.
      if (page != numbered) {
        ++shot;
        numbered = page;
      }
      RECT area;
      GetWindowRect(main, &area);
      char name[16];
      wsprintfA(name, "%02d.bmp", shot);
      SaveScreenArea(area, prefix + name);
      wsprintfA(name, "%02d.txt", shot);
      SaveControlList(main, prefix + name);
      if (settled) saved = page;
    }
    if (waited - lastPress < 2500 || page != saved) return;  // let the page settle
    // The install group asked for, on the group page (its buttons are 1021 onwards).
    if (HWND choice = group >= 0 ? ButtonOf(pid, 1021 + group) : nullptr) {
      if (SendMessageA(choice, BM_GETCHECK, 0, 0) != BST_CHECKED) {
        PostMessageA(choice, BM_CLICK, 0, 0);
        lastPress = waited - 2000;
        return;
      }
    }
    HWND button = ButtonOf(pid, IDOK);
    if (!button) {
      // A licence to accept first.
      HWND accept = ButtonOf(pid, 1002);
      if (accept && SendMessageA(accept, BM_GETCHECK, 0, 0) != BST_CHECKED) {
        PostMessageA(accept, BM_CLICK, 0, 0);
        lastPress = waited - 2000;
        return;
      }
      // The last page closes the wizard with its default button, Cancel.
      HWND cancel = ButtonOf(pid, IDCANCEL);
      if (cancel && (GetWindowLongA(cancel, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON) button = cancel;
    }
    if (!button) return;
    PostMessageA(button, BM_CLICK, 0, 0);
    lastPress = waited;
  });
}

}  // namespace wintest
