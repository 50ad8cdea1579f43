// A library that only tells that it was loaded, for the library-planting tests.
// Copied beside an installer under the names of system libraries, it appends one line
// "LIBRARY | PROGRAM" (the file names it was loaded as and by) to the file named by
// the environment variable FERRY_LOAD_LOG. It exports nothing, so a program that
// imports from a library of its name fails to start, which the tests see as well.
// Built without the C runtime: its only import is kernel32, so it can stand in for
// any other library without pulling that library in again.
#include <windows.h>

namespace {

const char* NamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

}  // namespace

extern "C" BOOL WINAPI MarkerEntry(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char log[MAX_PATH], module[MAX_PATH], host[MAX_PATH], line[2 * MAX_PATH + 8];
  DWORD n = GetEnvironmentVariableA("FERRY_LOAD_LOG", log, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  if (!GetModuleFileNameA(self, module, MAX_PATH)) module[0] = 0;
  if (!GetModuleFileNameA(nullptr, host, MAX_PATH)) host[0] = 0;
  module[MAX_PATH - 1] = host[MAX_PATH - 1] = 0;
  lstrcpyA(line, NamePart(module));
  lstrcatA(line, " | ");
  lstrcatA(line, NamePart(host));
  lstrcatA(line, "\r\n");
  // Several processes may load a marker at once: the log is opened exclusively, with retries.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 100 && file == INVALID_HANDLE_VALUE; ++i) {
    file = CreateFileA(log, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) Sleep(20);
  }
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  DWORD written;
  WriteFile(file, line, DWORD(lstrlenA(line)), &written, nullptr);
  CloseHandle(file);
  return TRUE;
}
