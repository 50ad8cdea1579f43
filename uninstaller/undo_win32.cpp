/*
 * Carries out the removal steps on a Removal record that PrepareRemoval must fill first: it zeroes
 * the record, finds the program's own path and folder, and lists shell and system folders that
 * folder-chain removal must leave. The undo steps walk one LogRun's shortcut, file and
 * registry-key records. Each failure goes through NoteWhatStays, which raises outcome.failures and
 * appends a line to the fixed report buffer, and the step then goes on. Files in use are put on
 * the restart-time delete list and counted in outcome.pendingAtRestart. StartSelfRemoval launches
 * a temporary copy whose RunSelfRemoval waits on an inherited process handle before deleting the
 * original.
 */
#include "uninstaller/undo_win32.h"

#include <shlobj.h>

#include <cstring>

#include "base/memory.h"
#include "base/system_keys.h"
#include "base/system_library.h"

namespace flog = fmt::log;

namespace uninstall {

namespace {

// A record's folder and name as the report shows them (cut to fit; the log holds no
// NUL in them).
void NoteRecord(Removal* r, const char* what, const flog::CountedView& folder, const flog::CountedView& name) {
  char shown[200];
  // The folder takes at most 120 of the 200 bytes, so the separator, part of the name and the
  // terminator still fit.
  size_t n = folder.length < 120 ? folder.length : 120;
  std::memcpy(shown, folder.text, n);
  if (name.length) shown[n++] = '\\';
  // Example: with a 120-byte folder and a name, n is 121 after the backslash, so m is at most 200
  // - 121 - 1 = 78 and the terminator lands at index 199 at most.
  const size_t m = name.length < sizeof shown - n - 1 ? name.length : sizeof shown - n - 1;
  std::memcpy(shown + n, name.text, m);
  shown[n + m] = 0;
  NoteWhatStays(r, what, shown);
}

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Both codes mean the target is already absent, which the callers treat as done.
bool Gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Deletes a file, now or, when it is in use, at the next restart.
void DeleteOrSchedule(Removal* r, const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  // A path that does not exist returns quietly and is not counted as a failure.
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;  // a folder where a file was: not ours
  // DeleteFileA fails on a read-only file, so these attributes are cleared first; setting
  // FILE_ATTRIBUTE_NORMAL drops every other attribute bit as well.
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  // GetLastError is read straight after DeleteFileA, so a file that vanished in the meantime
  // counts as deleted.
  if (DeleteFileA(path) || Gone(GetLastError())) return;
  // A null destination with MOVEFILE_DELAY_UNTIL_REBOOT puts the file on the boot-time delete
  // list; it is counted as pending, not as a failure.
  if (MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    ++r->outcome.pendingAtRestart;
    return;
  }
  NoteWhatStays(r, "File: ", path);
}

// RemoveDirectoryA fails on a folder that still holds entries, so this callback removes only empty
// folders.
bool RemoveFolder(const char* path, void*) { return RemoveDirectoryA(path) != FALSE; }

// Removes folder when empty, then its parents (RemoveEmptyChain).
void RemoveFolderChain(const Removal* r, char* folder, const char* top, unsigned levels) {
  RemoveEmptyChain(folder, top, levels, r->protectedFolders, r->protectedCount, RemoveFolder, nullptr);
}

// A counted string of the log as a full path (absolute only), or false.
bool FolderText(const flog::CountedView& s, char* out) {
  // An empty base folder and an empty name make RecordPath convert only the folder text; a
  // relative result is rejected because it has no folder to be resolved against.
  bool relative = false;
  const flog::CountedView none{"", 0};
  return RecordPath("", s, none, out, &relative) && !relative;
}

void DeleteLink(Removal* r, const flog::CountedView& folder, const flog::CountedView& name, unsigned depth) {
  char path[kPathCapacity];
  bool relative = false;
  // A shortcut needs an absolute path and a non-empty link name; anything else is only reported.
  if (!RecordPath("", folder, name, path, &relative) || relative || name.length == 0) {
    NoteRecord(r, "Shortcut (not a plain path): ", folder, name);
    return;
  }
  DeleteOrSchedule(r, path);
  char chain[kPathCapacity];
  // The folder chain starts at the link's folder, has no top folder, and is bounded by depth + 1
  // levels and the protected list.
  if (FolderText(folder, chain)) RemoveFolderChain(r, chain, nullptr, depth + 1);
}

// Lowers the shared use count of path; the count left (0 when there was none or it
// reached 0, and the value is then gone).
DWORD LowerSharedCount(const char* path) {
  HKEY key;
  // If the key cannot be opened, 0 is returned, so the caller treats the file as unshared and
  // deletes it.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return 0;
  DWORD type = 0, count = 0, size = sizeof count;
  DWORD left = 0;
  // Only a 4-byte count above 1 is lowered and written back with its original type. Example: 3
  // becomes 2, is returned, and the file stays. A count of 1 or 0, a missing value, or data of
  // another size deletes the value and returns 0.
  if (RegQueryValueExA(key, path, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) == ERROR_SUCCESS &&
      size == sizeof count && count > 1) {
    left = count - 1;
    RegSetValueExA(key, path, 0, type, reinterpret_cast<const BYTE*>(&left), sizeof left);
  } else {
    RegDeleteValueA(key, path);
  }
  RegCloseKey(key);
  return left;
}

// Takes the font out of the running system and out of the fonts list: every value
// whose data names the file.
void RemoveFontOf(const Removal* r, const char* path) {
  // The font is unloaded from the running session before its registry values go and before the
  // caller deletes the file.
  RemoveFontResourceA(path);
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, FontsKeyFor(r->nt), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) ==
      ERROR_SUCCESS) {
    for (DWORD i = 0;;) {
      char name[kPathCapacity * 2], data[kPathCapacity];
      // One byte of data is held back, so the terminator still fits when the stored string has
      // none.
      DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
      const LONG got = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
      if (got == ERROR_NO_MORE_ITEMS) break;
      if (got == ERROR_SUCCESS && type == REG_SZ) {
        // The index is clamped so that it stays inside data whatever size came back.
        data[dataSize < sizeof data ? dataSize : sizeof data - 1] = 0;
        // After a deletion, the later values shift down one index, so i stays put. A failed
        // delete, a value that does not match, or an oversized entry advances i instead.
        if (NamesFontFile(data, path) && RegDeleteValueA(key, name) == ERROR_SUCCESS) continue;  // same index again
      }
      ++i;
    }
    RegCloseKey(key);
  }
  DWORD_PTR result;
  // The timeout keeps a window that does not answer from holding up the uninstaller for long.
  SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_NORMAL, 5000, &result);
}

