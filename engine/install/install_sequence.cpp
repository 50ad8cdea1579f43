/*
 * Runs one group's installation in three steps that share the copy-phase and run state in gEngine.
 * PreInstall resets the copy phase, runs the required-file, folder, space and lock checks, removes
 * earlier versions as the setup flags ask, lists the entries to fetch beforehand and opens the
 * archive. RunInstallation then calls ExtractNext once per entry and dispatches window messages
 * between entries. PostInstall finishes or discards the staged files and closes the archive and
 * download session. On success it then writes the install log with shortcuts and the uninstall
 * registration, and, unless the package is a fixed-page one, the folder registration and the
 * group's INI, registry, file-edit and after-install entries.
 */
#include "install/install_sequence.h"

#include <windows.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/root_keys.h"
#include "base/run_log.h"
#include "base/system_keys.h"
#include "format/bytes.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/setup_record.h"
#include "install/archive.h"
#include "install/checks.h"
#include "install/deferred_files.h"
#include "install/download.h"
#include "install/external_data.h"
#include "install/extract.h"
#include "install/file_helpers.h"
#include "system/event_actions.h"
#include "system/event_rules.h"
#include "system/file_edits.h"
#include "system/ini_entries.h"
#include "system/install_log.h"
#include "system/registry_entries.h"
#include "system/shortcuts.h"
#include "text/destination_path.h"
#include "text/path_text.h"

namespace E = fmt::entry;
namespace G = fmt::group;

namespace {

// Without a current group header every flag test fails, because this returns 0.
uint16_t GroupFlags() {
  const uint8_t* h = gEngine.current.header;
  return h ? fmt::LoadU16(h + G::kGroupFlags) : 0;
}

uint32_t SetupFlags() {
  const uint8_t* r = gEngine.package.setupRecord;
  return r ? fmt::LoadU32(r + fmt::setup::kFlags) : 0;
}

// Null when there is no current slot; each caller checks the result before using it.
const char* CurrentGroupString(int which) {
  const GroupSlot* slot = gEngine.current.slot;
  return slot ? slot->strings[which] : nullptr;
}

// REG_SZ with its terminating NUL.
void SetString(HKEY key, const char* name, const char* value) {
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(std::strlen(value) + 1));
}

// The run log's account of what is installed where, and why there.
void LogGroupAndFolder() {
  if (!RunLogOn()) return;
  const GroupSlot* slot = gEngine.current.slot;
  const char* name = CurrentGroupString(kGroupName);
  LogLine("Install group %d: %s", gEngine.current.index + 1, name ? name : "");
  static const char* const kSources[] = {
      "the package's default folder", "stored in the registry by an earlier installation",
      "stored in an INI file by an earlier installation", "given on the command line (/DIR= or /D=)",
      "chosen on the folder page"};
  // A folderSource beyond kFolderFromWizard is logged as the default folder, so the index always
  // stays inside kSources.
  const uint8_t source = slot && slot->folderSource <= kFolderFromWizard ? slot->folderSource : 0;
  LogLine("Install folder: %s (%s)", gEngine.run.currentInstallDir, kSources[source]);
  if (PerUserInstall()) LogLine("Scope: the current user only (no administrator rights, nothing machine-wide)");
  LogLine("Files to process: %lu", static_cast<unsigned long>(gEngine.current.fileCount));
}

}  // namespace

