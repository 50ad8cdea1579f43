#include <windows.h>
#include <ole2.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/os_class.h"
#include "base/system_library.h"
#include "format/checksum.h"
#include "install/external_data.h"
#include "startup/engine_main.h"
#include "wizard/background.h"
#include "wizard/markup_text.h"

// The process imports only libraries that Windows maps from its own folder whatever
// the search order says (kernel32, user32, gdi32, advapi32, shell32, ole32, msvcrt;
// the build checks the list); every other library is loaded after this call.
void HardenLibrarySearch() {
  RestrictLibrarySearch();
  PreloadSystemLibraries();
}

int InitEngine(void* instance) {
  RunState& r = gEngine.run;
  if (!AllocateZeroed(kPathSize, &r.modulePath)) return 1;
  GetModuleFileNameA(nullptr, r.modulePath, kPathSize - 1);
  r.pathHash = fmt::RollingChecksum(0, reinterpret_cast<const uint8_t*>(r.modulePath), std::strlen(r.modulePath));

  if (HWND other = FindWindowA(FERRY_MAIN_WINDOW_CLASS, nullptr)) {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(other, kInstanceProbeMessage, 1, 2, SMTO_NORMAL, 5000, &answer) &&
        uint32_t(answer) == r.pathHash) {
      Release(r.modulePath);
      HWND popup = GetLastActivePopup(other);
      BringWindowToTop(other);
      if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
      if (popup != other) BringWindowToTop(popup);
      return 0;
    }
  }

  gEngine.current.index = -1;
  r.instance = instance;

  DWORD version = GetVersion();
  r.osVersionWord = uint16_t((LOBYTE(LOWORD(version)) << 8) | HIBYTE(LOWORD(version)));
  OSVERSIONINFOA info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;  // 148
  BOOL known = GetVersionExA(&info);
  OsClassification c = ClassifyWindowsVersion(known != FALSE, info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
  r.osClass = c.osClass;
  r.isNT = c.isNT;
  r.isNT4 = c.isNT4;
  r.isVistaOrLater = c.isVistaOrLater;

  OleInitialize(nullptr);

  if (HMODULE theme = LoadSystemLibrary("uxtheme.dll")) {
    r.themeLibrary = theme;
    r.setThemeAppProperties = reinterpret_cast<void*>(GetProcAddress(theme, "SetThemeAppProperties"));
  }
  // The common controls and rich edit are loaded when the first window is shown
  // (LoadWindowLibraries).

  AllocateRunBuffers();
  return 1;
}

void ShutdownEngine() {
  RunState& r = gEngine.run;
  // The fetched data files and their folder go, whatever way the run ended.
  RemoveFetchFolder();
  ReleaseRunBuffers();
  if (r.richEditLibrary) FreeLibrary(static_cast<HMODULE>(r.richEditLibrary));
  r.richEditLibrary = nullptr;
  r.richEdit20 = false;
  r.windowLibrariesLoaded = false;
  ClearLinks();  // the wizard's link targets
  if (r.themeLibrary) FreeLibrary(static_cast<HMODULE>(r.themeLibrary));
  r.themeLibrary = nullptr;
  r.setThemeAppProperties = nullptr;
  OleUninitialize();
}

int RegisterMainWindowClass() {
  WNDCLASSA wc;
  ZeroMemory(&wc, sizeof wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = BackgroundWindowProc;
  wc.hInstance = static_cast<HINSTANCE>(gEngine.run.instance);
  wc.hIcon = LoadIconA(wc.hInstance, MAKEINTRESOURCEA(800));
  wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512) /* IDC_ARROW */);
  wc.hbrBackground = nullptr;
  wc.lpszClassName = FERRY_MAIN_WINDOW_CLASS;
  return RegisterClassA(&wc) != 0;
}
