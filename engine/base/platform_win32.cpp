// Win32 implementation of the platform functions.
#include <windows.h>

#include <cstddef>

#include "base/platform.h"

struct FileObject {
  HANDLE handle;
};

namespace {

FileRef Wrap(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  FileObject* f = static_cast<FileObject*>(HeapAlloc(GetProcessHeap(), 0, sizeof(FileObject)));
  if (!f) {
    CloseHandle(h);
    return nullptr;
  }
  f->handle = h;
  return f;
}

typedef BOOL(WINAPI* SetInformationFunction)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// SetFileInformationByHandle, which Windows has from Vista on; looked up once so
// the engine still starts on older systems.
SetInformationFunction SetInformationByHandle() {
  static SetInformationFunction function = nullptr;
  static bool looked = false;
  if (!looked) {
    looked = true;
    if (HMODULE kernel = GetModuleHandleA("kernel32.dll"))
      function = reinterpret_cast<SetInformationFunction>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetFileInformationByHandle")));
  }
  return function;
}

}  // namespace

FileRef OpenFileForRead(const char* path) {
  return Wrap(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void RefreshFolderListing(const char* path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// Write access, no sharing, replacing any file of that name.
FileRef CreateFileForWrite(const char* path) {
  return Wrap(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileRef CreateNewFile(const char* path) {
  // CREATE_NEW fails on any existing name. On NT a link or junction of that name is
  // opened as itself rather than followed, so a dangling link cannot make the file
  // appear at its target; Windows 9x knows neither links nor the flag.
  const bool isNT = (GetVersion() & 0x80000000u) == 0;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (isNT ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Delete access lets the finished file be renamed through this handle.
  return Wrap(CreateFileA(path, GENERIC_WRITE | (isNT ? DELETE : 0), 0, nullptr, CREATE_NEW, flags, nullptr));
}

void CloseFile(FileRef& file) {
  if (!file) return;
  CloseHandle(file->handle);
  HeapFree(GetProcessHeap(), 0, file);
  file = nullptr;
}

long ReadFileBytes(FileRef file, void* buffer, uint32_t count) {
  DWORD got = 0;
  if (!ReadFile(file->handle, buffer, count, &got, nullptr)) return -1;
  return long(got);
}

bool WriteFileBytes(FileRef file, const void* buffer, uint32_t count) {
  DWORD written = 0;
  return WriteFile(file->handle, buffer, count, &written, nullptr) && written == count;
}

bool SeekFile(FileRef file, uint64_t position) {
  LONG high = LONG(position >> 32);
  DWORD low = SetFilePointer(file->handle, LONG(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

uint64_t FilePosition(FileRef file) {
  LONG high = 0;
  DWORD low = SetFilePointer(file->handle, 0, &high, FILE_CURRENT);
  return (uint64_t(DWORD(high)) << 32) | low;
}

uint64_t FileSize(FileRef file) {
  DWORD high = 0;
  DWORD low = GetFileSize(file->handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  return (uint64_t(high) << 32) | low;
}

void PumpPendingMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

uint32_t MillisecondsNow() { return GetTickCount(); }

int ShowMessageBox(void* owner, const char* text, const char* title, unsigned type) {
  return MessageBoxA(static_cast<HWND>(owner), text, title, type);
}

void CompactHeap() { HeapCompact(GetProcessHeap(), 0); }

void GetScreenSize(int32_t* width, int32_t* height) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
}

void SetFileTimes(FileRef file, const uint8_t* timeBlock) {
  FILETIME times[3];
  for (int i = 0; i < 3; ++i) {
    const uint8_t* t = timeBlock + 8 * i;
    times[i].dwLowDateTime = DWORD(t[0] | (t[1] << 8) | (t[2] << 16) | (DWORD(t[3]) << 24));
    times[i].dwHighDateTime = DWORD(t[4] | (t[5] << 8) | (t[6] << 16) | (DWORD(t[7]) << 24));
  }
  SetFileTime(file->handle, &times[0], &times[1], &times[2]);
}

bool RenameOpenFile(FileRef file, const char* target) {
  SetInformationFunction setInformation = SetInformationByHandle();
  if (!setInformation) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  // Only a drive path (C:\...) or a network path (\\server\share\...), in plain
  // ASCII: the name reaches the system as it would through the ANSI file functions,
  // with no code-page conversion of our own that could name another file.
  const bool drive = ((target[0] >= 'A' && target[0] <= 'Z') || (target[0] >= 'a' && target[0] <= 'z')) &&
                     target[1] == ':' && target[2] == '\\';
  const bool network = target[0] == '\\' && target[1] == '\\' && target[2] && target[2] != '?' && target[2] != '.';
  size_t length = 0;
  while (target[length] && !(static_cast<unsigned char>(target[length]) & 0x80)) ++length;
  if ((!drive && !network) || target[length] || length >= MAX_PATH) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  union {
    FILE_RENAME_INFO info;
    char bytes[sizeof(FILE_RENAME_INFO) + MAX_PATH * sizeof(WCHAR)];
  } request;
  ZeroMemory(&request, sizeof request);
  request.info.ReplaceIfExists = TRUE;
  request.info.RootDirectory = nullptr;
  request.info.FileNameLength = DWORD(length * sizeof(WCHAR));
  for (size_t i = 0; i <= length; ++i) request.info.FileName[i] = WCHAR(static_cast<unsigned char>(target[i]));
  const DWORD size = DWORD(offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(WCHAR));
  return setInformation(file->handle, FileRenameInfo, &request, size) != 0;
}

bool ChangeOpenFileAttributes(FileRef file, uint32_t mask, uint32_t set) {
  SetInformationFunction setInformation = SetInformationByHandle();
  BY_HANDLE_FILE_INFORMATION current;
  if (!setInformation || !GetFileInformationByHandle(file->handle, &current)) return false;
  // Times of 0 leave the file's times as they are; attributes of 0 would leave the
  // attributes too, so "none" is written as FILE_ATTRIBUTE_NORMAL.
  FILE_BASIC_INFO basic;
  ZeroMemory(&basic, sizeof basic);
  basic.FileAttributes = (current.dwFileAttributes & ~DWORD(mask)) | DWORD(set);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return setInformation(file->handle, FileBasicInfo, &basic, sizeof basic) != 0;
}
