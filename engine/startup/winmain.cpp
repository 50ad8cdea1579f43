// The engine stub's entry: everything else lives in the engine library.
//
// The stub is linked without the C runtime's start-up code (-nostartfiles): its
// argument vectors, stdio and locale set-up, thread-local storage, exception and
// signal handlers and its error reporting were 9 kB of a small program that uses none
// of them. The process starts here instead, and does the three things that code did
// for the engine: run the static initializers, find the command line past the
// program's own name, and read the show command the starting program asked for.
// The runtime functions the engine calls (memory, strings) come from msvcrt.dll,
// which sets itself up when it is loaded.
#include <windows.h>

#include "startup/command_line.h"
#include "startup/engine_main.h"

// The linker's list of static initializers: a count (or -1), the functions, then 0.
// They run from the last to the first, as the runtime's own start-up runs them.
extern "C" void (*__CTOR_LIST__[])();

namespace {

void RunStaticInitializers() {
  size_t count = 0;
  while (__CTOR_LIST__[count + 1]) ++count;
  for (size_t i = count; i >= 1; --i) __CTOR_LIST__[i]();
}

int ShowCommand() {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
}

}  // namespace

extern "C" void WINAPI FerryEntry() {
  RunStaticInitializers();
  HardenLibrarySearch();
  ExitProcess(UINT(RunEngine(GetModuleHandleA(nullptr), ArgumentsAfterProgramName(GetCommandLineA()), ShowCommand())));
}
