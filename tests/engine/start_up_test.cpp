/*
 * Tests engine start-up: InitEngine fills the shared gEngine.run state (module path, its rolling
 * checksum, OS classification, empty buffers), LoadWindowLibraries loads the window libraries, and
 * ShutdownEngine frees and unloads them. The single-instance test shows InitEngine returning 0
 * when a window of the main class answers the probe message with this module's path hash, and 1
 * otherwise. Each test starts from ResetEngineState.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/engine_state.h"
#include "base/os_class.h"
#include "base/platform.h"
#include "format/checksum.h"
#include "startup/engine_main.h"

namespace {

class StartUp : public testing::Test {
 protected:
  void SetUp() override { ResetEngineState(); }
  void TearDown() override {
    // Tests that call ShutdownEngine themselves leave modulePath null, so shutdown runs here only
    // when a test left the engine up.
    if (gEngine.run.modulePath) ShutdownEngine();
    // Unregistering lets the next test register the main window class again.
    UnregisterClassA(FERRY_MAIN_WINDOW_CLASS, GetModuleHandleA(nullptr));
  }
};

TEST_F(StartUp, InitEngineClassifiesTheSystemAndAllocatesBuffers) {
  ASSERT_EQ(InitEngine(GetModuleHandleA(nullptr)), 1);
  const RunState& r = gEngine.run;
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_STREQ(r.modulePath, path);
  // The expected hash is the checksum of the path's bytes, seeded with 0, without the terminating
  // zero.
  EXPECT_EQ(r.pathHash, fmt::RollingChecksum(0, reinterpret_cast<const uint8_t*>(path), lstrlenA(path)));

  OSVERSIONINFOA info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  OsClassification want = ClassifyWindowsVersion(true, info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
  EXPECT_EQ(r.osClass, want.osClass);
  // x & (x - 1) clears the lowest set bit, e.g. 0x8 & 0x7 is 0 while 0xC & 0xB is 0x8.
  EXPECT_EQ(r.osClass & (r.osClass - 1), 0u) << "exactly one class bit";
  EXPECT_EQ(r.isNT, want.isNT);
  EXPECT_EQ(r.isVistaOrLater, want.isVistaOrLater);
  // Major version in the high byte, minor in the low, e.g. 6.1 gives 0x0601.
  EXPECT_EQ(r.osVersionWord, uint16_t((info.dwMajorVersion << 8) | info.dwMinorVersion));
  EXPECT_EQ(gEngine.current.index, -1);
  EXPECT_EQ(r.richEditLibrary, nullptr) << "rich edit waits for the first window";
  for (char* b : {r.packagePath, r.currentInstallDir, r.scratchPath, r.errorSubject, r.pathBuffers[0],
                  r.pathBuffers[1], r.pathBuffers[2]}) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 0);
  }
  ShutdownEngine();
  EXPECT_EQ(r.modulePath, nullptr);
  EXPECT_EQ(r.scratchPath, nullptr);
}

// The libraries of the windows come before the first window, once, and go at the end.
TEST_F(StartUp, WindowLibrariesAreLoadedOnceBeforeTheFirstWindow) {
  ASSERT_EQ(InitEngine(GetModuleHandleA(nullptr)), 1);
  const RunState& r = gEngine.run;
  LoadWindowLibraries();
  ASSERT_NE(r.richEditLibrary, nullptr);
  EXPECT_TRUE(r.richEdit20);
  void* rich = r.richEditLibrary;
  WNDCLASSA info;
  EXPECT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), "msctls_progress32", &info)) << "the progress bar's class";
  EXPECT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), "RichEdit20A", &info));
  LoadWindowLibraries();
  // The second call keeps the same library handle.
  EXPECT_EQ(r.richEditLibrary, rich) << "loaded once";
  ShutdownEngine();
  EXPECT_EQ(r.richEditLibrary, nullptr) << "unloaded at the end";
  EXPECT_FALSE(r.windowLibrariesLoaded);
}

LRESULT CALLBACK ForeignProbeAnswer(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kInstanceProbeMessage) return 0x12345678;
  return DefWindowProcA(w, m, wp, lp);
}

TEST_F(StartUp, SingleInstanceProbe) {
  // A main window of this very executable is running: the probe's answer matches.
  ASSERT_EQ(InitEngine(GetModuleHandleA(nullptr)), 1);
  ASSERT_TRUE(RegisterMainWindowClass());
  HWND first = CreateWindowA(FERRY_MAIN_WINDOW_CLASS, "first", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(first, nullptr);
  // Only wParam 1 with lParam 2 is the probe; the reply is the path hash widened to LRESULT.
  EXPECT_EQ(SendMessageA(first, kInstanceProbeMessage, 1, 2), LRESULT(gEngine.run.pathHash));
  EXPECT_EQ(SendMessageA(first, kInstanceProbeMessage, 1, 3), 0) << "other parameters get default handling";
  uint32_t hash = gEngine.run.pathHash;
  ShutdownEngine();
  ResetEngineState();
  gEngine.run.pathHash = hash;  // the running window answers with its own hash
  // The first window still answers the matching hash, so this start gives up with 0.
  EXPECT_EQ(InitEngine(GetModuleHandleA(nullptr)), 0);
  EXPECT_EQ(gEngine.run.modulePath, nullptr) << "the second engine frees its path and ends";
  DestroyWindow(first);
  UnregisterClassA(FERRY_MAIN_WINDOW_CLASS, GetModuleHandleA(nullptr));

  // A window of the same class that belongs to another installer answers differently.
  WNDCLASSA wc;
  ZeroMemory(&wc, sizeof wc);
  wc.lpfnWndProc = ForeignProbeAnswer;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = FERRY_MAIN_WINDOW_CLASS;
  // Same class name, other window procedure: its fixed answer does not match the path hash, so
  // InitEngine goes on and returns 1.
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND other = CreateWindowA(FERRY_MAIN_WINDOW_CLASS, "other", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  ResetEngineState();
  EXPECT_EQ(InitEngine(GetModuleHandleA(nullptr)), 1);
  // The engine from this start stays up; TearDown shuts it down and unregisters the class.
  DestroyWindow(other);
}

}  // namespace
