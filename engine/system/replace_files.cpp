#include "system/replace_files.h"

#include <windows.h>

#include <cstring>

#include "format/bytes.h"
#include "format/file_entry.h"
#include "startup/engine_state.h"
#include "text/memory.h"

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
  lstrcatA(ini, "\\WININIT.INI");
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

}  // namespace

bool ScheduleReplaceAtRestart(const char* target, const char* source) {
  if (target) {
    DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesA(target, attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (gEngine.run.isNT)
    return MoveFileExA(source, target, target ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT
                                              : MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
  return ScheduleInWininit(target, source);
}

void ReplaceNow(uint8_t* entry, const char* tempPath) {
  const char* target = gEngine.run.scratchPath;
  SetState(entry, fmt::entry::kStateFailed);
  DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesA(target, attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileA(target)) {
      SetFileAttributesA(target, attributes);
      HandleInUse(entry, target, tempPath);
      return;
    }
    if (MoveFileA(tempPath, target)) {
      SetFileAttributesA(target, GetFileAttributesA(target) | FILE_ATTRIBUTE_READONLY);
      SetState(entry, fmt::entry::kStateReplaced);
    }
    return;
  }
  bool existed = true;
  if (!DeleteFileA(target)) {
    DWORD error = GetLastError();
    if (IsAccessError(error)) {
      HandleInUse(entry, target, tempPath);
      return;
    }
    existed = false;
  }
  if (MoveFileA(tempPath, target)) SetState(entry, existed ? fmt::entry::kStateReplaced : fmt::entry::kStateCreated);
}