// Unregisters a COM server with the system's regsvr32, by its full path, and waits.
void UnregisterComServer(const char* path) {
  char program[MAX_PATH + 32];
  // The full path is passed both as the application name and, quoted, in the command line, so
  // CreateProcessA does no search of its own.
  if (!SystemProgramPath("regsvr32.exe", program)) return;
  char line[2 * MAX_PATH + 64];
  // The fixed text adds 11 characters and a terminator; the margin of 16 covers them.
  if (std::strlen(program) + std::strlen(path) + 16 >= sizeof line) return;
  std::strcpy(line, "\"");
  std::strcat(line, program);
  // /u unregisters the server and /s suppresses regsvr32's message boxes.
  std::strcat(line, "\" /u /s \"");
  std::strcat(line, path);
  std::strcat(line, "\"");
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(program, line, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi))
    return;
  // The wait is capped at one minute; after that, the caller goes on to delete the file
  // regardless.
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// Deletes key and everything below it; depth bounds the walk.
bool DeleteKeyTree(HKEY parent, const char* name, int depth) {
  HKEY key;
  // A key that cannot be opened is either absent, which counts as deleted, or gets a plain
  // RegDeleteKeyA attempt.
  if (RegOpenKeyExA(parent, name, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE, &key) != ERROR_SUCCESS)
    return Gone(GetLastError()) || RegDeleteKeyA(parent, name) == ERROR_SUCCESS;
  bool ok = true;
  // From 64 levels down the subkeys are not walked, so deleting such a key rests on RegDeleteKeyA
  // alone.
  if (depth < 64) {
    // Each success shifts the remaining subkeys down to the same index, and each failure steps
    // past the subkey that stays; the loop ends when enumeration runs out.
    for (DWORD skipped = 0;;) {
      char sub[256];
      DWORD size = sizeof sub;
      if (RegEnumKeyExA(key, skipped, sub, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (!DeleteKeyTree(key, sub, depth + 1)) {
        ok = false;
        ++skipped;
      }
    }
  }
  RegCloseKey(key);
  const LONG gone = RegDeleteKeyA(parent, name);
  // True only if every subkey went and the key itself is gone now; an absent key counts as gone.
  return ok && (gone == ERROR_SUCCESS || Gone(DWORD(gone)));
}

// Roots are logged as 32-bit values, and sign-extending them through int32_t rebuilds predefined
// handles such as HKEY_LOCAL_MACHINE, whose top bit is set, at pointer width.
HKEY RootOf(uint32_t root) { return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(LONG_PTR(int32_t(root)))); }

struct KeyVisit {
  Removal* removal;
};

void RemoveKey(uint32_t root, const char* path, uint16_t length, void* context) {
  Removal* r = static_cast<KeyVisit*>(context)->removal;
  char key[kPathCapacity];
  // RemovableKey both decides whether the record may go and fills the key name; a refused record
  // is reported with its raw text.
  if (!RemovableKey(root, path, length, key)) {
    const flog::CountedView shown{path, length}, none{"", 0};
    NoteRecord(r, "Registry key (not below a product's key): ", shown, none);
    return;
  }
  HKEY probe;
  // A key that cannot be opened for reading is treated as already gone and is not counted as a
  // failure.
  if (RegOpenKeyExA(RootOf(root), key, 0, KEY_READ, &probe) != ERROR_SUCCESS) return;
  RegCloseKey(probe);
  if (!DeleteKeyTree(RootOf(root), key, 0)) NoteWhatStays(r, "Registry key: ", key);
}

void AddProtected(Removal* r, const char* folder) {
  // Once the table is full, further folders are skipped without notice and are then not protected.
  if (r->protectedCount >= kMaxProtectedFolders || !folder[0]) return;
  char* slot = r->protectedStore[r->protectedCount];
  CopyText(slot, folder, MAX_PATH);
  StripBackslash(slot);
  // The pointer table points into protectedStore, so the Removal record must not move while these
  // pointers are in use.
  r->protectedFolders[r->protectedCount++] = slot;
}

}  // namespace