bool PreInstall() {
  CopyPhase& cp = gEngine.copy;
  RunState& run = gEngine.run;
  cp.cursor = gEngine.current.firstEntry;
  cp.index = -1;
  cp.count = gEngine.current.fileCount;
  run.installStatus = 0;
  gEngine.package.volumeNumber = 0;
  // The staged names are kept per entry of this group. A list left by an earlier
  // attempt (one that failed before installing, or another group the user went back
  // from) is given up first, with its files, so the list always fits this group.
  DiscardDeferredFiles();
  // One zeroed name pointer per entry of this group; a group with no entries allocates nothing,
  // and pendingTempCount records the list's length.
  if (cp.count && !AllocateZeroed(size_t(cp.count) * sizeof(char*), &cp.pendingTempNames)) {
    run.installStatus = kErrorNoMemory;
    return false;
  }
  cp.pendingTempCount = cp.count;
  LogGroupAndFolder();
  Release(cp.keptNewer);
  // Kept-newer marks exist only for the run log; if this allocation fails, keptNewer stays null
  // and the marking below is skipped.
  if (RunLogOn() && cp.count) AllocateZeroed(cp.count, &cp.keptNewer);

  if (!CheckRequiredFile()) {
    run.installStatus = kErrorRequiredFile;
    return false;
  }
  // The folder, space and lock checks run once per run; a later attempt after they passed skips
  // them.
  if (!cp.folderChecksPassed) {
    if (int r = CheckInstallFolder()) {
      run.installStatus = r;
      return false;
    }
    int space = CheckSpaceAndLocks();
    // Bit 1 reports missing space and bit 2 a locked file; when both are set, no space wins.
    if (space & 1) {
      run.installStatus = kErrorNoSpace;
      return false;
    }
    if (space & 2) {
      run.installStatus = kErrorFileInUse;
      return false;
    }
    cp.folderChecksPassed = true;
  }

  const uint32_t setupFlags = SetupFlags();
  bool removed = false;
  if (setupFlags & fmt::setup::kRemoveOtherGroupVersions) removed = RemoveOtherGroupVersions();
  // The group's own previous version is removed only when removing other groups' versions was not
  // asked for or reported nothing removed.
  if (!removed && (setupFlags & fmt::setup::kRemoveOwnPreviousVersion)) RemoveOwnPreviousVersion();

  // The entries whose data files are fetched before copying: listed afresh for this
  // attempt (the fetched files themselves stay in the fetch folder).
  ReleasePrefetchList();
  uint8_t* e = gEngine.current.firstEntry;
  // Entries vary in length, and each starts with its own size as a u16; the walk stops after count
  // entries or at a null start.
  for (uint32_t i = 0; e && i < cp.count; ++i, e += fmt::LoadU16(e)) {
    uint32_t flags = fmt::LoadU32(e + E::kFlags);
    if ((flags & (E::kUsedInPlace | E::kFolderEntry)) || (fmt::LoadU16(e + E::kKindBits) & E::kKindUninstaller))
      continue;
    if (!(flags & run.osClass)) {
      // An entry not meant for this OS class keeps only its kNotApplicableMask bits and gets no
      // further checks.
      fmt::StoreU32(e + E::kFlags, flags & E::kNotApplicableMask);
      continue;
    }
    int inUse = ResolveDestinationPath(e);
    // ResolveDestinationPath leaves the target in scratchPath; an empty path means the entry has
    // no destination, so it is skipped.
    if (!run.scratchPath[0]) continue;
    bool exists = GetFileAttributesA(run.scratchPath) != INVALID_FILE_ATTRIBUTES;
    if ((flags & E::kNeverOverwrite) && exists) continue;
    // A file in use that already matches the entry in size and checksum needs no copy. A checksum
    // of 0 means the file could not be read, so it never counts as a match.
    if (inUse) {
      uint64_t size = 0;
      uint32_t sum = ChecksumOfFile(run.scratchPath, &size);
      if (size == fmt::LoadU32(e + E::kFileSize) && sum != 0 && sum == fmt::LoadU32(e + E::kChecksum)) continue;
    }
    // When the existing file fails the version check, the entry is marked never-overwrite so the
    // copy phase leaves the file alone, and the log remembers why.
    if ((flags & E::kHasVersionBlock) && exists && !CheckExistingVersion(e)) {
      fmt::StoreU32(e + E::kFlags, flags | E::kNeverOverwrite);
      if (cp.keptNewer) cp.keptNewer[i] = 1;
      continue;
    }
    if (flags & E::kExternalData) AddToPrefetchList(e);
    // A patch needs its base entry's file as well, so a base with external data is fetched too,
    // from whatever group it is in.
    if (fmt::LoadU16(e + E::kKindBits) & E::kKindPatch) {
      uint8_t* base = PatchBaseEntry(e);
      if (base && (fmt::LoadU32(base + E::kFlags) & E::kExternalData)) AddToPrefetchList(base);
    }
  }
  ClosePrefetchList();

  if (int err = OpenArchive()) {
    run.installStatus = err;
    return false;
  }
  // Set only once the archive is open; PostInstall uses it to choose between finishing and
  // discarding the staged files.
  cp.installing = true;
  return true;
}

void RegisterUninstall() {
  const char* product = CurrentGroupString(kGroupFolderName);
  // Nothing is registered without a non-empty folder name and the group's registration flag.
  if (!product || !*product || !(GroupFlags() & G::kRegisterUninstall)) return;
  char key[2 * kPathSize];
  CopyText(key, kUninstallKeyPrefix, sizeof key);
  std::strncat(key, product, sizeof key - 1 - std::strlen(key));
  HKEY root = HKEY_LOCAL_MACHINE;
  if (PerUserInstall()) {
    // Installed for this user only: the registration is the user's, and a machine-wide
    // installation's entry is none of its business.
    root = HKEY_CURRENT_USER;
  } else if (gEngine.run.isNT && !(GroupFlags() & G::kAllUsers)) {
    HKEY old;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &old) == ERROR_SUCCESS) {
      RegDeleteValueA(old, "DisplayName");
      RegDeleteValueA(old, "UninstallString");
      RegCloseKey(old);
    }
    root = HKEY_CURRENT_USER;
  }
  HKEY h;
  // If the key cannot be created under the chosen root, HKCU is tried; if that also fails, nothing
  // is registered or logged.
  if (RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS) {
    root = HKEY_CURRENT_USER;
    if (RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS) return;
  }
  SetString(h, "DisplayName", product);
  // Quoted: unquoted, a path with blanks ("C:\Program Files\...") could be started
  // as a shorter program ("C:\Program.exe").
  char command[kPathSize + 2];
  CopyText(command, "\"", sizeof command);
  AppendText(command, gEngine.copy.uninstallerPath, sizeof command);
  AppendText(command, "\"", sizeof command);
  SetString(h, "UninstallString", command);
  RegCloseKey(h);
  LogLine("Uninstall registration: %s\\%s", root == HKEY_CURRENT_USER ? "HKCU" : "HKLM", key);
}

