// Start-up, the process entry's sequence and shutdown.
#pragma once

// Window class of the main window; a second engine finds the first through it.
#define FERRY_MAIN_WINDOW_CLASS "WendalClass"

// Message of the single-instance probe, answered with pathHash for wParam 1, lParam 2.
constexpr unsigned kInstanceProbeMessage = 0x8001;

// Exit codes besides 0 and installStatus.
constexpr int kExitLoadFailed = -1;
constexpr int kExitRestartPending = -2;

// Restricts where libraries loaded by name come from to the system folder.
void HardenLibrarySearch();

// 0 when the same installer already runs (it was brought to the front), else 1.
int InitEngine(void* instance);
void ShutdownEngine();
int RegisterMainWindowClass();

// The whole run of one process: returns the exit code.
int RunEngine(void* instance, const char* commandLine, int showCommand);
