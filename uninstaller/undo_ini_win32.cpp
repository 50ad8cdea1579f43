// Removing the INI values an installation wrote: each listed value, a section left
// without values, and a file left empty (nothing but blanks and line ends).
#include "uninstaller/undo_ini_win32.h"

#include <cstring>

#include "base/memory.h"
#include "uninstaller/ini_values.h"

namespace flog = fmt::log;

namespace uninstall {

namespace {

struct IniVisit {
  Removal* r;
  IniFolders folders;
  char files[32][MAX_PATH];  // the files touched, to see whether they are left empty
  uint32_t fileCount;
};

void Counted(const flog::CountedView& v, char* out, size_t capacity) {
  const size_t n = v.length < capacity - 1 ? v.length : capacity - 1;
  std::memcpy(out, v.text, n);
  out[n] = 0;
}

void RemoveValue(const flog::IniValueView& value, void* context) {
  IniVisit* visit = static_cast<IniVisit*>(context);
  char path[MAX_PATH], section[256], key[256];
  if (!IniFilePath(value, visit->folders, path, sizeof path)) return;
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;  // gone already
  Counted(value.section, section, sizeof section);
  Counted(value.key, key, sizeof key);
  if (!WritePrivateProfileStringA(section, key, nullptr, path)) {
    NoteWhatStays(visit->r, "INI value: ", path);
    return;
  }
  // A section without values left goes too.
  char rest[4];
  if (GetPrivateProfileSectionA(section, rest, sizeof rest, path) == 0) WritePrivateProfileStringA(section, nullptr, nullptr, path);
  for (uint32_t i = 0; i < visit->fileCount; ++i)
    if (lstrcmpiA(visit->files[i], path) == 0) return;
  if (visit->fileCount < sizeof visit->files / sizeof visit->files[0]) CopyText(visit->files[visit->fileCount++], path, MAX_PATH);
}

// Whether the file holds nothing but blanks and line ends (a file too large to look
// at is not empty).
bool LeftEmpty(const char* path) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  bool empty = GetFileSize(f, nullptr) <= sizeof buffer && ReadFile(f, buffer, sizeof buffer, &got, nullptr);
  for (DWORD i = 0; empty && i < got; ++i)
    empty = buffer[i] == ' ' || buffer[i] == '\t' || buffer[i] == '\r' || buffer[i] == '\n' || buffer[i] == 0;
  CloseHandle(f);
  return empty;
}

}  // namespace

void UndoIniValues(Removal* r, const LogRun& run) {
  static IniVisit visit;
  visit.r = r;
  visit.fileCount = 0;
  static char windows[MAX_PATH], system[MAX_PATH];
  UINT n = GetWindowsDirectoryA(windows, MAX_PATH - 1);
  if (n == 0 || n >= MAX_PATH - 1) return;
  if (windows[n - 1] != '\\') std::strcat(windows, "\\");
  n = GetSystemDirectoryA(system, MAX_PATH - 1);
  if (n == 0 || n >= MAX_PATH - 1) return;
  if (system[n - 1] != '\\') std::strcat(system, "\\");
  visit.folders = {r->ownFolder, windows, system};
  ForEachIniValue(run, RemoveValue, &visit);
  // The profile functions may hold the files in a cache; write it out first.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);
  for (uint32_t i = 0; i < visit.fileCount; ++i) {
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, visit.files[i]);
    if (LeftEmpty(visit.files[i]) && !DeleteFileA(visit.files[i])) NoteWhatStays(r, "INI file: ", visit.files[i]);
  }
}

}  // namespace uninstall
