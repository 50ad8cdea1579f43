// Where a shortcut goes: the folder texts of a file entry's shortcuts
// mapped to a special folder and a sub-folder, and the small path rules around them.
// Portable: no system calls.
#pragma once

#include <cstddef>

// Shell folder ids of the places a shortcut can go.
enum ShortcutShellFolder : int {
  kShellPrograms = 2,
  kShellStartup = 7,
  kShellStartMenu = 11,
  kShellCommonStartMenu = 22,
  kShellCommonPrograms = 23,
  kShellCommonStartup = 24,
};

// The Quick Launch folder below an application-data folder.
constexpr const char* kQuickLaunchSuffix = "Microsoft\\Internet Explorer\\Quick Launch";

struct ShortcutPlace {
  int shellFolder;        // shell folder id (current user or all users)
  bool quickLaunch;       // kQuickLaunchSuffix goes below the shell folder
  const char* subFolder;  // points into the folder text; "" when there is none
  size_t subFolderLength;
  unsigned depth;         // backslashes in the sub-folder path
};

// Maps one folder text of length `length` (compared ignoring case):
// "#Start Menu#[\sub]", exactly "#Startup#", exactly "#QuickLaunch#",
// "#Desktop#[\sub]", or any other text as a sub-folder path below Programs.
ShortcutPlace MapShortcutFolder(const char* folderText, size_t length, bool allUsers);

// The all-users application-data folder worked out from the current user's one when
// the system cannot name it: the last two components of userAppData give way to
// "All Users\Application Data". out (capacity bytes) receives the folder; returns
// false when the Quick Launch suffix must not follow (the result is then "c:\").
bool AllUsersAppDataFrom(const char* userAppData, char* out, size_t capacity);

// The folder the shell actually saved a link in, when it differs from the one it was
// asked for: savedName ends, ignoring case, with the name part of linkPath and is
// longer than the stored link name (linkNameLength characters); out (capacity
// bytes) then receives savedName without that tail and its backslash. Otherwise out
// is empty. Only names that differ from linkPath (ignoring case) count.
void ActualLinkFolder(const char* savedName, const char* linkPath, size_t linkNameLength, char* out, size_t capacity);

// The extension of a saved link replaces that of linkPath when both have one (after
// their last backslash) and the saved one is not longer (".lnk" becomes ".pif").
void TakeSavedExtension(char* linkPath, const char* savedName);

// Appends "\" and text to path (capacity bytes). False, leaving path unchanged, when
// the result would not fit.
bool AppendPathPart(char* path, const char* text, size_t textLength, size_t capacity);