void RegisterInstallFolder() {
  char folder[kPathSize];
  CopyText(folder, gEngine.run.currentInstallDir, sizeof folder);
  StripBackslash(folder);
  const uint8_t* header = gEngine.current.header;
  if (!header) return;
  const uint16_t flags = GroupFlags();
  const char* subkey = CurrentGroupString(kGroupRegistrySubkey);
  const char* valueText = CurrentGroupString(kGroupRegistryValue);
  if ((flags & G::kStoreFolderInRegistry) && subkey) {
    uint32_t index = fmt::LoadU32(header + G::kRootIndex);
    REGSAM access = KEY_ALL_ACCESS;
    // The 64-bit registry view is asked for only on NT.
    if (gEngine.run.isNT && (flags & G::kRegistry64)) access |= KEY_WOW64_64KEY;
    char names[kPathSize];
    CopyText(names, valueText ? valueText : "", sizeof names);
    const char* machineName = names;
    const char* userName = names;
    // With root index 4, a value text "a\b" names value a under that root and value b under the
    // HKCU fallback; without a backslash, both use the whole text.
    if (index == 4) {
      if (char* slash = std::strchr(names, '\\')) {
        *slash = 0;
        userName = slash + 1;
      }
    }
    HKEY h;
    if (RegCreateKeyExA(RootKeyFromIndex(index), subkey, 0, nullptr, 0, access, nullptr, &h, nullptr) ==
        ERROR_SUCCESS) {
      SetString(h, machineName, folder);
      RegCloseKey(h);
    } else if (index == 4 &&
               RegCreateKeyExA(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) ==
                   ERROR_SUCCESS) {
      SetString(h, userName, folder);
      RegCloseKey(h);
    }
  }
  const char* ini = CurrentGroupString(kGroupIniFile);
  const char* section = CurrentGroupString(kGroupIniSection);
  const char* key = CurrentGroupString(kGroupIniKey);
  if ((flags & G::kStoreFolderInIni) && ini && section && key) {
    WritePrivateProfileStringA(section, key, folder, ini);
    // All-null arguments make Windows flush its cached copy of the INI file, so the value reaches
    // the disk now.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini);
  }
}

void PostInstall(int flag) {
  CopyPhase& cp = gEngine.copy;
  RunState& run = gEngine.run;
  (void)flag;
  // A failed install or one whose copy phase never started drops its staged files; otherwise they
  // are put in place.
  if (run.installStatus != 0 || !cp.installing)
    DiscardDeferredFiles();
  else
    FinishDeferredFiles();
  CloseArchive();
  CloseDownloadSession();
  if (run.installStatus == 0) {
    // Shortcuts are logged between the file records and the prepared block; the
    // uninstall registration follows them.
    LogFile* log = BeginInstallLog();
    CreateShortcuts(log);
    if (cp.uninstallerPath[0]) RegisterUninstall();
    EndInstallLog(log);
    // Fixed-page packages stop after the install log: no folder registration and no system
    // entries.
    if (!gEngine.package.fixedPagePackage) {
      RegisterInstallFolder();
      ApplyIniEntries();
      ApplyRegistryEntries();
      ApplyFileEdits();
      RunEventActions(events::kAfterInstall, events::kAllKinds, true);
    }
  }
  DiscardDeferredFiles();
  Release(cp.keptNewer);
  cp.installing = false;
}

void RunInstallation(int flag) {
  if (!PreInstall()) return;
  while (ExtractNext()) {
    // Between files as within them, messages wait for the pump to be due.
    if (!PumpIsDue()) continue;
    MSG msg;
    // PeekMessage only checks that a message is waiting, and GetMessage takes it. A WM_QUIT makes
    // GetMessage return 0, which ends this inner loop but not the copy loop.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!GetMessageA(&msg, nullptr, 0, 0)) break;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  PostInstall(flag);
}
