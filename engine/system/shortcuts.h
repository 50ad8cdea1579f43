// Shortcuts of the current install group's files: start-menu, Startup, Quick Launch
// and desktop links made with the shell's link object, recorded in the install log
// for the uninstaller.
#pragma once

#include <cstdint>

#include "system/install_log.h"

// Makes every shortcut of the current group's entries that apply to this system.
// With an open log, writes the shortcut chunk (only when some entry asks for a
// shortcut); with the no-log value (null) only makes the links.
void CreateShortcuts(LogFile* log);

// One link named linkName in the folder that folderText names (see
// MapShortcutFolder), pointing at target. iconPath may be empty; windowState is the
// entry's two-bit value (1 minimised, 2 maximised, else normal). With a log, writes
// its shortcut record. True when the link was saved.
bool CreateShortcut(const char* target, const char* folderText, const char* linkName, const char* arguments,
                    const char* iconPath, int iconIndex, int windowState, bool allUsers, LogFile* log);

// The shell part: saves a link at linkPath (260 bytes; its extension may change to
// the one the shell used, ".pif" for an MS-DOS program). savedName (260 bytes)
// receives the name the shell reports, or the empty text. Returns the result of the
// save (or of the failing COM call before it).
long SaveShellLink(char* savedName, const char* target, char* linkPath, const char* arguments, const char* iconPath,
                   int iconIndex, int windowState);
