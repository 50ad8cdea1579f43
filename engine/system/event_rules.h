// The rules of event actions that need no system: which entries run at which point
// of the run, the .NET 4.5 version test and the Windows Installer command line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/file_entry.h"

namespace events {


// The points of the run that raise event actions.
enum Point : int {
  kAfterInstall = 1,     // end of the installation sequence
  kFinishPage = 2,       // the finish page opens
  kEndOfRun = 3,         // after the wizard closed, nothing pending
  kLaunch = 4,           // programs: launch box ticked; documents: the readme button
};

// Which entries a call selects.
enum Kind : int { kAllKinds = 0, kProgramsOnly = 1, kDocumentsOnly = 2 };

inline int CodeOf(uint32_t flags) {
  return int((flags & fmt::entry::kEventCodeMask) >> fmt::entry::kEventCodeShift);
}
inline int PrerequisiteOf(uint32_t flags2) {
  return int((flags2 & fmt::entry::kPrerequisiteMask) >> fmt::entry::kPrerequisiteShift);
}

// True when the entry's action belongs to this call: same code, and a program or a
// document as kind asks.
bool Selected(uint32_t flags, int code, int kind);

// True when the timing rule lets the action run now. restartPending: restartState is
// not 0; normalRun: false in the run after the restart.
bool RunsNow(uint32_t flags, bool normalRun, bool restartPending);

// True when the entry still has an action to perform after a restart: any code of 3 or
// more, or code 1 or 2 marked to wait for the restart whose prerequisite is missing.
// prerequisitePresent is only asked when the entry names a prerequisite.
bool WaitsForRestart(uint32_t flags, uint32_t flags2, bool (*prerequisitePresent)(int check));

// The .NET 4.5 test on a "Version" value: '4', '.', then a character not below '5'.
bool IsVersion45OrLater(const char* version);

// True when path has at least 4 characters and ends in ".msi" (any case).
bool IsInstallerPackage(const char* path);

// The msiexec arguments for an installer package: /i "path", then a blank and the
// arguments when there are any. Returns the length of the whole text; writes at most
// capacity - 1 characters and a terminator (nothing when capacity is 0).
size_t InstallerArguments(char* out, size_t capacity, const char* path, const char* arguments);

// The extension of a document: the text from the last '.' of its file name, or "."
// when it has none.
const char* DocumentExtension(const char* path);

// The file-name part of a stored name (after its last backslash).
const char* FileNamePart(const char* name);

}  // namespace events
