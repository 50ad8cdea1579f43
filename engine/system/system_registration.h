// What an installed file may need beyond its copy: the shared-DLL use count, fonts,
// registration of COM servers, type libraries and registry files, and commands the
// system runs once at its next start.
#pragma once

#include <cstdint>

#include "base/system_keys.h"

// Raises the shared-use count of scratchPath under HKLM's SharedDLLs key (when the
// key exists). A count stored with another type keeps its type and size.
void IncrementSharedCount();

// Adds the font file to the system and names it in the Fonts key after its
// Macintosh full name plus " (TrueType)"; RemoveFont undoes both (before the file
// is replaced). Both tell every window that the fonts changed.
void InstallFont(const char* path);
void RemoveFont(const char* path);

// Registers (true) or unregisters (false) scratchPath as a COM server: through
// regsvr32 from the system folder, else through the component's own entry point.
void RegisterComServer(bool registering);

// The same for any file, with the regsvr32 program named by its full path (without
// ".exe"); null, a name that is no full path or a program that does not exist goes
// straight to the entry point.
void RegisterComServerWith(const char* path, bool registering, const char* regsvr32);

// Loads path and calls its DllRegisterServer (or DllUnregisterServer) with its
// folder as the current folder. A crash inside the component ends the call and is
// not passed on. Returns 1 when the entry point returned, 0 when it was not found or
// the library did not load, -1 when an exception ended it.
int CallRegistrationEntryPoint(const char* path, bool registering);

// Registration of an entry with the self-register flag, by kind (registry file,
// type library, COM server) and install state. pendingTemp is the entry's staged
// file, used for the new content while its replacement waits for the restart.
// Commands for the next start name regsvr32 or regtlib by their quoted full path.
// False when a command for the next start could not be recorded.
bool RegisterEntry(const uint8_t* entry, const char* pendingTemp);

// Records command under the next free run-once value "ZQLaunch000".."ZQLaunch099" of
// this run (runOnceCounter). False when the run-once key cannot be opened or the
// value cannot be set; after 100 values nothing more is written (true).
bool AddRunOnceCommand(const char* command);
