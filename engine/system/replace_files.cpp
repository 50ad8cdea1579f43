#include "system/replace_files.h"

#include <windows.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/bytes.h"
#include "format/file_entry.h"
#include "text/path_text.h"

namespace {

void SetState(uint8_t* entry, uint16_t state) { fmt::StoreU16(entry + fmt::entry::kKindBits, state); }

bool IsAccessError(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// True when both files hold the same bytes (compared in blocks of up to 8 KiB).
bool SameContent(const char* a, const char* b) {
  HANDLE fa = CreateFileA(a, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (fa == INVALID_HANDLE_VALUE) return false;
  HANDLE fb = CreateFileA(b, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  bool same = false;
  if (fb != INVALID_HANDLE_VALUE) {
    DWORD highA = 0, highB = 0;
    DWORD sizeA = GetFileSize(fa, &highA), sizeB = GetFileSize(fb, &highB);
    same = sizeA == sizeB && highA == highB;
    char* bufA = nullptr;
    char* bufB = nullptr;
    if (!Allocate(8192, &bufA) || !Allocate(8192, &bufB)) same = false;
    while (same) {
      DWORD gotA = 0, gotB = 0;
      if (!ReadFile(fa, bufA, 8192, &gotA, nullptr) || !ReadFile(fb, bufB, 8192, &gotB, nullptr) ||
          gotA != gotB) {
        same = false;
        break;
      }
      if (gotA == 0) break;
      same = std::memcmp(bufA, bufB, gotA) == 0;
    }
    Release(bufA);
    Release(bufB);
    CloseHandle(fb);
  }
  CloseHandle(fa);
  return same;
}

// The target is in use: an identical file may stay; otherwise the replacement waits
// for the next restart.
void HandleInUse(uint8_t* entry, const char* target, const char* tempPath) {
  if (SameContent(target, tempPath)) {
    DeleteFileA(tempPath);
    SetState(entry, fmt::entry::kStateReplaced);
    return;
  }
  if (ScheduleReplaceAtRestart(target, tempPath)) {
    gEngine.run.restartState = 1;
    SetState(entry, fmt::entry::kStateAtRestart);
  }
}

// Windows 95/98/Me: a line in the Rename section of WININIT.INI.
bool ScheduleInWininit(const char* target, const char* source) {
  char shortTarget[MAX_PATH] = "", shortSource[MAX_PATH] = "", ini[MAX_PATH + 16];
  if (!GetShortPathNameA(source, shortSource, MAX_PATH)) CopyText(shortSource, source, MAX_PATH);
  UINT n = GetWindowsDirectoryA(ini, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  ini[n] = 0;
  StripBackslash(ini);
  std::strcat(ini, "\\WININIT.INI");
  if (target) {
    // A target that does not exist yet has no short name of its own.
    if (!GetShortPathNameA(target, shortTarget, MAX_PATH)) CopyText(shortTarget, target, MAX_PATH);
    WritePrivateProfileStringA("Rename", shortTarget, shortSource, ini);
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini);
    return true;
  }
  // A deletion is the line "NUL=source"; the profile functions cannot write the same
  // key twice, so a placeholder key is written and renamed in the file.
  WritePrivateProfileStringA("Rename", "xyz", shortSource, ini);
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini);
  HANDLE f = CreateFileA(ini, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return true;
  DWORD size = GetFileSize(f, nullptr);
  if (size != INVALID_FILE_SIZE && size > 4) {
    char* buffer = nullptr;
    if (AllocateZeroed(size_t(size) + 512, &buffer)) {
      DWORD got = 0;
      if (ReadFile(f, buffer, size, &got, nullptr) && got == size) {
        size_t sourceLength = std::strlen(shortSource);
        for (DWORD i = 0; i + 4 + sourceLength <= size; ++i) {
          if (std::memcmp(buffer + i, "xyz=", 4) == 0 && std::memcmp(buffer + i + 4, shortSource, sourceLength) == 0) {
            std::memcpy(buffer + i, "NUL", 3);
            DWORD written = 0;
            SetFilePointer(f, 0, nullptr, FILE_BEGIN);
            WriteFile(f, buffer, size, &written, nullptr);
            break;
          }
        }
      }
      Release(buffer);
    }
  }
  CloseHandle(f);
  return true;
}

// Puts source in place of target. On the NT family one rename replaces the target,
// so whoever looks at the target's name (or a process killed at any moment) sees the
// old file or the new one and never neither. Windows 95/98/Me have only a stub of
// MoveFileEx and no other way to replace a name in one step: there the old file is
// deleted and the new one renamed. *existed comes in telling whether the target was
// there before, and goes out telling whether a file was replaced.
bool MoveInPlace(const char* source, const char* target, bool* existed) {
  if (gEngine.run.isNT) {
    if (MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING)) return true;
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return false;
  }
  if (!DeleteFileA(target)) {
    DWORD error = GetLastError();
    if (IsAccessError(error)) {
      SetLastError(error);
      return false;
    }
    *existed = false;
  }
  return MoveFileA(source, target) != 0;
}

// The files that a replacement at the next restart will still move or delete: the
// values of the system's pending rename list (NT family) or the Rename section of
// WININIT.INI (Windows 95/98/Me), as one block of NUL-terminated names.
struct PendingNames {
  char* names = nullptr;
  DWORD size = 0;
  bool loaded = false;
};

void AppendRegistryNames(PendingNames& pending, const char* value) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ && size) {
    char* grown = nullptr;
    if (AllocateZeroed(size_t(pending.size) + size + 2, &grown)) {
      if (pending.names) std::memcpy(grown, pending.names, pending.size);
      DWORD got = size;
      if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(grown + pending.size), &got) ==
              ERROR_SUCCESS &&
          got <= size) {
        Release(pending.names);
        pending.names = grown;
        pending.size += got;
      } else {
        Release(grown);
      }
    }
  }
  RegCloseKey(key);
}

