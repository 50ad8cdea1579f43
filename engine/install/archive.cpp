#include "install/archive.h"

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/platform.h"
#include "install/file_helpers.h"

namespace {

// The name of volume n beside the package: its extension replaced by ".Dnn".
void VolumePath(char* out, int number) {
  CopyText(out, gEngine.package.packagePath, kPathSize);
  char* slash = std::strrchr(out, '\\');
  char* dot = std::strrchr(out, '.');
  if (dot && (!slash || dot > slash)) *dot = 0;
  char extension[8] = ".D00";
  extension[2] = char('0' + (number / 10) % 10);
  extension[3] = char('0' + number % 10);
  std::strncat(out, extension, kPathSize - 1 - std::strlen(out));
}

}  // namespace

int OpenArchive() {
  PackageState& pkg = gEngine.package;
  RunState& run = gEngine.run;
  CopyText(run.packagePath, run.modulePath, kPathSize);
  CloseFile(pkg.archiveFile);
  pkg.archiveFile = OpenFileForRead(run.packagePath);
  if (!pkg.archiveFile || !SeekFile(pkg.archiveFile, pkg.archiveDataPosition)) {
    CloseFile(pkg.archiveFile);
    CopyText(run.errorSubject, run.packagePath, kPathSize);
    return kErrorCannotOpen;
  }
  pkg.volumeNumber = 0;
  pkg.volumeStartOffset = 0;
  pkg.volumeLength = pkg.archiveSize;
  pkg.volumeBytesLeft = pkg.archiveSize;
  return 0;
}

void CloseArchive() { CloseFile(gEngine.package.archiveFile); }

int SeekArchive(uint32_t offset) {
  PackageState& pkg = gEngine.package;
  if (!pkg.archiveFile) return kErrorCorrupt;
  if (uint64_t(offset) >= uint64_t(pkg.volumeStartOffset) + pkg.volumeLength) {
    // The archive goes on in a further volume; reading across volumes is not part
    // of this engine yet, so the missing volume is reported.
    pkg.volumeBytesLeft = 0;
    VolumePath(gEngine.run.errorSubject, pkg.volumeNumber + 1);
    gEngine.run.installStatus = kErrorCorrupt;
    return kErrorCorrupt;
  }
  uint64_t p = offset - pkg.volumeStartOffset;
  if (pkg.volumeNumber == 0) p += pkg.archiveSizeFieldPosition;
  uint64_t old = FilePosition(pkg.archiveFile);
  uint64_t target = p + 4;
  if (!SeekFile(pkg.archiveFile, target)) return kErrorCorrupt;
  pkg.volumeBytesLeft = uint32_t(int64_t(pkg.volumeBytesLeft) + int64_t(old) - int64_t(target));
  return 0;
}