void NoteWhatStays(Removal* r, const char* what, const char* path) {
  ++r->outcome.failures;
  // need covers what, path, the newline and the terminator; the check adds one spare byte.
  // Example: with 2040 bytes used, a 6-byte what and a 3-byte path need 11 + 1 more, which passes
  // 2048, so the line is dropped and only reportDropped grows.
  const size_t need = std::strlen(what) + std::strlen(path) + 2;
  if (r->reportUsed + need + 1 > sizeof r->report) {
    ++r->reportDropped;
    return;
  }
  char* at = r->report + r->reportUsed;
  std::strcpy(at, what);
  std::strcat(at, path);
  std::strcat(at, "\n");
  // reportUsed excludes the terminator, so the next line overwrites it and report stays one
  // NUL-terminated string.
  r->reportUsed += std::strlen(at);
}

bool PrepareRemoval(Removal* r) {
  // Zeroing leaves every count at 0 and every string empty, including logPath when it is skipped
  // below.
  std::memset(r, 0, sizeof *r);
  // The high bit of GetVersion is clear on NT-based systems; nt later selects the fonts registry
  // key.
  r->nt = (GetVersion() & 0x80000000u) == 0;
  const DWORD n = GetModuleFileNameA(nullptr, r->ownPath, sizeof r->ownPath);
  if (n == 0 || n >= sizeof r->ownPath - 1) return false;
  // sizeof kLogFileSuffix includes its terminator, so this test checks that the whole joined path
  // fits in logPath.
  if (n + sizeof fmt::log::kLogFileSuffix <= sizeof r->logPath) {
    CopyText(r->logPath, r->ownPath, sizeof r->logPath);
    std::strcat(r->logPath, fmt::log::kLogFileSuffix);
  }
  CopyText(r->ownFolder, r->ownPath, sizeof r->ownFolder);
  char* slash = std::strrchr(r->ownFolder, '\\');
  if (!slash) return false;
  // Cutting just after the last backslash keeps the backslash in ownFolder; ownFolderBare then
  // drops it.
  slash[1] = 0;
  CopyText(r->ownFolderBare, r->ownFolder, sizeof r->ownFolderBare);
  StripBackslash(r->ownFolderBare);
  static const int kSpecial[] = {
      CSIDL_PROGRAMS,         CSIDL_COMMON_PROGRAMS, CSIDL_STARTMENU,         CSIDL_COMMON_STARTMENU,
      CSIDL_STARTUP,          CSIDL_COMMON_STARTUP,  CSIDL_DESKTOPDIRECTORY,  CSIDL_COMMON_DESKTOPDIRECTORY,
      CSIDL_APPDATA,          CSIDL_COMMON_APPDATA,  CSIDL_PROGRAM_FILES,     CSIDL_PROGRAM_FILES_COMMON,
      CSIDL_PROFILE,          CSIDL_FONTS,
  };
  for (int csidl : kSpecial) {
    char folder[MAX_PATH];
    // A folder the shell cannot supply is skipped.
    if (SHGetSpecialFolderPathA(nullptr, folder, csidl, FALSE)) AddProtected(r, folder);
    static const char kQuickLaunch[] = "\\Microsoft\\Internet Explorer\\Quick Launch";
    // Only the two application-data folders get a Quick Launch folder protected below them; the
    // length check keeps the appended text inside folder.
    if ((csidl == CSIDL_APPDATA || csidl == CSIDL_COMMON_APPDATA) &&
        SHGetSpecialFolderPathA(nullptr, folder, csidl, FALSE) && std::strlen(folder) + sizeof kQuickLaunch <= sizeof folder) {
      std::strcat(folder, kQuickLaunch);
      AddProtected(r, folder);
    }
  }
  char folder[MAX_PATH];
  // 14 shell folders and 2 Quick Launch folders come before these two, so all 18 fit in the 20
  // slots.
  if (GetWindowsDirectoryA(folder, sizeof folder)) AddProtected(r, folder);
  if (GetSystemDirectoryA(folder, sizeof folder)) AddProtected(r, folder);
  return true;
}

