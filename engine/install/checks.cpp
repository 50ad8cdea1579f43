/*
 * Runs the checks that come before the copy phase, working on the current group's entries and the
 * shared state in gEngine. Entries are variable-length records walked by ForEachEntry. Results
 * pass through run fields: scratchPath holds an entry's resolved destination, and errorSubject
 * names the file or path behind a failure. CheckSpaceAndLocks and ShowSpaceFigures measure the
 * volume of run.currentInstallDir, which CheckInstallFolder normalizes and makes the current
 * directory. RemovePreviousVersion finds an earlier installation's uninstaller through the
 * registry, checks it, runs it with chosen switches and then tries to delete it.
 */
#include "install/checks.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/system_keys.h"
#include "base/system_library.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "format/setup_record.h"
#include "format/version_block.h"
#include "install/file_helpers.h"
#include "package/messages.h"
#include "system/folder_path.h"
#include "system/run_program.h"
#include "text/destination_path.h"
#include "text/folder_variables.h"
#include "text/message_text.h"
#include "text/path_text.h"

namespace E = fmt::entry;

namespace {

uint32_t U32(const uint8_t* entry, uint32_t field) { return fmt::LoadU32(entry + field); }

// Also used as a plain existence test for a path without wildcards. The search handle is only
// needed for the answer, so it is closed at once.
bool AnyFileMatches(const char* pattern) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern, &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

// Returns 0 when no group header is loaded, so every group flag test then fails.
uint16_t GroupFlags() {
  const uint8_t* h = gEngine.current.header;
  return h ? fmt::LoadU16(h + fmt::group::kGroupFlags) : 0;
}

// Walks the current group's entries.
template <typename F>
void ForEachEntry(F f) {
  // A null firstEntry walks nothing. Otherwise exactly fileCount entries are visited.
  uint8_t* e = gEngine.current.firstEntry;
  for (uint32_t i = 0; e && i < gEngine.current.fileCount; ++i) {
    f(e);
    // Each entry starts with its own 16-bit length, which leads to the next entry.
    e += fmt::LoadU16(e);
  }
}

// The module is only mapped for reading resources, and a dialog resource with id 109 marks the
// program as "ours".
bool CarriesUninstallerDialog(HMODULE module) {
  return FindResourceA(module, MAKEINTRESOURCEA(109), MAKEINTRESOURCEA(5) /* RT_DIALOG */) != nullptr;
}

// The install folder of group: this run's folder for the current group, else the
// folder the group's own discovery found.
const char* OwnFolder(int group) {
  if (group == gEngine.current.index) return gEngine.run.currentInstallDir;
  return gEngine.package.groups[group].installDirBuffer;
}

// True when path lies directly in folder (compared without regard to case, a closing
// backslash or not).
bool LiesIn(const char* path, const char* folder) {
  // An empty or missing folder never matches, so a group without a known folder accepts no path.
  if (!folder || !*folder) return false;
  char expected[kPathSize], actual[kPathSize];
  CopyText(expected, folder, sizeof expected);
  StripBackslash(expected);
  CopyText(actual, path, sizeof actual);
  // actual is cut to the folder that holds path; when that cut fails, the path cannot be matched.
  if (!CutAtLastBackslash(actual, true)) return false;
  StripBackslash(actual);
  return EqualsIgnoringCase(expected, actual);
}

}  // namespace

bool IsElevated() {
  if (!gEngine.run.isNT) return false;  // Windows 9x: no rights to gain
  // An administrator's token that is in force (not filtered by UAC) holds the
  // Administrators group as an enabled group.
  typedef BOOL(WINAPI * Membership)(HANDLE, PSID, PBOOL);
  HMODULE advapi = GetModuleHandleA("advapi32.dll");
  Membership check =
      advapi ? reinterpret_cast<Membership>(reinterpret_cast<void*>(GetProcAddress(advapi, "CheckTokenMembership")))
             : nullptr;
  if (!check) return true;  // Windows NT 4: cannot tell, so take the careful side
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  // Failing to build the Administrators SID also counts as elevated, the careful side.
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators))
    return true;
  BOOL member = FALSE;
  // A failed membership check is likewise taken as membership.
  if (!check(nullptr, administrators, &member)) member = TRUE;
  FreeSid(administrators);
  return member != FALSE;
}

