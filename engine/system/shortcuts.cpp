/*
 * Creates the Start Menu and desktop shortcuts of the current group's file entries through the
 * shell link COM object, and writes uninstall records for them. CreateShortcuts walks the entries
 * and resolves each destination into run.scratchPath. It then calls CreateShortcut once per folder
 * text. CreateShortcut maps that text to a folder, makes the folder when it is missing, saves the
 * link with SaveShellLink and records where the link actually went. All records of one call share
 * a single log chunk, which is closed with their count.
 */
#include "system/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/run_log.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/file_entry.h"
#include "format/install_log.h"
#include "system/folder_path.h"
#include "system/shortcut_folders.h"
#include "text/destination_path.h"
#include "text/folder_variables.h"
#include "text/path_text.h"

namespace E = fmt::entry;

namespace {

// The COM identifiers of the shell link object and the two interfaces it is used
// through, spelled out so that no import library has to provide them.
constexpr GUID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Window state 1 starts the program minimized without taking focus, 2 starts it maximized, and any
// other value starts it normal.
int ShowCommand(int windowState) {
  if (windowState == 1) return SW_SHOWMINNOACTIVE;
  if (windowState == 2) return SW_SHOWMAXIMIZED;
  return SW_SHOWNORMAL;
}

// True when path opens as an existing file for reading; the handle is closed at once.
bool CanOpen(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool IsFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The path of the special folder a place names, with the Quick Launch suffix when it
// asks for one. False when no folder can be found.
bool PlaceFolder(const ShortcutPlace& place, bool allUsers, char* out) {
  const FolderSource& system = SystemFolderSource();
  // When the system names the folder, Quick Launch only needs its suffix appended. The other
  // routes below serve only Quick Launch places.
  if (system.shellFolder(place.shellFolder, out)) {
    return !place.quickLaunch || AppendPathPart(out, kQuickLaunchSuffix, std::strlen(kQuickLaunchSuffix), kPathSize);
  }
  if (!place.quickLaunch) return false;
  if (!allUsers) {
    // For the current user, this route is taken only outside the NT family and only when the
    // Windows folder is known.
    if (gEngine.run.isNT || !system.windowsFolder(out)) return false;
    // Windows 95/98/Me without the shell update: the user's data lies below Windows.
    StripBackslash(out);
    return AppendPathPart(out, "Application Data", 16, kPathSize) &&
           AppendPathPart(out, kQuickLaunchSuffix, std::strlen(kQuickLaunchSuffix), kPathSize);
  }
  char user[kPathSize];
  if (!system.shellFolder(kShellAppData, user)) return false;
  // The "c:\" result still counts as success, just without the Quick Launch suffix.
  if (!AllUsersAppDataFrom(user, out, kPathSize)) return true;  // "c:\" without the suffix
  return AppendPathPart(out, kQuickLaunchSuffix, std::strlen(kQuickLaunchSuffix), kPathSize);
}

}  // namespace

// Returns an HRESULT and relies on COM being initialized on this thread, as CoCreateInstance
// requires. savedName (kPathSize bytes) receives the name the shell reports for the saved file, or
// stays empty. linkPath may have its extension changed to the saved one.
long SaveShellLink(char* savedName, const char* target, char* linkPath, const char* arguments, const char* iconPath,
                   int iconIndex, int windowState) {
  savedName[0] = 0;
  IShellLinkA* link = nullptr;
  HRESULT result = CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkA,
                                    reinterpret_cast<void**>(&link));
  // A success code that comes with no object is still a failure, reported as E_FAIL.
  if (FAILED(result) || !link) return FAILED(result) ? result : E_FAIL;

  link->SetPath(target);
  char folder[kPathSize];
  CopyText(folder, target, sizeof folder);
  // A target directly in a drive root works in the root itself ("C:\"), not in the
  // drive's current folder ("C:").
  if (CutAtLastBackslash(folder, true)) link->SetWorkingDirectory(folder);
  if (arguments && *arguments) link->SetArguments(arguments);
  // An icon index given without an icon file takes the icon from the target itself.
  if (iconIndex != 0 || (iconPath && *iconPath)) link->SetIconLocation(iconPath && *iconPath ? iconPath : target, iconIndex);
  link->SetShowCmd(ShowCommand(windowState));

