// The decisions of an uninstallation that need no system call: where a record's
// file lies, which folders may go when they are empty, which registry keys may be
// deleted, what the command line asks for and which exit code ends the run.
// Portable, so native tests cover them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/install_log.h"

namespace uninstall {

// Paths are ANSI and at most this long, terminator included, as everywhere else.
constexpr size_t kPathCapacity = 260;

// The full path of a file record into out (kPathCapacity bytes): a folder "." or
// ".\sub\folders" lies in ownFolder (the uninstaller's folder, with its trailing
// backslash), any other folder is taken as written and must be a full path. A
// record with no name is a folder; its path is the folder's. False, with nothing to
// remove, for a record that would lead elsewhere: ".." or an empty part, a forward
// slash or colon in a relative part, a name that is no plain file name, a relative
// folder in another form, or a path too long. *relative tells which kind it was.
bool RecordPath(const char* ownFolder, const fmt::log::CountedView& folder, const fmt::log::CountedView& name, char* out,
                bool* relative);

// Cuts path (no trailing backslash) at its last backslash, to its folder; true when
// that folder still lies strictly below top (a folder without trailing backslash),
// compared without case. The walk up from a removed file to the folders that may go.
bool ParentBelow(char* path, const char* top);

// True when folder is one of roots, or holds one of them (compared without case, by
// whole parts); such folders are never removed. A drive's root, or anything that is
// no full path, counts as protected too.
bool ProtectedFolder(const char* folder, const char* const* roots, size_t rootCount);

// The walk through folders a removal may have left empty, bottom up: removes folder
// (no trailing backslash), then its parents, at most levels folders in all. It stops
// at the first folder that is protected (ProtectedFolder with roots), that remove
// refuses (the system refuses a folder that still holds anything), or, when top is
// given, that no longer lies strictly below top. remove(path, context) deletes one
// empty folder and says whether it did. folder is cut as the walk goes up. Returns
// how many folders were removed.
unsigned RemoveEmptyChain(char* folder, const char* top, unsigned levels, const char* const* roots, size_t rootCount,
                          bool (*remove)(const char* path, void* context), void* context);

// The registry keys of the log: root must be one of the four predefined keys the
// log may name (classes root, current user, local machine, users: 0x80000000 to
// 0x80000003), and the path must lie at least two levels below it (a key right
// below a root, such as Software, holds far more than one product). out
// (kPathCapacity bytes) receives the path without leading or trailing backslashes.
bool RemovableKey(uint32_t root, const char* path, uint16_t length, char* out);

// Whether a registry value written by an installation names path: the uninstall
// string (the path in double quotes, or bare), compared without case.
bool NamesProgram(const char* value, const char* path);

// Whether a value of the fonts key names the font file at path: its data is the
// file's name, or its full path, compared without case.
bool NamesFontFile(const char* data, const char* path);

// What the command line asks for. Switches are case-insensitive and stand apart:
//   /S          silent: no question, no window
//   /X          started by a newer installer, which deletes this program itself
//   /W<n> /Z<path>  (the helper copy) wait for process handle n, then remove path
//                   and its folder when empty
struct Options {
  bool silent;
  bool calledByInstaller;
  bool cleanup;            // this is the helper copy
  uint32_t waitHandle;     // with cleanup
  char cleanupPath[kPathCapacity];
};
// False for an unknown switch or a helper line without its path.
bool ParseOptions(const char* commandLine, Options* out);

// The process's exit codes.
enum ExitCode : int {
  kExitRemoved = 0,
  kExitCancelled = 1,      // the user said no; nothing was removed
  kExitLogDamaged = 2,     // the log is damaged or unfinished; nothing was removed
  kExitIncomplete = 3,     // some things could not be removed (they are listed)
  kExitRestart = -2,       // removed, some files only at the next restart
  kExitUsage = 4,          // an unknown switch; nothing was removed
};

// How the removal went: things that stay, and files left for the next restart.
struct Outcome {
  uint32_t failures;
  uint32_t pendingAtRestart;
};
int ExitCodeFor(const Outcome& outcome);

}  // namespace uninstall
