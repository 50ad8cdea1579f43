/*
 * Starts another program from a command line made of its quoted full path and its arguments. The
 * current folder is switched to the program's folder only around CreateProcessA and then restored.
 * With wait, the child's exit code is polled while this process keeps handling its messages and
 * its button bar stays disabled. The outcome is logged either way.
 */
#include "system/run_program.h"

#include <windows.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/platform.h"
#include "base/run_log.h"
#include "base/system_library.h"

bool RunProgram(const char* program, const char* arguments, bool wait) {
  // A quoted full path is started as it is; a bare or relative name would be looked
  // up in the setup program's folder and the current folder first.
  if (!IsFullPath(program)) return false;
  // Two quotes, one space and the terminating NUL: "C:\a.exe" with "-x" needs 8 + 2 + 4 = 14
  // bytes.
  size_t length = std::strlen(program) + (arguments ? std::strlen(arguments) : 0) + 4;
  char* commandLine = nullptr;
  if (!Allocate(length, &commandLine)) return false;
  commandLine[0] = '"';
  std::strcpy(commandLine + 1, program);
  std::strcat(commandLine, "\"");
  if (arguments && *arguments) {
    std::strcat(commandLine, " ");
    std::strcat(commandLine, arguments);
  }
  char previous[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, previous);
  if (const char* slash = std::strrchr(program, '\\')) {
    char folder[MAX_PATH];
    size_t n = size_t(slash - program);
    if (n >= MAX_PATH) n = MAX_PATH - 1;
    std::memcpy(folder, program, n);
    folder[n] = 0;
    // A program in a drive root gives "C:", which means the drive's current folder; the added
    // backslash makes it "C:\" so the root is used.
    if (n == 2 && folder[1] == ':') std::strcat(folder, "\\");
    SetCurrentDirectoryA(folder);
  }
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  BOOL started = CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                                &si, &pi);
  SetCurrentDirectoryA(previous);
  if (!started) {
    if (RunLogOn()) {
      char text[256];
      LogLine("Program %s: cannot be started: %s", commandLine, SystemErrorText(GetLastError(), text, sizeof text));
    }
    Release(commandLine);
    return false;
  }
  if (wait) {
    HWND buttons = static_cast<HWND>(gEngine.run.buttonBar);
    if (buttons) EnableWindow(buttons, FALSE);
    DWORD code;
    // The exit code is polled every 200 ms with pending messages pumped in between, so the windows
    // keep repainting while the buttons stay off.
    while (GetExitCodeProcess(pi.hProcess, &code) && code == STILL_ACTIVE) {
      PumpPendingMessages();
      Sleep(200);
    }
    if (buttons) EnableWindow(buttons, TRUE);
    LogLine("Program %s: ended with exit code %ld", commandLine, long(code));
  } else {
    LogLine("Program %s: started", commandLine);
  }
  Release(commandLine);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}