uint32_t FreeSpaceKB(const char* path, uint32_t* clusterKB) {
  // Set first so that every early return still leaves the documented 1 KiB.
  if (clusterKB) *clusterKB = 1;
  if (!path || !*path) return kSpaceUnknown;
  char work[MAX_PATH + 2];
  CopyText(work, path, MAX_PATH);
  // For "X:\..." the query goes to the drive root: work is cut to "X:\".
  bool drive = work[0] && work[1] == ':' && work[2] == '\\';
  if (drive) work[3] = 0;
  bool unc = work[0] == '\\' && work[1] == '\\';
  uint32_t result = kSpaceUnknown;
  typedef BOOL(WINAPI * FreeEx)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  // GetDiskFreeSpaceExA is looked up at run time. Without it, only the cluster-based estimate
  // below is used.
  if (HMODULE kernel = LoadLibraryA("KERNEL32.DLL")) {
    FreeEx freeEx = reinterpret_cast<FreeEx>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetDiskFreeSpaceExA")));
    if (freeEx) {
      char query[MAX_PATH + 2];
      CopyText(query, work, MAX_PATH);
      // A share path is queried with a closing backslash, and any other non-drive path without
      // one.
      if (unc)
        AppendBackslash(query);
      else if (!drive)
        StripBackslash(query);
      ULARGE_INTEGER available, total, totalFree;
      if (freeEx(query, &available, &total, &totalFree))
        result = available.HighPart >= 0x400 ? kSpaceHuge : uint32_t(available.QuadPart / 1024);
    }
    FreeLibrary(kernel);
  }
  // When the exact figure is known and no cluster size was asked for, the second query is skipped.
  if (result != kSpaceUnknown && !clusterKB) return result;
  DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
  // Non-drive paths (shares, relative paths) query the root of the current directory instead. On
  // failure, the Ex result or kSpaceUnknown stands.
  if (!GetDiskFreeSpaceA(drive ? work : nullptr, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    return result;
  uint32_t clusterBytes = bytesPerSector * sectorsPerCluster;
  // Fallback in KiB, dividing before multiplying keeps the product smaller. For example, 4096-byte
  // clusters with 1000 free give 16 * 1000 / 4 = 4000 KiB.
  if (result == kSpaceUnknown) result = (clusterBytes / 256) * freeClusters / 4;
  if (clusterKB) {
    *clusterKB = (clusterBytes + 1023) / 1024;
    // A zero cluster size would give 0, so it is raised to the documented minimum of 1.
    if (*clusterKB == 0) *clusterKB = 1;
  }
  return result;
}

int CheckSpaceAndLocks() {
  RunState& run = gEngine.run;
  uint32_t clusterKB = 1;
  uint32_t free = FreeSpaceKB(run.currentInstallDir, &clusterKB);
  uint64_t total = 0, largest = 0;  // KiB of whole clusters
  int result = 0;
  gEngine.copy.readOnlyFiles = false;
  // In quick mode most entries are counted at full size without looking at the disk.
  const bool quick = GroupFlags() & fmt::group::kQuickSpaceEstimate;
  ForEachEntry([&](uint8_t* e) {
    uint32_t flags = U32(e, E::kFlags);
    // Entries used in place, folder entries and entries not meant for this system class
    // (run.osClass) take no space.
    if ((flags & (E::kUsedInPlace | E::kFolderEntry)) || !(flags & run.osClass)) return;
    uint32_t kind = U32(e, E::kDestinationKind);
    const uint32_t n = ClustersKB(U32(e, E::kFileSize), clusterKB);
    // Fonts and entries that must not be in use always take the full path below, because they need
    // the existing file.
    if (quick && kind != E::kDestFonts && !(flags & E::kMustNotBeInUse)) {
      total += n;
      if (n > largest) largest = n;
      return;
    }
    // Fills scratchPath with the destination. A nonzero result is taken below as the file being
    // locked.
    int inUse = ResolveDestinationPath(e);
    // An entry whose destination resolves to nothing adds no space.
    if (!run.scratchPath[0]) return;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(run.scratchPath, &data);
    // No existing file: the whole packaged size is needed.
    if (h == INVALID_HANDLE_VALUE) {
      total += n;
      return;
    }
    FindClose(h);
    const uint32_t existing = ClustersKB(data.nFileSizeLow, clusterKB);
    // Only the growth counts. A 40 KiB file replacing a 12 KiB one adds 28 KiB, and a smaller one
    // adds nothing.
    if (existing < n) total += n - existing;
    if (n > largest) largest = n;
    // Writes into the entry itself, so an existing font is never uninstalled later.
    if (kind == E::kDestFonts) fmt::StoreU32(e + E::kFlags, flags | E::kNeverUninstall);
    bool readOnly = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    if (readOnly && kind != E::kDestFonts) gEngine.copy.readOnlyFiles = true;
    // Only the first locked file is looked for, so errorSubject names that one.
    if ((flags & E::kMustNotBeInUse) && !(result & 2)) {
      bool locked = inUse != 0;
      if (!locked) {
        // The read-only attribute is lifted for the write probe and restored afterwards; otherwise
        // the open would fail as if the file were locked.
        if (readOnly) SetFileAttributesA(run.scratchPath, data.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        // No sharing is allowed, so the open fails while any other handle to the file is open.
        HANDLE w = CreateFileA(run.scratchPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        locked = w == INVALID_HANDLE_VALUE;
        if (!locked) CloseHandle(w);
        if (readOnly) SetFileAttributesA(run.scratchPath, data.dwFileAttributes);
      }
      if (locked) {
        result |= 2;
        CopyText(run.errorSubject, run.scratchPath, kPathSize);
      }
    }
  });
  // Space is short when the total plus the largest single file reaches the free space. For
  // example, free 1000 KiB, total 900 and largest 100 set bit 0.
  if (free != kSpaceUnknown && largest + total >= free) result |= 1;
  return result;
}

void ShowSpaceFigures(void* page) {
  uint32_t clusterKB = 1;
  uint32_t free = FreeSpaceKB(gEngine.run.currentInstallDir, &clusterKB);
  uint64_t sumKB = 0;
  // Unlike CheckSpaceAndLocks, every entry of the group is summed at full size, with no filtering
  // and no credit for existing files.
  ForEachEntry([&](uint8_t* e) { sumKB += ClustersKB(U32(e, E::kFileSize), clusterKB); });
  char text[512];
  const char* format = LookupMessage(fmt::kPageFolder, fmt::messages::kSpaceFormat);
  // The size format of the package holds one %d; it is filled by hand, never used as
  // a printf format.
  auto fill = [&](uint32_t megabytes) {
    char number[24];
    // The decimal digits are written backwards from the end of number, and d ends at the first
    // digit.
    char* d = number + sizeof number - 1;
    *d = 0;
    do {
      *--d = char('0' + megabytes % 10);
      megabytes /= 10;
    } while (megabytes);
    size_t n = 0;
    // Output is cut at 511 characters. Only "%d" is replaced, and any other '%' is copied as it
    // is.
    for (const char* p = format; *p && n + 1 < sizeof text; ++p) {
      if (p[0] == '%' && p[1] == 'd') {
        for (const char* c = d; *c && n + 1 < sizeof text; ++c) text[n++] = *c;
        ++p;
      } else {
        text[n++] = *p;
      }
    }
    text[n] = 0;
  };
  HWND window = static_cast<HWND>(page);
  // Whole megabytes, rounded up, in 32 bits (4 PiB at most).
  auto megabytes = [](uint64_t kb) { return kb >= (uint64_t(1) << 42) ? 0xFFFFFFFFu : uint32_t((kb + 1023) >> 10); };
  // Both kSpaceUnknown and kSpaceHuge are at least kSpaceHuge, so either is shown as 0.
  fill(free >= kSpaceHuge ? 0 : megabytes(free));
  if (window) SetDlgItemTextA(window, 1019, text);
  fill(megabytes(sumKB));
  if (window) SetDlgItemTextA(window, 1016, text);
}

int CheckInstallFolder() {
  RunState& run = gEngine.run;
  char* folder = run.currentInstallDir;
  StripBackslash(folder);
  size_t n = std::strlen(folder);
  if (n > 0 && folder[n - 1] == '\\' && n > 3) folder[n - 1] = 0;
  // An empty folder is refused before it could resolve to the current directory.
  if (!folder[0]) return kErrorBadFolder;
  char full[MAX_PATH];
  // A relative folder becomes absolute. A result that fails or would not fit MAX_PATH leaves the
  // folder as typed.
  DWORD got = GetFullPathNameA(folder, MAX_PATH, full, nullptr);
  if (got > 0 && got < MAX_PATH) CopyText(folder, full, kPathSize);
  StripBackslash(folder);
  // The folder is kept with a closing backslash in its kPathSize buffer; one that
  // leaves no room for it cannot be installed to.
  if (std::strlen(folder) + 2 > kPathSize) return kErrorBadFolder;
  // The folder is missing or cannot be entered. The user is asked only when not silent and when
  // the package has the question text.
  if (!SetCurrentDirectoryA(folder)) {
    const char* question = LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kCreateFolderQuestion);
    if (!run.silent && *question && ShowMessage(question, kBoxYesNo) != kAnswerYes) return kErrorDeclinedFolder;
    AppendBackslash(folder);
    // A fixed-page package returns here with the backslash, and its folder is neither created nor
    // entered.
    if (gEngine.package.fixedPagePackage) return 0;
    CreateFolderPath(folder);
    StripBackslash(folder);
    // Still unusable after creation, the folder is reported as invalid.
    if (!SetCurrentDirectoryA(folder)) return kErrorBadFolder;
  }
  AppendBackslash(folder);
  return 0;
}

bool CheckExistingVersion(const uint8_t* entry) {
  RunState& run = gEngine.run;
  typedef DWORD(WINAPI * SizeFn)(LPCSTR, LPDWORD);
  typedef BOOL(WINAPI * InfoFn)(LPCSTR, DWORD, DWORD, LPVOID);
  typedef BOOL(WINAPI * QueryFn)(LPCVOID, LPCSTR, LPVOID*, PUINT);
  HMODULE version = LoadSystemLibrary("version.dll");
  // Without version.dll, or any of its three functions (length stays 0), the packaged file is
  // installed.
  if (!version) return true;
  SizeFn size = reinterpret_cast<SizeFn>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoSizeA")));
  InfoFn info = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoA")));
  QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(version, "VerQueryValueA")));
  bool install = true;
  DWORD handle = 0;
  DWORD length = size && info && query ? size(run.scratchPath, &handle) : 0;
  uint8_t* block = nullptr;
  // The buffer is at least 2048 bytes, whatever size the file reports.
  if (length != 0 && Allocate(length < 2048 ? 2048 : length, &block) && info(run.scratchPath, 0, length, block)) {
    const uint32_t flags = U32(entry, E::kFlags);
    const uint8_t* versionBlock = entry + E::kFixedSize;
    char text[1024];
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    if ((flags & E::kVersionCheck) && query(block, "\\", reinterpret_cast<void**>(&fixed), &fixedLength) && fixed &&
        fixedLength >= sizeof(VS_FIXEDFILEINFO)) {
      const uint32_t ms = fmt::LoadU32(versionBlock + fmt::version::kFileVersionMS);
      const uint32_t ls = fmt::LoadU32(versionBlock + fmt::version::kFileVersionLS);
      // The MS half is compared first, then LS. An existing 2.0 against a packaged 1.9 counts as
      // newer.
      bool newer = fixed->dwFileVersionMS > ms || (fixed->dwFileVersionMS == ms && fixed->dwFileVersionLS > ls);
      if (newer) {
        const char* question = LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kVersionConflictQuestion);
        // When the user cannot be asked (silent run or no question text), the existing newer file
        // is kept.
        if (!*question || run.silent) {
          install = false;
        } else {
          FillSubject(text, sizeof text, question, run.scratchPath);
          install = ShowMessage(text, kBoxYesNoDefaultNo) == kAnswerYes;
        }
      }
    }
    uint32_t* translation = nullptr;
    UINT translationLength = 0;
    // Only the first translation is compared, as one 32-bit language and code page value. A silent
    // run skips this check and installs.
    if (install && (flags & E::kLanguageCheck) && !run.silent &&
        query(block, "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &translationLength) &&
        translation && translationLength >= 4 && *translation != fmt::LoadU32(versionBlock + fmt::version::kTranslation)) {
      FillSubject(text, sizeof text, LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kLanguageConflictQuestion),
                  run.scratchPath);
      install = ShowMessage(text, kBoxYesNoDefaultNo) == kAnswerYes;
    }
  }
  Release(block);
  FreeLibrary(version);
  return install;
}

