#include "system/relaunch.h"

#include <windows.h>

#include "package/package_reader.h"
#include "startup/engine_state.h"
#include "startup/platform.h"
#include "system/system_registration.h"
#include "text/memory.h"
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

bool MakeTempCopy(bool packageRead, char* copyPath) {
  char folder[MAX_PATH + 2];
  DWORD n = GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return false;
  AppendBackslash(folder);
  FileRef copy = nullptr;
  for (int i = 1; i <= 998 && !copy; ++i) {
    char name[32];
    wsprintfA(name, "_inst%d.exe", i);
    CopyText(copyPath, folder, kPathSize);
    AppendText(copyPath, name, kPathSize);
    if (FileRef existing = OpenFileForRead(copyPath)) {
      CloseFile(existing);
      continue;
    }
    copy = CreateFileForWrite(copyPath);
  }
  if (!copy) return false;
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
  if (!MakeTempCopy(true, copyPath)) return;
  char command[kPathSize + 48];
  QuotedPath(command, sizeof command, copyPath);
  char switches[40];
  wsprintfA(switches, " /B%d /DEL", gEngine.current.index + 1);
  AppendText(command, switches, sizeof command);
  if (!gEngine.run.launchChecked) AppendText(command, " /N", sizeof command);
  AddRunOnceCommand(command);
}
