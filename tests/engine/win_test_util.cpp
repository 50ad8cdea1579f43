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
  if (pid == s->processId && IsWindowVisible(window) && GetClassNameA(window, cls, sizeof cls) &&
      lstrcmpA(cls, "#32770") == 0) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

std::string WindowText(HWND window) {
  char text[4096] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

}  // namespace

DWORD RunProgram(const std::string& program, const std::string& arguments, std::vector<SeenBox>* boxes, int answer,
                 DWORD timeoutMs) {
  std::string commandLine = "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments);
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0x7FFFFFFE;
  DWORD waited = 0;
  for (;;) {
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    waited += 100;
    Search s{pi.dwProcessId, nullptr};
    EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&s));
    if (s.found) {
      SeenBox box;
      box.title = WindowText(s.found);
      // The text of a message box is its static control with id 0xFFFF.
      box.text = WindowText(GetDlgItem(s.found, 0xFFFF));
      if (boxes) boxes->push_back(box);
      PostMessageA(s.found, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
      Sleep(200);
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
