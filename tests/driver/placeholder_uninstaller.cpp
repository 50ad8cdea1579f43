// A stand-in uninstaller for tests until Ferry's own uninstaller exists: it carries
// the dialog resource that identifies the uninstaller, and records each call (its
// own path and its switches) as a line of C:\ferry-placeholder-uninstall.log.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  char self[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  HANDLE log = CreateFileA("C:\\ferry-placeholder-uninstall.log", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
  if (log != INVALID_HANDLE_VALUE) {
    DWORD written;
    WriteFile(log, self, lstrlenA(self), &written, nullptr);
    WriteFile(log, " | ", 3, &written, nullptr);
    WriteFile(log, commandLine, lstrlenA(commandLine), &written, nullptr);
    WriteFile(log, "\r\n", 2, &written, nullptr);
    CloseHandle(log);
  }
  return 0;
}
