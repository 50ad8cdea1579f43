// Start-up, the process entry's sequence and shutdown.
#pragma once

#include "wizard/main_window.h"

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