bool CheckRequiredFile() {
  CopyPhase& cp = gEngine.copy;
  // A passed check is remembered, and a failed one is evaluated again on the next call.
  if (cp.requiredFileChecked) return true;
  const uint8_t* record = gEngine.package.setupRecord;
  uint32_t offset = record ? fmt::LoadU32(record + fmt::setup::kRequiredFileOffset) : 0;
  bool ok = true;
  if (offset) {
    char path[kPathSize];
    ExpandVariables(path, reinterpret_cast<const char*>(record + offset), kPathSize);
    // A leading ":!:" reverses the condition: it holds when nothing matches the rest of the path.
    bool negated = (path[0] == ':') && path[1] == '!' && path[2] == ':';
    ok = negated ? !AnyFileMatches(path + 3) : AnyFileMatches(path);
  }
  if (ok) cp.requiredFileChecked = true;
  return ok;
}

bool RemovePreviousVersion(int group, bool otherGroup) {
  if (gEngine.package.fixedPagePackage || group < 0 || group >= gEngine.package.groupCount) return false;
  const GroupSlot& slot = gEngine.package.groups[group];
  // The file list starts with a 32-bit entry count, and its first entry, at offset 4, must be of
  // the uninstaller kind.
  if (!slot.fileList || slot.fileListLength < 4 || fmt::LoadU32(slot.fileList) == 0) return false;
  if (!(fmt::LoadU16(slot.fileList + 4 + E::kKindBits) & E::kKindUninstaller)) return false;
  const char* product = slot.strings[kGroupFolderName];
  if (!product || !*product) return false;
  char key[kPathSize * 2];
  CopyText(key, kUninstallKeyPrefix, sizeof key);
  std::strncat(key, product, sizeof key - 1 - std::strlen(key));
  char value[360] = "";
  HKEY h;
  bool perUser = false;
  // The machine-wide registration is tried first. Only when it is absent is the per-user one used,
  // and perUser is then set.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) {
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    perUser = true;
  }
  // One byte is kept free so that a value stored without a terminator is still ended below.
  DWORD type = 0, size = sizeof value - 1;
  LONG read = RegQueryValueExA(h, "UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(h);
  if (read != ERROR_SUCCESS) return false;
  value[sizeof value - 1] = 0;

  char path[360];
  const char* arguments = "";
  // A quoted path runs to the closing quote, and what follows are the arguments. Without a closing
  // quote, the whole rest is the path.
  if (value[0] == '"') {
    const char* close = std::strchr(value + 1, '"');
    size_t n = close ? size_t(close - value - 1) : std::strlen(value + 1);
    std::memcpy(path, value + 1, n);
    path[n] = 0;
    arguments = close ? close + 1 : "";
  } else {
    CopyText(path, value, sizeof path);
  }
  while (*arguments == ' ') ++arguments;
  // An unquoted program path ends after ".exe" followed by a blank.
  char rest[360] = "";
  if (!*arguments && !AnyFileMatches(path)) {
    for (const char* extension : {".exe ", ".EXE "}) {
      if (char* at = std::strstr(path, extension)) {
        CopyText(rest, at + 5, sizeof rest);
        at[4] = 0;
        arguments = rest;
        while (*arguments == ' ') ++arguments;
        break;
      }
    }
  }
  // Nothing is run unless the path names an existing file.
  if (!AnyFileMatches(path)) return false;

  // A program that cannot be read as a module counts as ours for its switches.
  bool readable = false, ours = true;
  // Loaded as a data file only, so none of its code runs.
  if (HMODULE m = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    readable = true;
    ours = CarriesUninstallerDialog(m);
    FreeLibrary(m);
  }
  // Any program of the user can write the per-user entry. An elevated run starts
  // from it only this product's own uninstaller, where this installation put it.
  if (perUser && IsElevated() && !(readable && ours && LiesIn(path, OwnFolder(group)))) return false;

  char commandLine[16 + 260];
  if (!*arguments) {
    // Without registered arguments, "ours" gets "/X", plus "/S" for its own group, and a foreign
    // uninstaller gets "/S". With arguments, "/S " goes in front of them.
    CopyText(commandLine, ours ? (otherGroup ? "/X" : "/X /S") : "/S", sizeof commandLine);
  } else {
    CopyText(commandLine, "/S ", sizeof commandLine);
    // 3 + 252 characters and the terminator stay within the 276-byte buffer.
    std::strncat(commandLine, arguments, 252);
  }
  if (!RunProgram(path, commandLine, true)) return false;
  DWORD start = GetTickCount();
  // For up to 3 seconds the uninstaller file is deleted every 50 ms. The queue is only peeked, not
  // emptied, and true is returned whether or not the deletion succeeded.
  while (GetTickCount() - start < 3000) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    if (DeleteFileA(path)) break;
    Sleep(50);
  }
  return true;
}

bool RemoveOtherGroupVersions() {
  bool result = false;
  for (int g = 0; g < gEngine.package.groupCount; ++g)
    if (g != gEngine.current.index) result = RemovePreviousVersion(g, true);
  return result;
}

bool RemoveOwnPreviousVersion() { return RemovePreviousVersion(gEngine.current.index, false); }