void UndoShortcuts(Removal* r, const LogRun& run) {
  size_t at = 0;
  for (uint32_t i = 0; i < run.shortcutCount; ++i) {
    flog::ShortcutRecordView s;
    if (!flog::ReadShortcutRecord(run.shortcuts, &at, &s)) return;  // checked before: cannot happen
    // When the record holds the folder the link actually went to, that link is removed as well as
    // the one in the recorded folder.
    if (s.actualFolder.length) DeleteLink(r, s.actualFolder, s.linkName, s.depth);
    DeleteLink(r, s.folder, s.linkName, s.depth);
  }
}

void UndoFiles(Removal* r, const LogRun& run) {
  size_t at = 0;
  for (uint32_t i = 0; i < run.fileCount; ++i) {
    flog::FileRecordView f;
    if (!flog::ReadFileRecord(run.files, &at, &f)) return;
    char path[kPathCapacity];
    bool relative = false;
    // Relative records are resolved against the uninstaller's own folder.
    if (!RecordPath(r->ownFolder, f.folder, f.name, path, &relative)) {
      NoteRecord(r, "File (not a plain path): ", f.folder, f.name);
      continue;
    }
    if (f.name.length == 0 || lstrcmpiA(path, r->ownPath) == 0) continue;  // folders later, itself at the end
    // A shared file stays while other installations still count on it.
    if ((f.flags & flog::kRecordShared) && LowerSharedCount(path) > 0) continue;
    // The existence test comes after the shared count, so a count is lowered even for a file that
    // is already gone.
    if (!Exists(path)) continue;
    // Unregistering and font removal need the file on disk, so they run before the delete.
    if (f.flags & flog::kRecordComServer) UnregisterComServer(path);
    if (f.flags & flog::kRecordFont) RemoveFontOf(r, path);
    DeleteOrSchedule(r, path);
  }
}

