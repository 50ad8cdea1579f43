// Libraries and programs of the system folder, named by their full path so that a
// file planted beside the setup program or in the current folder is never used.
#pragma once

#include <windows.h>

// out (MAX_PATH + 32 bytes) receives the system folder, a backslash and name.
bool SystemFilePath(const char* name, char* out);

// Loads name from the system folder only; null when it cannot be loaded.
HMODULE LoadSystemLibrary(const char* name);
