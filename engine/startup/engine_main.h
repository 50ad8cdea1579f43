// Start-up, the process entry's sequence and shutdown.
#pragma once

#include "wizard/main_window.h"

// Exit codes besides 0 and installStatus.
constexpr int kExitLoadFailed = -1;
constexpr int kExitRestartPending = -2;
// The user cancelled the wizard (or the installation on its progress page): the code
// deployment tools know as "cancelled by the user" (ERROR_INSTALL_USEREXIT).
constexpr int kExitCancelled = 1602;

// The exit code of a run that ended in this state; loadFailed when the package could
// not be loaded or the window not created.
int ExitCodeOf(bool loadFailed);

// Restricts where libraries loaded by name come from to the system folder.
void HardenLibrarySearch();

// 0 when the same installer already runs (it was brought to the front), else 1.
int InitEngine(void* instance);
void ShutdownEngine();
int RegisterMainWindowClass();

// The whole run of one process: returns the exit code.
int RunEngine(void* instance, const char* commandLine, int showCommand);