void LoadPendingNames(PendingNames& pending) {
  pending.loaded = true;
  if (gEngine.run.isNT) {
    AppendRegistryNames(pending, "PendingFileRenameOperations");
    AppendRegistryNames(pending, "PendingFileRenameOperations2");
    return;
  }
  char ini[MAX_PATH + 16];
  UINT n = GetWindowsDirectoryA(ini, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  ini[n] = 0;
  StripBackslash(ini);
  std::strcat(ini, "\\WININIT.INI");
  const DWORD room = 32768;
  if (!AllocateZeroed(room, &pending.names)) return;
  pending.size = GetPrivateProfileSectionA("Rename", pending.names, room, ini);
  // "target=source" lines: both sides count as names.
  for (DWORD i = 0; i < pending.size; ++i)
    if (pending.names[i] == '=') pending.names[i] = 0;
}

// True when path (compared without regard to case, also by its short form) is among
// the pending names; "\??\" and "!" in front of a name are the system's prefixes.
bool IsPending(PendingNames& pending, const char* path) {
  if (!pending.loaded) LoadPendingNames(pending);
  if (!pending.names) return false;
  char shortPath[MAX_PATH] = "";
  if (!GetShortPathNameA(path, shortPath, MAX_PATH)) shortPath[0] = 0;
  for (DWORD at = 0; at < pending.size;) {
    const char* name = pending.names + at;
    size_t length = std::strlen(name);
    at += DWORD(length) + 1;
    if (name[0] == '!') ++name;
    if (std::strncmp(name, "\\??\\", 4) == 0) name += 4;
    if (lstrcmpiA(name, path) == 0 || (shortPath[0] && lstrcmpiA(name, shortPath) == 0)) return true;
  }
  return false;
}

// True when this run still needs the temporary file path: the file being written or
// a file staged for the end of the installation.
bool HeldByThisRun(const char* path) {
  const CopyPhase& cp = gEngine.copy;
  if (cp.tempPath[0] && lstrcmpiA(cp.tempPath, path) == 0) return true;
  if (cp.pendingTempNames)
    for (uint32_t i = 0; i < cp.pendingTempCount; ++i)
      if (cp.pendingTempNames[i] && lstrcmpiA(cp.pendingTempNames[i], path) == 0) return true;
  return false;
}

// Deletes path when it is a plain file of its own name: not a link to a file
// elsewhere and not reached through a linked folder, not in use by anyone, not
// read-only. The check and the deletion go through one handle, so the name cannot be
// swapped for a link in between. Where the system cannot name a handle's file
// (before Vista) there are no links to files, and the name is deleted as it is.
void DeleteIfPlainFile(const char* path) {
  typedef DWORD(WINAPI * FinalPathFn)(HANDLE, LPSTR, DWORD, DWORD);
  typedef BOOL(WINAPI * SetInformationFn)(HANDLE, int, LPVOID, DWORD);
  typedef DWORD(WINAPI * LongPathFn)(LPCSTR, LPSTR, DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto lookUp = [kernel](const char* name) { return kernel ? reinterpret_cast<void*>(GetProcAddress(kernel, name)) : nullptr; };
  FinalPathFn finalPath = reinterpret_cast<FinalPathFn>(lookUp("GetFinalPathNameByHandleA"));
  SetInformationFn setInformation = reinterpret_cast<SetInformationFn>(lookUp("SetFileInformationByHandle"));
  LongPathFn longPath = reinterpret_cast<LongPathFn>(lookUp("GetLongPathNameA"));
  if (!finalPath || !setInformation) {
    DeleteFileA(path);
    return;
  }
  // Opened the way a program reads a file: a link leads to its target, whose name
  // then differs from path. No sharing: a file somebody holds open is not stale.
  HANDLE file = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  char* names = nullptr;  // the handle's final name, then path with its long names
  bool plain = GetFileInformationByHandle(file, &info) &&
               !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                          FILE_ATTRIBUTE_READONLY)) &&
               AllocateZeroed(2 * kPathSize + 16, &names);
  if (plain) {
    char* resolved = names;
    char* expected = names + kPathSize + 8;
    DWORD n = finalPath(file, resolved, kPathSize + 8, 0 /* FILE_NAME_NORMALIZED | VOLUME_NAME_DOS */);
    if (n == 0 || n >= kPathSize + 8) plain = false;
    // "\\?\C:\..." names a drive path, "\\?\UNC\server\..." a network one.
    const char* name = resolved;
    if (plain && std::strncmp(name, "\\\\?\\UNC\\", 8) == 0) {
      name += 6;
      resolved[6] = '\\';
    } else if (plain && std::strncmp(name, "\\\\?\\", 4) == 0) {
      name += 4;
    }
    DWORD m = longPath ? longPath(path, expected, kPathSize + 8) : 0;
    if (m == 0 || m >= kPathSize + 8) CopyText(expected, path, kPathSize + 8);
    if (plain && lstrcmpiA(name, expected) != 0) plain = false;
  }
  Release(names);
  if (plain) {
    // FILE_DISPOSITION_INFO: delete when the handle closes.
    BOOLEAN remove = TRUE;
    setInformation(file, 4 /* FileDispositionInfo */, &remove, sizeof remove);
  }
  CloseHandle(file);
}

}  // namespace

