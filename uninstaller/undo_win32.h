// Undoing one installation on the system: shortcuts and the folders made for them,
// files (shared counts, fonts, COM servers first), folders left empty, registry
// keys, the uninstall registration, and the uninstaller's own file at the end.
// Each step goes on after a failure; what stays is counted and listed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "uninstaller/log_reader.h"
#include "uninstaller/removal_plan.h"

namespace uninstall {

// Folders that are never removed, even when empty: the shell's special folders and
// the system's own.
constexpr size_t kMaxProtectedFolders = 20;

struct Removal {
  char ownPath[MAX_PATH];
  char ownFolder[MAX_PATH];      // with its trailing backslash
  char ownFolderBare[MAX_PATH];  // without
  char logPath[MAX_PATH];        // where a signed uninstaller's log lies; "" when too long
  char protectedStore[kMaxProtectedFolders][MAX_PATH];
  const char* protectedFolders[kMaxProtectedFolders];
  size_t protectedCount;
  bool nt;
  Outcome outcome;
  char report[2048];  // what stays, one line each
  size_t reportUsed;
  uint32_t reportDropped;  // lines that no longer fitted
};

// Counts a failure and adds the line `what` `path` to the report of what stays.
void NoteWhatStays(Removal* r, const char* what, const char* path);

// Fills the paths and the protected folders. False when the program's own path is
// unknown or too long.
bool PrepareRemoval(Removal* r);

void UndoShortcuts(Removal* r, const LogRun& run);
void UndoFiles(Removal* r, const LogRun& run);
void RemoveEmptyFolders(Removal* r, const LogRun& run);
void UndoRegistryKeys(Removal* r, const LogRun& run);
// Deletes every uninstall registration whose uninstall string names this program.
void RemoveUninstallRegistration(Removal* r);

// Once the process has ended, its own file and then its folder (when empty) are
// removed by a copy of the program started from a fresh temporary folder; when that
// cannot be started, both are removed at the next restart. False when neither works.
bool StartSelfRemoval(Removal* r);

// The copy's work: waits for the uninstaller to end, deletes it (only a file of the
// copy's own size: the copy is its twin), its folder when empty, and leaves itself
// and its temporary folder for the next restart.
void RunSelfRemoval(const Options& options);

}  // namespace uninstall
