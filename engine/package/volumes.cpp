#include "package/volumes.h"

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/bytes.h"
#include "format/message_table.h"
#include "package/messages.h"
#include "text/message_text.h"
#include "text/path_text.h"

namespace {

// The Cancel button of the disk prompt's OK/Cancel box.
constexpr int kAnswerCancel = 2;

void NameVolumeInError(int number) {
  if (gEngine.run.errorSubject) VolumePath(gEngine.run.errorSubject, number);
}

// Opens the volume at path and reads its length field; null when either fails.
FileRef TryOpenVolume(const char* path, uint32_t* length) {
  RefreshFolderListing(path);
  FileRef file = OpenFileForRead(path);
  if (!file) return nullptr;
  uint8_t field[4];
  if (ReadFileBytes(file, field, sizeof field) != long(sizeof field)) {
    // An empty or cut file has no length: it counts as missing, so that the prompt
    // can ask for a sound copy instead of reading it again and again.
    CloseFile(file);
    return nullptr;
  }
  *length = fmt::LoadU32(field);
  return file;
}

// The disk prompt: 1 = try again, 0 = the user gave up.
bool AskForDisk(int number) {
  char text[1024];
  // The text comes from the package: only its "%d" is filled, it is never a format.
  FillNumber(text, sizeof text, LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kInsertDisk), number + 1);
  if (ShowMessage(text, kBoxOkCancelInfo) != kAnswerCancel) return true;
  // "Do you really want to stop?" No goes back to the prompt.
  const char* question = LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kStopInstallingQuestion);
  return *question && ShowMessage(question, kBoxYesNo) != kAnswerYes;
}

}  // namespace

void VolumePath(char* out, int number) {
  if (number <= 0) {
    CopyText(out, gEngine.package.packagePath, kPathSize);
    return;
  }
  // At least two digits: setup.D01 ... setup.D99, then setup.D100.
  char extension[16];
  FillNumber(extension, sizeof extension, number < 10 ? ".D0%d" : ".D%d", number);
  WithExtension(out, gEngine.package.packagePath, extension, kPathSize);
}

FileRef OpenNextVolume() {
  PackageState& pkg = gEngine.package;
  RunState& run = gEngine.run;
  CloseFile(pkg.archiveFile);
  pkg.volumeNumber += 1;
  pkg.volumeStartOffset += pkg.volumeLength;
  pkg.volumeLength = 0;
  pkg.volumeBytesLeft = 0;
  char path[kPathSize];
  VolumePath(path, pkg.volumeNumber);
  // With message boxes suppressed nobody can change the disk: the prompt would only
  // repeat itself, so the volume is reported as missing.
  const bool prompt = run.tempCopy && !run.suppressBoxes;
  for (;;) {
    uint32_t length = 0;
    if (FileRef file = TryOpenVolume(path, &length)) {
      // Archive offsets are 32-bit: a volume cannot reach past 4 GiB in all.
      const uint32_t room = 0xFFFFFFFFu - pkg.volumeStartOffset;
      if (length > room) length = room;
      pkg.archiveFile = file;
      pkg.volumeLength = length;
      pkg.volumeBytesLeft = length;
      return file;
    }
    if (!prompt) {
      pkg.volumeError = kVolumeMissing;
      NameVolumeInError(pkg.volumeNumber);
      return nullptr;
    }
    if (!AskForDisk(pkg.volumeNumber)) break;
  }
  run.pageResult = 2;
  run.installStatus = kVolumeDeclined;
  run.cancelled = true;
  pkg.volumeError = kVolumeDeclined;
  return nullptr;
}

void ReportShortVolume() {
  gEngine.package.volumeError = kVolumeMissing;
  NameVolumeInError(gEngine.package.volumeNumber);
}