  IPersistFile* file = nullptr;
  result = link->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(result) && file) {
    wchar_t wide[kPathSize];
    // The name is converted with the ANSI code page. A name that needs more than kPathSize wide
    // characters fails the conversion.
    if (!MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wide, kPathSize)) {
      result = E_INVALIDARG;  // a name longer than a path cannot be saved
    } else {
      // TRUE makes the saved name the object's current file, which GetCurFile reports next.
      result = file->Save(wide, TRUE);
    }
    if (SUCCEEDED(result)) {
      LPOLESTR current = nullptr;
      if (SUCCEEDED(file->GetCurFile(&current)) && current) {
        if (!WideCharToMultiByte(CP_ACP, 0, current, -1, savedName, kPathSize, nullptr, nullptr)) savedName[0] = 0;
        savedName[kPathSize - 1] = 0;
        IMalloc* malloc = nullptr;
        // The name from GetCurFile belongs to the COM task allocator and is freed through it.
        if (SUCCEEDED(CoGetMalloc(1, &malloc)) && malloc) {
          malloc->Free(current);
          malloc->Release();
        }
      }
      if (savedName[0]) {
        TakeSavedExtension(linkPath, savedName);
      } else if (!CanOpen(linkPath)) {
        // The shell did not say where it saved the link: a program information file
        // for an MS-DOS program takes the place of the link.
        size_t n = std::strlen(linkPath);
        // Only a ".lnk" name is tried as ".pif". The swap keeps the length, so linkPath needs no
        // extra room.
        if (n >= 4 && EqualsIgnoringCase(linkPath + n - 4, ".lnk")) {
          char pif[kPathSize];
          CopyText(pif, linkPath, sizeof pif);
          std::memcpy(pif + n - 4, ".pif", 4);
          if (CanOpen(pif)) std::memcpy(linkPath + n - 4, ".pif", 4);
        }
      }
    }
    file->Release();
  } else if (SUCCEEDED(result)) {
    // QueryInterface reporting success without an interface pointer counts as E_NOINTERFACE.
    result = E_NOINTERFACE;
  }
  link->Release();
  return result;
}

bool CreateShortcut(const char* target, const char* folderText, const char* linkName, const char* arguments,
                    const char* iconPath, int iconIndex, int windowState, bool allUsers, LogFile* log) {
  RunState& run = gEngine.run;
  // All-users places are used only on the NT family; elsewhere the current user's folders are
  // taken.
  allUsers = allUsers && run.isNT;
  ShortcutPlace place = MapShortcutFolder(folderText, std::strlen(folderText), allUsers);

  char folder[kPathSize];
  if (!PlaceFolder(place, allUsers, folder)) return false;
  StripBackslash(folder);
  if (place.subFolderLength && !AppendPathPart(folder, place.subFolder, place.subFolderLength, sizeof folder))
    return false;
  // Stripped again so that a sub-folder ending in a backslash leaves none before the link name is
  // added.
  StripBackslash(folder);
  if (!IsFolder(folder)) {
    char probe[kPathSize + 2];
    CopyText(probe, folder, kPathSize);
    AppendBackslash(probe);
    // CreateFolderPath is given the path with a trailing backslash. Success is judged by testing
    // the folder again, not by a return value.
    CreateFolderPath(probe);
    if (!IsFolder(folder)) {
      LogLine("Shortcut %s in %s: failed, its folder %s cannot be made", linkName, folderText, folder);
      return false;
    }
  }

  char linkPath[kPathSize];
  CopyText(linkPath, folder, sizeof linkPath);
  if (!AppendPathPart(linkPath, linkName, std::strlen(linkName), sizeof linkPath)) return false;
  char savedName[kPathSize];
  const long saved = SaveShellLink(savedName, target, linkPath, arguments, iconPath, iconIndex, windowState);
  LogLine("Shortcut %s to %s: %s", linkPath, target, SUCCEEDED(saved) ? "made" : "failed");
  if (FAILED(saved)) return false;
  // Without a log the shortcut is made but not recorded.
  if (!log) return true;

  char actual[kPathSize] = "";
  // On Vista or later, actual receives the folder taken from savedName when it differs from the
  // one asked for. Otherwise it stays empty.
  if (run.isVistaOrLater && savedName[0]) ActualLinkFolder(savedName, linkPath, std::strlen(linkName), actual, sizeof actual);
  // A record is the depth byte clamped to kMaxShortcutDepth, then the folder, the actual folder
  // and the link's file name, which may now end in ".pif".
  WriteLogByte(log, uint8_t(place.depth > fmt::log::kMaxShortcutDepth ? fmt::log::kMaxShortcutDepth : place.depth));
  WriteCountedString(log, folder);
  WriteCountedString(log, actual);
  WriteCountedString(log, FileNamePart(linkPath));
  return true;
}

