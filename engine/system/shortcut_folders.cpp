/*
 * Maps a shortcut's folder text to a shell folder id plus a sub-folder slice of that same text. It
 * also holds the plain string rules the shortcut code needs: guessing the all-users
 * application-data folder, finding the folder a link was really saved in, adopting a saved link's
 * extension and appending path parts with a capacity check. Everything works on caller buffers.
 */
#include "system/shortcut_folders.h"

#include <cstring>

#include "text/folder_variables.h"
#include "text/path_text.h"

namespace {

bool StartsWith(const char* text, size_t length, const char* token) {
  size_t n = std::strlen(token);
  return length >= n && EqualsIgnoringCase(text, n, token);
}

bool Is(const char* text, size_t length, const char* token) {
  return length == std::strlen(token) && EqualsIgnoringCase(text, length, token);
}

// The rest of a folder text after its token, one leading backslash skipped.
void RestAfter(const char* folderText, size_t length, const char* token, ShortcutPlace* place) {
  size_t n = std::strlen(token);
  // Only one backslash is skipped. "#Desktop#\Tools" (length 15) gives n = 10 and the sub-folder
  // "Tools" of length 5. "#Desktop#" alone leaves an empty slice.
  if (n < length && folderText[n] == '\\') ++n;
  place->subFolder = folderText + n;
  place->subFolderLength = length - n;
}

}  // namespace

ShortcutPlace MapShortcutFolder(const char* folderText, size_t length, bool allUsers) {
  // Text that matches no token is taken whole as a sub-folder of Programs, current user or common.
  // depth counts its backslashes, so "A\B" has depth 1.
  ShortcutPlace place{allUsers ? kShellCommonPrograms : kShellPrograms, false, "", 0, 0};
  if (StartsWith(folderText, length, "#Start Menu#")) {
    place.shellFolder = allUsers ? kShellCommonStartMenu : kShellStartMenu;
    RestAfter(folderText, length, "#Start Menu#", &place);
  } else if (Is(folderText, length, "#Startup#")) {
    place.shellFolder = allUsers ? kShellCommonStartup : kShellStartup;
  } else if (Is(folderText, length, "#QuickLaunch#")) {
    place.shellFolder = allUsers ? kShellCommonAppData : kShellAppData;
    place.quickLaunch = true;
  } else if (StartsWith(folderText, length, "#Desktop#")) {
    place.shellFolder = allUsers ? kShellCommonDesktop : kShellDesktopDirectory;
    RestAfter(folderText, length, "#Desktop#", &place);
  } else {
    place.subFolder = folderText;
    place.subFolderLength = length;
  }
  for (size_t i = 0; i < place.subFolderLength; ++i)
    if (place.subFolder[i] == '\\') ++place.depth;
  return place;
}

bool AllUsersAppDataFrom(const char* userAppData, char* out, size_t capacity) {
  if (capacity == 0) return false;
  out[0] = 0;
  size_t n = std::strlen(userAppData);
  // Drop the last component and the one before it.
  for (int cut = 0; cut < 2; ++cut) {
    while (n > 0 && userAppData[n - 1] != '\\') --n;
    if (n == 0) break;
    --n;  // the backslash itself
  }
  // For "C:\Windows\Profiles\bob\Application Data" the two cuts leave n = 19
  // ("C:\Windows\Profiles"), and the result is "C:\Windows\Profiles\All Users\Application Data".
  const char* tail = "\\All Users\\Application Data";
  if (n > 0 && n + std::strlen(tail) < capacity) {
    std::memcpy(out, userAppData, n);
    out[n] = 0;
    AppendText(out, tail, capacity);
    unsigned backslashes = 0;
    for (const char* p = out; *p; ++p) backslashes += *p == '\\';
    // A result with fewer than two backslashes is rejected, and "c:\" is returned instead.
    if (backslashes >= 2) return true;
  }
  out[0] = 0;
  AppendText(out, "c:\\", capacity);
  return false;
}

void ActualLinkFolder(const char* savedName, const char* linkPath, size_t linkNameLength, char* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = 0;
  if (EqualsIgnoringCase(savedName, linkPath)) return;
  size_t saved = std::strlen(savedName);
  const char* name = FileNamePart(linkPath);
  if (saved <= linkNameLength) return;
  if (!EqualsIgnoringCase(savedName + saved - linkNameLength, linkNameLength, name)) return;
  // For savedName "D:\Pub\App.lnk" (14 characters) and linkNameLength 7 this is 6, giving
  // "D:\Pub". It is then clamped to fit out.
  size_t folder = saved - linkNameLength - 1;  // without the backslash before the name
  if (folder >= capacity) folder = capacity - 1;
  std::memcpy(out, savedName, folder);
  out[folder] = 0;
}

void TakeSavedExtension(char* linkPath, const char* savedName) {
  const char* savedDot = std::strrchr(savedName, '.');
  if (!savedDot || std::strchr(savedDot, '\\')) return;
  char* linkDot = std::strrchr(linkPath, '.');
  if (!linkDot || std::strchr(linkDot, '\\')) return;
  // The saved extension is copied only when it is not longer, so it fits in the room linkPath
  // already has.
  if (std::strlen(savedDot) <= std::strlen(linkDot)) std::strcpy(linkDot, savedDot);
}

bool AppendPathPart(char* path, const char* text, size_t textLength, size_t capacity) {
  size_t n = std::strlen(path);
  // Room is kept for the backslash and the NUL. With capacity 10, "C:\a" plus "bc" needs 4 + 1 + 2
  // = 7 < 10 and becomes "C:\a\bc".
  if (n + 1 + textLength >= capacity) return false;
  path[n] = '\\';
  std::memcpy(path + n + 1, text, textLength);
  path[n + 1 + textLength] = 0;
  return true;
}