bool ScheduleReplaceAtRestart(const char* target, const char* source) {
  if (target) {
    DWORD attributes = GetFileAttributesA(target);
    // A folder in the file's place is not a file in use: Windows would fail to move
    // the file over it at boot, after this run had reported success. Refused now, as
    // the move itself refuses it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesA(target, attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (gEngine.run.isNT)
    return MoveFileExA(source, target, target ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT
                                              : MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
  return ScheduleInWininit(target, source);
}

namespace {

// True when the folder (ending in a backslash) may hold a temporary file name of the
// copy phase: anything that ends in ".$$" and at most one more character.
bool MayHoldTemporaries(const char* folder) {
  char pattern[kPathSize];
  if (std::strlen(folder) + 6 > sizeof pattern) return true;
  CopyText(pattern, folder, sizeof pattern);
  std::strcat(pattern, "*.$$?");
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_FILE_NOT_FOUND;
  FindClose(search);
  return true;
}

// True when folder is, or lies below, a folder this copy phase created.
bool InNewFolder(const char* folder) {
  const CopyPhase& cp = gEngine.copy;
  const uint32_t slots = sizeof cp.newFolders / sizeof cp.newFolders[0];
  const uint32_t used = cp.newFolderCount < slots ? cp.newFolderCount : slots;
  const size_t folderLength = std::strlen(folder);
  for (uint32_t i = 0; i < used; ++i) {
    const char* made = cp.newFolders[i];
    const size_t length = std::strlen(made);
    // Spelled exactly as made: a name in other case is searched, which is only slower.
    if (length && length <= folderLength && std::strncmp(made, folder, length) == 0) return true;
  }
  return false;
}

}  // namespace

void NoteNewFolder(const char* path, size_t length) {
  CopyPhase& cp = gEngine.copy;
  const uint32_t slots = sizeof cp.newFolders / sizeof cp.newFolders[0];
  if (length == 0 || length >= kPathSize || path[length - 1] != '\\') return;
  char folder[kPathSize];
  CopyText(folder, path, length + 1);
  // A folder made below one already noted needs no slot of its own.
  if (InNewFolder(folder)) return;
  CopyText(cp.newFolders[cp.newFolderCount % slots], folder, kPathSize);
  ++cp.newFolderCount;
}

void RemoveStaleTemporaries(const char* target) {
  const char* slash = std::strrchr(target, '\\');
  if (!slash) return;
  // One search per folder rather than one per file: a folder found without any
  // temporary name stays so for the rest of the copy phase, since the only such names
  // made later are this run's own, which are renamed away or held on purpose.
  CopyPhase& cp = gEngine.copy;
  char folder[kPathSize];
  CopyText(folder, target, size_t(slash - target) + 2 < sizeof folder ? size_t(slash - target) + 2 : sizeof folder);
  if (cp.cleanFolder[0] && lstrcmpiA(cp.cleanFolder, folder) == 0) return;
  if (InNewFolder(folder)) return;
  if (!MayHoldTemporaries(folder)) {
    CopyText(cp.cleanFolder, folder, sizeof cp.cleanFolder);
    return;
  }
  cp.cleanFolder[0] = 0;
  // The names the copy phase gives the temporary files of target: its path without
  // the extension (a dot after the last backslash), ".$$" and one character from 'A'
  // on.
  char prefix[kPathSize];
  // A name cut short (no room for the last character) is not ours to judge.
  if (!WithExtension(prefix, target, ".$$", sizeof prefix - 1)) return;
  char pattern[kPathSize];
  CopyText(pattern, prefix, sizeof pattern);
  std::strcat(pattern, "?");
  const size_t prefixLength = std::strlen(prefix);
  const size_t folderLength = size_t(std::strrchr(prefix, '\\') - prefix) + 1;

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  PendingNames pending;
  do {
    // The search also matches short names and a missing last character; only the
    // exact long name counts. Folders and links (reparse points) are never touched,
    // nor read-only files: the copy phase leaves its temporary files writable unless
    // a replacement at restart waits for them.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY))
      continue;
    char candidate[kPathSize];
    CopyText(candidate, prefix, folderLength + 1);
    if (folderLength + std::strlen(found.cFileName) + 1 > sizeof candidate) continue;
    std::strcat(candidate, found.cFileName);
    if (std::strlen(candidate) != prefixLength + 1) continue;
    const unsigned char last = static_cast<unsigned char>(candidate[prefixLength]);
    if (last < 'A' || last > '~') continue;
    candidate[prefixLength] = 0;
    const bool sameStem = lstrcmpiA(candidate, prefix) == 0;
    candidate[prefixLength] = char(last);
    if (!sameStem) continue;
    if (HeldByThisRun(candidate) || IsPending(pending, candidate)) continue;
    DeleteIfPlainFile(candidate);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  Release(pending.names);
}

void ReplaceNow(uint8_t* entry, const char* tempPath) {
  const char* target = gEngine.run.scratchPath;
  SetState(entry, fmt::entry::kStateFailed);
  DWORD attributes = GetFileAttributesA(target);
  bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    // A read-only file cannot be replaced: it is made writable for the move, and the
    // new file becomes read-only in its place. When the move fails the old file
    // keeps its attributes and counts as in use.
    SetFileAttributesA(target, attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!MoveInPlace(tempPath, target, &existed)) {
      SetFileAttributesA(target, attributes);
      HandleInUse(entry, target, tempPath);
    } else {
      SetFileAttributesA(target, GetFileAttributesA(target) | FILE_ATTRIBUTE_READONLY);
      SetState(entry, fmt::entry::kStateReplaced);
    }
  } else if (MoveInPlace(tempPath, target, &existed)) {
    SetState(entry, existed ? fmt::entry::kStateReplaced : fmt::entry::kStateCreated);
  } else if (IsAccessError(GetLastError())) {
    HandleInUse(entry, target, tempPath);
  }
  // Once the new content is in place, temporary files of this destination that an
  // interrupted earlier run left behind go.
  const uint16_t state = fmt::LoadU16(entry + fmt::entry::kKindBits);
  if (state == fmt::entry::kStateReplaced || state == fmt::entry::kStateCreated) RemoveStaleTemporaries(target);
}

bool ReplaceOpenFile(uint8_t* entry, const char* tempPath, FileRef& file, uint32_t clear, uint32_t set) {
  const char* target = gEngine.run.scratchPath;
  // A read-only file, a folder or a link in the destination's place takes the way by
  // name, which knows how to handle each.
  const DWORD attributes = GetFileAttributesA(target);
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  const DWORD special = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (!gEngine.run.isNT || (existed && (attributes & special)) || !RenameOpenFile(file, target)) {
    // Nothing has moved: the file still has its temporary name.
    CloseFile(file);
    ReplaceNow(entry, tempPath);
    return false;
  }
  const bool attributesGiven = set == 0 || ChangeOpenFileAttributes(file, clear, set);
  CloseFile(file);
  SetState(entry, existed ? fmt::entry::kStateReplaced : fmt::entry::kStateCreated);
  RemoveStaleTemporaries(target);
  return attributesGiven;
}
