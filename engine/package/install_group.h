// Install groups: the default folder of a newly loaded group header.
#pragma once

#include "base/engine_state.h"

// Finds the folder of an earlier installation of the group (registry value, else INI
// entry), keeps it when it exists, rewrites it with the names its components have on
// disk and leaves it in currentInstallDir. Without a discovered folder the group's
// default folder is used, expanded ("#InstallDir#" in it is the folder of the group
// before); a group without one, or with "#parent#", keeps the folder of the group
// before it. Nothing is reported.
void DiscoverDefaultFolder(GroupSlot& slot);

// Rewrites a path of at most 259 characters in place with the name each component
// has on disk (long name, stored case). The path is left unchanged when it does not
// start with a drive, when any component cannot be found, or when the rewritten path
// would not fit.
void CanonicaliseFolderPath(char* path);

// The parts of discovery that are plain text work.

// True for "#parent#" in any case: the group's folder is the parent of the one found.
bool IsParentToken(const char* text);

// When text starts with a double quote and a second one follows, keeps only what lies
// between them; otherwise leaves text as it is.
void TakeQuotedText(char* text);

// Looks up the on-disk name of the last component of soFar ("C:\A\b"); false when it
// is not found. name has room for 260 bytes.
using FindComponentName = bool (*)(const char* soFar, char* name, void* context);
// CanonicaliseFolderPath with the look-up given; returns true when path was rewritten.
bool CanonicalisePathWith(char* path, FindComponentName find, void* context);
