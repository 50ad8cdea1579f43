#include "system/relaunch.h"

#include <windows.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/platform.h"
#include "package/package_reader.h"
#include "system/replace_files.h"
#include "system/system_registration.h"
#include "text/path_text.h"

namespace {

constexpr uint32_t kCopyPiece = 65536;

// Copies the first length bytes of from into to.
bool CopyPrefix(FileRef from, FileRef to, uint64_t length) {
  uint8_t* buffer = nullptr;
  if (!Allocate(kCopyPiece, &buffer)) return false;
  bool ok = SeekFile(from, 0);
  while (ok && length > 0) {
    const uint32_t piece = length < kCopyPiece ? uint32_t(length) : kCopyPiece;
    ok = ReadFileBytes(from, buffer, piece) == long(piece) && WriteFileBytes(to, buffer, piece);
    length -= piece;
  }
  Release(buffer);
  return ok;
}

// "PATH" with the quotes, so that a temporary folder with blanks in its name is never
// read as a shorter program name.
void QuotedPath(char* out, size_t capacity, const char* path) {
  CopyText(out, "\"", capacity);
  AppendText(out, path, capacity);
  AppendText(out, "\"", capacity);
}

}  // namespace

namespace {

// Creates the copy as the first free name "_inst1.exe" ... "_inst998.exe" of folder
// (which ends with a backslash). Each name is created fail-if-exists: a file or link
// that someone placed under one of these names is passed over, never written through.
bool MakeCopyIn(const char* folder, bool packageRead, char* copyPath) {
  FileRef copy = nullptr;
  for (int i = 1; i <= 998 && !copy; ++i) {
    char name[32];
    wsprintfA(name, "_inst%d.exe", i);
    CopyText(copyPath, folder, kPathSize);
    if (!AppendText(copyPath, name, kPathSize)) return false;
    copy = CreateNewFile(copyPath);
  }
  if (!copy) {
    copyPath[0] = 0;
    return false;
  }
  FileRef self = OpenFileForRead(gEngine.run.modulePath);
  bool ok = false;
  if (self) {
    const uint64_t length = packageRead ? gEngine.package.archiveDataPosition : LengthWithoutArchiveData(self);
    ok = length != 0 && CopyPrefix(self, copy, length);
    CloseFile(self);
  }
  CloseFile(copy);
  return ok;
}

// True when this process may write the machine's run-once key, where a command runs
// with an administrator's rights after the restart.
bool MachineRunOnceWritable() {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// A folder for a copy that will run elevated: created new (fail-if-exists) in the
// Windows folder's Temp, where users may add their own files but cannot rename or
// replace an administrator's, and given an access list of its own that lets only
// administrators and the system write. folder (kPathSize bytes) receives it with a
// closing backslash. False on Windows versions without access lists in their files'
// security, or when the folder cannot be made so.
bool MakeAdministratorsFolder(char* folder) {
  typedef BOOL(WINAPI * ToDescriptor)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  HMODULE advapi = GetModuleHandleA("advapi32.dll");
  ToDescriptor toDescriptor = advapi ? reinterpret_cast<ToDescriptor>(reinterpret_cast<void*>(
                                           GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA")))
                                     : nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Protected (nothing inherited from the Temp folder): full control for the system
  // and the administrators, passed on to the files inside.
  if (!toDescriptor || !toDescriptor(kAdministratorsOnly, 1 /* SDDL_REVISION_1 */, &descriptor, nullptr)) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  bool made = false;
  char base[MAX_PATH + 2];
  UINT n = GetWindowsDirectoryA(base, MAX_PATH);
  if (n != 0 && n < MAX_PATH) {
    base[n] = 0;
    AppendBackslash(base);
    AppendText(base, "Temp\\", sizeof base);
    for (int i = 1; i <= 998 && !made; ++i) {
      char name[32];
      wsprintfA(name, "%s%d\\", kRestartFolderPrefix, i);
      CopyText(folder, base, kPathSize);
      if (!AppendText(folder, name, kPathSize)) break;
      made = CreateDirectoryA(folder, &attributes) != 0;
    }
  }
  LocalFree(descriptor);
  if (!made) folder[0] = 0;
  return made;
}

}  // namespace

const char kRestartFolderPrefix[] = "FerryRestart";
const char kAdministratorsOnly[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

bool MakeTempCopy(bool packageRead, char* copyPath) {
  char folder[MAX_PATH + 2];
  DWORD n = GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return false;
  AppendBackslash(folder);
  return MakeCopyIn(folder, packageRead, copyPath);
}

bool RelaunchFromTemp(int showCommand) {
  char copyPath[kPathSize];
  if (!MakeTempCopy(false, copyPath)) return false;
  // The copy reads the package and its archive from the medium (/S) and removes
  // itself at the next restart (/DEL).
  char command[2 * kPathSize + 32];
  QuotedPath(command, sizeof command, copyPath);
  AppendText(command, " /S\"", sizeof command);
  AppendText(command, gEngine.run.modulePath, sizeof command);
  AppendText(command, "\" /DEL", sizeof command);
  WinExec(command, UINT(showCommand));
  return true;
}

void ScheduleRelaunchAfterRestart() {
  char copyPath[kPathSize];
  // Registered for the whole machine the copy runs elevated after the restart: it
  // must lie where only administrators can change it. On NT without such a folder the
  // run is not registered at all rather than left open to replacement. A per-user
  // installation's copy runs as the user, from the user's temporary folder.
  if (gEngine.run.isNT && !PerUserInstall() && MachineRunOnceWritable()) {
    char folder[kPathSize];
    if (!MakeAdministratorsFolder(folder)) return;
    if (!MakeCopyIn(folder, true, copyPath)) {
      DeleteFileA(copyPath);
      RemoveDirectoryA(folder);
      return;
    }
  } else if (!MakeTempCopy(true, copyPath)) {
    return;
  }
  char command[kPathSize + 48];
  QuotedPath(command, sizeof command, copyPath);
  char switches[40];
  wsprintfA(switches, " /B%d /DEL", gEngine.current.index + 1);
  AppendText(command, switches, sizeof command);
  if (!gEngine.run.launchChecked) AppendText(command, " /N", sizeof command);
  AddRunOnceCommand(command);
}

void ScheduleCopyRemoval() {
  char self[MAX_PATH] = "";
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  ScheduleReplaceAtRestart(nullptr, self);
  // A copy in a folder made for it goes with its folder, which is empty by then.
  CutAtLastBackslash(self, false);
  const char* folderName = FileNamePart(self);
  if (std::strncmp(folderName, kRestartFolderPrefix, sizeof kRestartFolderPrefix - 1) == 0)
    ScheduleReplaceAtRestart(nullptr, self);
}
