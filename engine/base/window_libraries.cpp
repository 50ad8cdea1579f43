// The libraries that only the engine's windows use, loaded when the first window is
// about to be shown rather than at start-up: a silent installation opens no window,
// and the common controls and rich edit (with what they pull in) would take about
// 1.7 MB of its memory for nothing.
#include <windows.h>
#include <commctrl.h>

#include "base/engine_state.h"
#include "base/platform.h"
#include "base/system_library.h"

namespace {

// Registers the common controls' window classes (the progress bar of the
// installation page among them). The library is not imported: it is loaded here,
// after the search order was fixed, so that nothing it pulls in (such as uxtheme)
// can come from the setup program's folder.
void InitCommonControlsAtRunTime() {
  HMODULE controls = LoadCommonControls();
  if (!controls) return;
  typedef BOOL(WINAPI * InitEx)(const INITCOMMONCONTROLSEX*);
  typedef void(WINAPI * Init)();
  InitEx initEx = reinterpret_cast<InitEx>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")));
  Init init = reinterpret_cast<Init>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControls")));
  INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  if ((!initEx || !initEx(&classes)) && init) init();
}

}  // namespace

void LoadWindowLibraries() {
  RunState& r = gEngine.run;
  if (r.windowLibrariesLoaded) return;
  r.windowLibrariesLoaded = true;
  InitCommonControlsAtRunTime();
  if (HMODULE rich = LoadSystemLibrary("RICHED20.DLL")) {
    r.richEditLibrary = rich;
    r.richEdit20 = true;
  } else {
    r.richEditLibrary = LoadSystemLibrary("RICHED32.DLL");
  }
}
