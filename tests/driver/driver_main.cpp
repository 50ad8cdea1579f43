// ferry-driver: runs a Windows program for the Linux-side tests and the demo,
// answers every message box it shows, and reports what it saw.
//   ferry-driver [--answer ok|yes|no|cancel] [--timeout MS] [--hold FILE]... [--keep-wizard]
//                PROGRAM [ARGS...]
// A wizard that comes up is ended with its Cancel button unless --keep-wizard is given
// (the quit question is answered with Yes). --walk PREFIX instead presses Next page
// after page to the end, saving each page as PREFIX01.bmp, PREFIX02.bmp ...
// --hold keeps FILE open for reading (others may read it, nobody may write, rename
// or delete it) while the program runs, as a running program holds its own files.
// Prints one line "box: TITLE | TEXT" per message box (and per restart prompt it
// declines), "window: seen" when the program showed its main window, then "exit: CODE"
// with the full signed exit code, and exits with 0 (or 2 on a usage error).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win_test_util.h"

int main(int argc, char** argv) {
  int answer = IDOK;
  DWORD timeout = 60000;
  std::vector<HANDLE> held;
  bool cancelWizard = true;
  std::string walkPrefix;
  int group = -1;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (!std::strcmp(argv[i], "--answer") && i + 1 < argc) {
      std::string a = argv[++i];
      answer = a == "yes" ? IDYES : a == "no" ? IDNO : a == "cancel" ? IDCANCEL : IDOK;
    } else if (!std::strcmp(argv[i], "--hold") && i + 1 < argc) {
      HANDLE h = CreateFileA(argv[++i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "ferry-driver: cannot hold %s\n", argv[i]);
        return 2;
      }
      held.push_back(h);
    } else if (!std::strcmp(argv[i], "--walk") && i + 1 < argc) {
      walkPrefix = argv[++i];
    } else if (!std::strcmp(argv[i], "--group") && i + 1 < argc) {
      group = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--keep-wizard")) {
      cancelWizard = false;
    } else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) {
      timeout = DWORD(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "ferry-driver: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: ferry-driver [--answer ok|yes|no|cancel] [--timeout MS] PROGRAM [ARGS...]\n");
    return 2;
  }
  std::string program = argv[i++];
  std::string arguments;
  for (; i < argc; ++i) {
    if (!arguments.empty()) arguments += ' ';
    std::string a = argv[i];
    // An argument that holds its own quotes (/DIR="C:\a b") is passed as written.
    const bool quote = a.find(' ') != std::string::npos && a.find('"') == std::string::npos;
    arguments += quote ? "\"" + a + "\"" : a;
  }
  std::vector<wintest::SeenBox> boxes;
  bool sawWizard = false;
  DWORD code = walkPrefix.empty()
                   ? wintest::RunProgram(program, arguments, &boxes, answer, timeout, cancelWizard, &sawWizard)
                   : wintest::WalkWizard(program, arguments, walkPrefix, &boxes, timeout, group);
  for (HANDLE h : held) CloseHandle(h);
  for (const wintest::SeenBox& b : boxes) std::printf("box: %s | %s\n", b.title.c_str(), b.text.c_str());
  if (sawWizard) std::printf("window: seen\n");
  if (code == 0x7FFFFFFF) std::printf("timeout\n");
  std::printf("exit: %ld\n", long(int32_t(code)));
  std::fflush(stdout);
  return 0;
}
