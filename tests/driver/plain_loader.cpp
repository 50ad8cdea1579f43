// The controls of the library-planting tests: "ferry-plain-loader NAME..." loads each
// library by its plain name through the ordinary search order, as a program that was
// never hardened does; a library planted beside it is then found first. Without
// names it does nothing but start, which shows which libraries Wine's own loader
// maps from the program's folder for the system libraries a setup engine may import
// (Wine resolves their imports through the program's search order, where Windows
// keeps them in the system folder).
// Built without the C runtime's start-up code so that its imports are exactly those
// libraries, each held by one function whose address is kept, none called.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string.h>

namespace {

// One function of each library the engine stub is allowed to import.
void* volatile const kImports[] = {
    reinterpret_cast<void*>(&GetDesktopWindow),      // user32
    reinterpret_cast<void*>(&GetStockObject),        // gdi32
    reinterpret_cast<void*>(&RegCloseKey),           // advapi32
    reinterpret_cast<void*>(&ShellExecuteA),         // shell32
    reinterpret_cast<void*>(&CoTaskMemFree),         // ole32
    reinterpret_cast<void*>(&_stricmp),              // msvcrt
};

}  // namespace

extern "C" void WINAPI LoaderEntry() {
  const char* p = GetCommandLineA();
  // Skip the program name, quoted or not.
  if (*p == '"') {
    for (++p; *p && *p != '"'; ++p) {
    }
    if (*p) ++p;
  } else {
    while (*p && *p != ' ') ++p;
  }
  UINT loaded = 0;
  char name[MAX_PATH];
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    int n = 0;
    while (*p && *p != ' ' && n < MAX_PATH - 1) name[n++] = *p++;
    name[n] = 0;
    if (LoadLibraryA(name)) ++loaded;
  }
  ExitProcess(kImports[0] ? loaded : 0);
}
