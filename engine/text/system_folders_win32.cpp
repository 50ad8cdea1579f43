// The system queries behind the folder variables, answered by Win32.
#include <windows.h>
#include <shlobj.h>

#include "base/engine_state.h"
#include "text/folder_variables.h"

namespace {

// Win32 reports a folder's length, or the size it would need when the buffer is too
// small; anything that does not fit a path counts as failure.
bool Fits(UINT length, char* out) {
  if (length == 0 || length >= UINT(kPathSize)) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool WindowsFolder(char* out) { return Fits(GetWindowsDirectoryA(out, kPathSize), out); }
bool SystemFolder(char* out) { return Fits(GetSystemDirectoryA(out, kPathSize), out); }
bool TempFolder(char* out) { return Fits(GetTempPathA(kPathSize, out), out); }

bool ShellFolder(int id, char* out) {
  out[0] = 0;
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, id, &list)) || !list) return false;
  bool ok = SHGetPathFromIDListA(list, out) != FALSE;
  // The item list belongs to the shell's allocator.
  IMalloc* shellMalloc = nullptr;
  if (SUCCEEDED(SHGetMalloc(&shellMalloc)) && shellMalloc) {
    shellMalloc->Free(list);
    shellMalloc->Release();
  }
  if (!ok) out[0] = 0;
  return ok;
}

int CurrentVersionValue(const char* name, bool view64, char* out) {
  out[0] = 0;
  HKEY key = nullptr;
  REGSAM access = KEY_READ | (view64 ? KEY_WOW64_64KEY : 0);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, access, &key) !=
      ERROR_SUCCESS)
    return -1;
  DWORD size = kPathSize - 1;  // one byte kept for a terminator the value may lack
  LONG status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    out[0] = 0;
    return 0;
  }
  out[size < DWORD(kPathSize) ? size : kPathSize - 1] = 0;
  return 1;
}

void LocalDate(int* year, int* month, int* day) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  *year = now.wYear;
  *month = now.wMonth;
  *day = now.wDay;
}

constexpr FolderSource kSystem = {WindowsFolder, SystemFolder, TempFolder, ShellFolder, CurrentVersionValue, LocalDate};

}  // namespace

const FolderSource& SystemFolderSource() { return kSystem; }
