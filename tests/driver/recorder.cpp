// A program for event-action tests: "ferry-recorder LOG WORDS..." appends one line to
// the file LOG: its own file name, the rest of its command line and its current
// folder, separated by " | ". The tests read the lines to see which actions ran, in
// which order and with which arguments.
// Copies that stand in for system programs (a planted regsvr32.exe, say) cannot
// choose their arguments: when the environment variable FERRY_RECORDER_LOG names a
// file, the line goes there and every word counts as an argument.
#include <windows.h>

#include <cstring>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The log file: named by FERRY_RECORDER_LOG, else the first word of the arguments
  // (possibly quoted).
  const char* line = GetCommandLineA();
  // Skip the program name.
  if (*line == '"') {
    line = std::strchr(line + 1, '"');
    line = line ? line + 1 : "";
  } else {
    while (*line && *line != ' ') ++line;
  }
  while (*line == ' ') ++line;
  char log[MAX_PATH] = "";
  size_t n = 0;
  DWORD given = GetEnvironmentVariableA("FERRY_RECORDER_LOG", log, MAX_PATH);
  if (given > 0 && given < MAX_PATH) {
    n = given;
  } else if (*line == '"') {
    ++line;
    while (*line && *line != '"' && n < MAX_PATH - 1) log[n++] = *line++;
    if (*line == '"') ++line;
  } else {
    while (*line && *line != ' ' && n < MAX_PATH - 1) log[n++] = *line++;
  }
  log[n] = 0;
  while (*line == ' ') ++line;
  if (!log[0]) return 2;

  char self[MAX_PATH] = "", folder[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const char* name = std::strrchr(self, '\\');
  name = name ? name + 1 : self;
  GetCurrentDirectoryA(MAX_PATH, folder);
  // Several recorders may finish at once: the log is opened exclusively, with retries.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 100 && file == INVALID_HANDLE_VALUE; ++i) {
    file = CreateFileA(log, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) Sleep(20);
  }
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written;
  auto put = [&](const char* text) { WriteFile(file, text, DWORD(std::strlen(text)), &written, nullptr); };
  put(name);
  put(" | ");
  put(line);
  put(" | ");
  put(folder);
  put("\r\n");
  CloseHandle(file);
  return 0;
}
