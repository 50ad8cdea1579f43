#include "install/archive.h"

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/platform.h"
#include "install/file_helpers.h"
#include "package/volumes.h"

namespace {

// Opens the package file at its first archive byte as volume 0.
bool OpenFirstVolume() {
  PackageState& pkg = gEngine.package;
  CloseFile(pkg.archiveFile);
  pkg.archiveFile = OpenFileForRead(gEngine.run.packagePath);
  if (!pkg.archiveFile || !SeekFile(pkg.archiveFile, pkg.archiveDataPosition)) {
    CloseFile(pkg.archiveFile);
    return false;
  }
  pkg.volumeNumber = 0;
  pkg.volumeStartOffset = 0;
  pkg.volumeLength = pkg.archiveSize;
  pkg.volumeBytesLeft = pkg.archiveSize;
  return true;
}

int Fail(int code) {
  gEngine.run.installStatus = code;
  return code;
}

}  // namespace

int OpenArchive() {
  RunState& run = gEngine.run;
  CopyText(run.packagePath, run.modulePath, kPathSize);
  gEngine.package.volumeError = 0;
  if (!OpenFirstVolume()) {
    CopyText(run.errorSubject, run.packagePath, kPathSize);
    return kErrorCannotOpen;
  }
  return 0;
}

void CloseArchive() { CloseFile(gEngine.package.archiveFile); }

int SeekArchive(uint32_t offset) {
  PackageState& pkg = gEngine.package;
  RunState& run = gEngine.run;
  if (!pkg.archiveFile) {
    CopyText(run.errorSubject, run.packagePath, kPathSize);
    return Fail(kErrorCorrupt);
  }
  if (offset < pkg.volumeStartOffset) {
    // Data in an earlier volume (stored once and read again later): the volumes are
    // walked again from the package file on, rather than reading a wrong position.
    if (!OpenFirstVolume()) {
      CopyText(run.errorSubject, run.packagePath, kPathSize);
      return Fail(kErrorCorrupt);
    }
  }
  while (uint64_t(offset) >= uint64_t(pkg.volumeStartOffset) + pkg.volumeLength) {
    if (!OpenNextVolume()) {
      if (pkg.volumeError == kVolumeDeclined) return kErrorDiskCancelled;  // installStatus is set
      return Fail(kErrorCorrupt);  // errorSubject names the missing volume
    }
  }
  uint64_t p = offset - pkg.volumeStartOffset;
  p += pkg.volumeNumber == 0 ? pkg.archiveSizeFieldPosition : 0;
  const uint64_t old = FilePosition(pkg.archiveFile);
  const uint64_t target = p + 4;
  if (!SeekFile(pkg.archiveFile, target)) {
    ReportShortVolume();
    return Fail(kErrorCorrupt);
  }
  pkg.volumeBytesLeft = uint32_t(int64_t(pkg.volumeBytesLeft) + int64_t(old) - int64_t(target));
  return 0;
}
