// ferry-killer: starts a program and ends it abruptly (TerminateProcess, as a user
// ending the task or a power cut would) at a chosen moment, for tests of interrupted
// installations.
//   ferry-killer --watch FOLDER --after MS PROGRAM [ARGS...]
// The clock starts at the first change below FOLDER (a file created, renamed, written
// or grown: the installation has begun copying), so the moment does not depend on how
// long the program took to start. MS past that, the program is killed unless it has
// ended. Prints "killed: MS" with the time since the first change, or
// "ended: MS CODE" when the program ended by itself, then exits with 0 (2 on a usage
// error or when the program cannot be started).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string folder;
  DWORD after = INFINITE;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (!std::strcmp(argv[i], "--watch") && i + 1 < argc) {
      folder = argv[++i];
    } else if (!std::strcmp(argv[i], "--after") && i + 1 < argc) {
      after = DWORD(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "ferry-killer: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i >= argc || folder.empty()) {
    std::fprintf(stderr, "usage: ferry-killer --watch FOLDER --after MS PROGRAM [ARGS...]\n");
    return 2;
  }
  std::string program = argv[i++];
  std::string commandLine = "\"" + program + "\"";
  for (; i < argc; ++i) commandLine += std::string(" ") + argv[i];

  // Watch before the program starts, so that its first change cannot be missed.
  HANDLE change = FindFirstChangeNotificationA(
      folder.c_str(), TRUE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
  if (change == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "ferry-killer: cannot watch %s (error %lu)\n", folder.c_str(), GetLastError());
    return 2;
  }
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "ferry-killer: cannot start %s (error %lu)\n", program.c_str(), GetLastError());
    return 2;
  }
  // The first change, or the end of the program (a minute at most).
  HANDLE both[2] = {change, pi.hProcess};
  WaitForMultipleObjects(2, both, FALSE, 60000);
  const DWORD start = GetTickCount();
  FindCloseChangeNotification(change);
  if (WaitForSingleObject(pi.hProcess, after) == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 0xDEAD);
    WaitForSingleObject(pi.hProcess, 10000);
    std::printf("killed: %lu\n", GetTickCount() - start);
  } else {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    std::printf("ended: %lu %ld\n", GetTickCount() - start, long(int32_t(code)));
  }
  std::fflush(stdout);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