void CreateShortcuts(LogFile* log) {
  RunState& run = gEngine.run;
  const CurrentGroup& group = gEngine.current;
  bool chunkStarted = false;
  uint32_t chunkStart = 0, records = 0;

  uint8_t* e = group.firstEntry;
  // Each entry begins with its own size as a 16-bit value, which steps e to the next entry. The
  // walk ends after fileCount entries or at a null pointer.
  for (uint32_t i = 0; e && i < group.fileCount; ++i, e += fmt::LoadU16(e)) {
    const uint32_t flags = fmt::LoadU32(e + E::kFlags);
    // Entries whose flags share no bit with the running system's osClass are skipped.
    if (!(flags & run.osClass)) continue;
    fmt::EntryView view;
    fmt::ViewEntry(e, &view);
    const char* startName = view.strings[E::kSlotStartMenuLinkName];
    const char* desktopName = view.strings[E::kSlotDesktopLinkName];
    if (!*startName && !*desktopName) continue;

    ResolveDestinationPath(e);
    char target[2 * kPathSize];
    CopyText(target, run.scratchPath, sizeof target);
    // For a folder entry, the shortcut points at the resolved path cut at its last backslash.
    if (flags & E::kFolderEntry) CutAtLastBackslash(target, false);
    if (!target[0]) continue;  // nothing to point at

    // The chunk is begun lazily, at the first entry that reaches this point, so a group without
    // shortcuts writes no chunk.
    if (log && !chunkStarted) {
      chunkStart = BeginLogChunk(log, fmt::log::kChunkShortcutRecords);
      chunkStarted = true;
    }
    // Entries that are never uninstalled still get shortcuts but write no records, so records
    // counts only logged successes.
    LogFile* entryLog = (flags & E::kNeverUninstall) ? nullptr : log;
    const uint32_t flags2 = fmt::LoadU32(e + E::kFlags2);

    // Icon files lie in the install folder, or beside the setup program for a file
    // that is used where it lies.
    char base[kPathSize];
    CopyText(base, (flags & E::kUsedInPlace) ? run.modulePath : run.currentInstallDir, sizeof base);
    // For a file used in place, base is the setup program's folder: the module path cut at its
    // last backslash.
    if (flags & E::kUsedInPlace) CutAtLastBackslash(base, true);
    StripBackslash(base);
    auto iconPathOf = [&](const char* iconFile, char* out) {
      out[0] = 0;
      if (!*iconFile) return;
      CopyText(out, base, kPathSize);
      if (!AppendPathPart(out, iconFile, std::strlen(iconFile), kPathSize)) out[0] = 0;
    };
    char icon[kPathSize];

    if (*startName) {
      char* arguments = nullptr;
      ExpandIntoNewBlock(view.strings[E::kSlotStartMenuArguments], &arguments);
      iconPathOf(view.strings[E::kSlotStartMenuIcon], icon);
      const int iconIndex = fmt::LoadU16(e + E::kIconIndex);
      // The Start Menu window state is flags2 under kStartMenuShowMask. The desktop state below
      // sits two bits higher.
      const int state = int(flags2 & E::kStartMenuShowMask);
      const bool allUsers = (flags & E::kStartMenuAllUsers) != 0;
      // The folder list: folder texts separated by ';', a trailing ';' ends it.
      const char* list = view.strings[E::kSlotStartMenuFolders];
      // For "A;B;" this tries "A", then "B", and stops at the trailing ';'. An empty list still
      // makes one call with "", which MapShortcutFolder places directly in Programs. A folder text
      // too long for folderText is skipped.
      for (const char* p = list;;) {
        const char* end = std::strchr(p, ';');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        char folderText[kPathSize];
        if (n < sizeof folderText) {
          std::memcpy(folderText, p, n);
          folderText[n] = 0;
          if (CreateShortcut(target, folderText, startName, arguments ? arguments : "", icon, iconIndex, state, allUsers,
                             entryLog) &&
              entryLog)
            ++records;
        }
        if (!end || !end[1]) break;
        p = end + 1;
      }
      Release(arguments);
    }
    if (*desktopName) {
      char* arguments = nullptr;
      ExpandIntoNewBlock(view.strings[E::kSlotDesktopArguments], &arguments);
      iconPathOf(view.strings[E::kSlotDesktopIcon], icon);
      const int state = int((flags2 & E::kDesktopShowMask) >> 2);
      const bool allUsers = (flags & E::kDesktopAllUsers) != 0;
      // The desktop shortcut always goes to the single place "#Desktop#" with icon index 0.
      if (CreateShortcut(target, "#Desktop#", desktopName, arguments ? arguments : "", icon, 0, state, allUsers,
                         entryLog) &&
          entryLog)
        ++records;
      Release(arguments);
    }
  }
  // The chunk is closed with the number of records written into it.
  if (chunkStarted) EndLogChunk(log, chunkStart, fmt::log::kChunkShortcutRecords, records);
}