void RemoveEmptyFolders(Removal* r, const LogRun& run) {
  size_t at = 0;
  for (uint32_t i = 0; i < run.fileCount; ++i) {
    flog::FileRecordView f;
    if (!flog::ReadFileRecord(run.files, &at, &f)) return;
    char path[kPathCapacity];
    bool relative = false;
    if (!RecordPath(r->ownFolder, f.folder, f.name, path, &relative)) continue;
    if (relative) {
      // From the file's folder (or the folder itself) up to the uninstaller's folder,
      // which goes with the uninstaller at the end.
      if (f.name.length && !ParentBelow(path, r->ownFolderBare)) continue;
      // MAX_PATH levels is a bound no real path reaches, so the top folder and the protected list
      // are what bound the chain.
      RemoveFolderChain(r, path, r->ownFolderBare, MAX_PATH);
    } else if (!f.name.length) {
      RemoveFolderChain(r, path, nullptr, 1);  // a folder the installation made, itself only
    }
  }
}

void UndoRegistryKeys(Removal* r, const LogRun& run) {
  KeyVisit visit{r};
  // ForEachRegistryKey hands each key record to RemoveKey, with visit as its context.
  ForEachRegistryKey(run, RemoveKey, &visit);
}

void RemoveUninstallRegistration(Removal* r) {
  // The prefix ends with a backslash, which a key name may not.
  char prefix[sizeof kUninstallKeyPrefix];
  CopyText(prefix, kUninstallKeyPrefix, sizeof prefix);
  StripBackslash(prefix);
  static const HKEY kRoots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
  for (HKEY root : kRoots) {
    HKEY list;
    // A root without the uninstall list is skipped.
    if (RegOpenKeyExA(root, prefix, 0, KEY_READ | KEY_WRITE, &list) != ERROR_SUCCESS) continue;
    for (DWORD i = 0;;) {
      char name[256];
      DWORD size = sizeof name;
      // Enumeration ends at the first error, including a subkey name too long for name.
      if (RegEnumKeyExA(list, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      char value[2 * MAX_PATH];
      // One byte is held back for the terminator written below.
      DWORD valueSize = sizeof value - 1, type = 0;
      HKEY entry;
      bool ours = false;
      if (RegOpenKeyExA(list, name, 0, KEY_QUERY_VALUE, &entry) == ERROR_SUCCESS) {
        if (RegQueryValueExA(entry, "UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(value), &valueSize) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
          value[valueSize < sizeof value ? valueSize : sizeof value - 1] = 0;
          // NamesProgram decides whether the uninstall string refers to this program's own path.
          ours = NamesProgram(value, r->ownPath);
        }
        RegCloseKey(entry);
      }
      if (ours && DeleteKeyTree(list, name, 0)) continue;  // the next one moved to index i
      // A matching entry that could not be deleted is reported and stepped over.
      if (ours) NoteWhatStays(r, "Uninstall registration: ", name);
      ++i;
    }
    RegCloseKey(list);
  }
}

bool StartSelfRemoval(Removal* r) {
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  char folder[MAX_PATH + 40] = "";
  bool made = false;
  // 40 bytes are kept for the folder name: the fixed text and two numbers of up to ten digits each
  // need at most 37 characters and a terminator.
  if (n > 0 && n < sizeof temp - 40) {
    // A folder of our own: created here and now, never one that was there.
    for (DWORD attempt = 0; attempt < 100 && !made; ++attempt) {
      wsprintfA(folder, "%sferry-uninstall-%lu-%lu", temp, GetCurrentProcessId(), GetTickCount() + attempt);
      // CreateDirectoryA fails on an existing name, and each attempt adds one to the tick count,
      // so a clash moves on to a new name.
      made = CreateDirectoryA(folder, nullptr) != FALSE;
    }
  }
  if (made) {
    char copy[MAX_PATH + 80];
    wsprintfA(copy, "%s\\ferry-uninstall.exe", folder);
    HANDLE self = nullptr;
    // With TRUE, CopyFileA never overwrites an existing file. The handle to this process carries
    // only SYNCHRONIZE and is inheritable, so the copy can wait for this process to end.
    if (CopyFileA(r->ownPath, copy, TRUE) &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0)) {
      char line[2 * MAX_PATH + 120];
      // The handle value follows /W and the original path follows /Z; in the copy they become
      // options.waitHandle and options.cleanupPath.
      wsprintfA(line, "\"%s\" /W%lu /Z\"%s\"", copy, static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(self)),
                r->ownPath);
      STARTUPINFOA si;
      std::memset(&si, 0, sizeof si);
      si.cb = sizeof si;
      PROCESS_INFORMATION pi;
      const bool started =
          CreateProcessA(copy, line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, folder, &si, &pi) != FALSE;
      // This process's own handle is closed whether or not the start worked.
      CloseHandle(self);
      if (started) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return true;
      }
    }
    // If the copy could not be made or started, it and its folder are removed before the fallback
    // below.
    DeleteFileA(copy);
    RemoveDirectoryA(folder);
  }
  // No copy could run: both go at the next restart (the folder only if empty then).
  const bool file = MoveFileExA(r->ownPath, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
  // Its result is not checked; success is judged by the file alone.
  MoveFileExA(r->ownFolderBare, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return file;
}

void RunSelfRemoval(const Options& options) {
  HANDLE waited = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(options.waitHandle));
  // The wait is capped at one minute; the delete below retries in case the file is still held.
  WaitForSingleObject(waited, 60000);
  CloseHandle(waited);
  char own[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, own, sizeof own);
  if (n == 0 || n >= sizeof own - 1) return;
  WIN32_FILE_ATTRIBUTE_DATA mine, target;
  // Only a non-folder of exactly this copy's size is deleted, so a cleanup path that names some
  // other file is left alone.
  if (GetFileAttributesExA(own, GetFileExInfoStandard, &mine) &&
      GetFileAttributesExA(options.cleanupPath, GetFileExInfoStandard, &target) &&
      !(target.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && mine.nFileSizeLow == target.nFileSizeLow &&
      mine.nFileSizeHigh == target.nFileSizeHigh) {
    // The uninstaller may take a moment to let go of its file after it ended.
    const DWORD start = GetTickCount();
    while (!DeleteFileA(options.cleanupPath) && !Gone(GetLastError()) && GetTickCount() - start < 5000) Sleep(100);
    char folder[MAX_PATH];
    CopyText(folder, options.cleanupPath, sizeof folder);
    if (char* slash = std::strrchr(folder, '\\')) {
      *slash = 0;
      if (std::strlen(folder) > 3) RemoveDirectoryA(folder);
    }
  }
  // This copy and its folder go at the next restart.
  MoveFileExA(own, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  if (char* slash = std::strrchr(own, '\\')) {
    *slash = 0;
    // Cutting at the last backslash leaves the temporary folder; it is queued after the file, so
    // the file is gone by the time the folder's turn comes.
    MoveFileExA(own, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
}

}  // namespace uninstall
