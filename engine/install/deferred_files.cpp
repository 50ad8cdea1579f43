/*
 * Finishes the files that the copy phase left under temporary names, kept one slot per entry in
 * gEngine.copy.pendingTempNames. FinishDeferredFiles walks the current group's entries alongside
 * those slots. It moves each file into place, or schedules it for the next restart, and then
 * applies attributes, the shared-use count, font installation and registration. Once installStatus
 * is set, the remaining staged files are deleted instead. DiscardDeferredFiles and
 * AbortInstallation drop the staged files and the half-written temporary file without placing
 * anything.
 */
#include "install/deferred_files.h"

#include <windows.h>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/bytes.h"
#include "format/file_entry.h"
#include "install/archive.h"
#include "install/download.h"
#include "install/file_helpers.h"
#include "system/replace_files.h"
#include "system/system_registration.h"
#include "text/destination_path.h"

namespace E = fmt::entry;

namespace {

// Reads the entry's 16-bit state word; ReplaceNow and the restart scheduling write it, and the
// follow-up steps choose by it.
uint16_t State(const uint8_t* e) { return fmt::LoadU16(e + E::kKindBits); }

// True when the existing file cannot be opened for writing, even with its
// read-only attribute cleared for the test.
bool InUse(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // The read-only bit is cleared only for the write test and restored below, so a read-only file
  // that nobody holds open is not taken for one in use.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  // Share mode 0 asks for exclusive access, so any failure here counts as in use: another open
  // handle, or missing rights.
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  bool inUse = h == INVALID_HANDLE_VALUE;
  if (!inUse) CloseHandle(h);
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path, attributes);
  return inUse;
}

// Setting installStatus here also makes the loop delete, rather than place, every staged file
// after this one.
void Fail(const char* temp) {
  RunState& run = gEngine.run;
  run.installStatus = kErrorAccessDenied;
  CopyText(run.errorSubject, run.scratchPath, kPathSize);
  DeleteFileA(temp);
}

}  // namespace

// Ties the header's mask to the Windows bits, so ApplyFileAttributes can clear exactly those two
// with it.
static_assert(kEntryAttributeMask == (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), "attribute values");

uint32_t WantedFileAttributes(const uint8_t* entry) {
  uint32_t flags2 = fmt::LoadU32(entry + E::kFlags2);
  return ((flags2 & E::kReadOnly) ? FILE_ATTRIBUTE_READONLY : 0) | ((flags2 & E::kHidden) ? FILE_ATTRIBUTE_HIDDEN : 0);
}

void ApplyFileAttributes(const uint8_t* entry, const char* tempPath) {
  const DWORD wanted = WantedFileAttributes(entry);
  // With nothing asked, the file's existing attributes stay as they are, including read-only or
  // hidden bits it already has.
  if (!wanted) return;
  // A replacement at restart still lies under its temporary name.
  const char* file = State(entry) == E::kStateAtRestart ? tempPath : gEngine.run.scratchPath;
  DWORD attributes = GetFileAttributesA(file);
  // Only the read-only and hidden bits are replaced; other attributes of the file are kept.
  if (attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesA(file, (attributes & ~DWORD(kEntryAttributeMask)) | wanted);
}

void FinishDeferredFiles() {
  CopyPhase& cp = gEngine.copy;
  RunState& run = gEngine.run;
  if (!cp.pendingTempNames) return;
  uint8_t* e = gEngine.current.firstEntry;
  // The walk stops at the smaller count so that index i stays within both the entries and the
  // slots; 10 entries with 8 slots walks 8.
  const uint32_t count = gEngine.current.fileCount < cp.pendingTempCount ? gEngine.current.fileCount : cp.pendingTempCount;
  // Entries differ in length: each one starts with its own size as a 16-bit value.
  for (uint32_t i = 0; e && i < count; ++i, e += fmt::LoadU16(e)) {
    char*& temp = cp.pendingTempNames[i];
    if (!temp) continue;
    if (run.installStatus != 0) {
      DeleteFileA(temp);
      Release(temp);
      continue;
    }
    ResolveDestinationPath(e);
    // ResolveDestinationPath fills scratchPath; an empty result means the entry has no
    // destination, so its staged file is dropped.
    if (!run.scratchPath[0]) {
      DeleteFileA(temp);
      Release(temp);
      continue;
    }
    const uint32_t flags = fmt::LoadU32(e + E::kFlags);
    const uint32_t flags2 = fmt::LoadU32(e + E::kFlags2);
    // Counts as a COM server only when self-registering with no registration-method bits set.
    const bool comServer = (flags & E::kSelfRegister) && !(flags2 & E::kRegistrationMethodMask);
    const bool exists = GetFileAttributesA(run.scratchPath) != INVALID_FILE_ATTRIBUTES;
    // A destination in use is not touched now: the temporary file is scheduled to replace it at
    // restart.
    if (exists && InUse(run.scratchPath)) {
      if (ScheduleReplaceAtRestart(run.scratchPath, temp)) {
        run.restartState = 1;
        fmt::StoreU16(e + E::kKindBits, E::kStateAtRestart);
      } else {
        Fail(temp);
      }
    } else {
      // The version in place is unregistered before it goes, and registered again
      // when the new one cannot take its place.
      if (comServer && exists) RegisterComServer(false);
      ReplaceNow(e, temp);
      if (State(e) == E::kStateFailed) {
        Fail(temp);
        if (comServer && exists) RegisterComServer(true);
      }
    }
    if (run.installStatus == 0) {
      // The new file is in place (or waits for the restart): attributes, shared-use
      // count, font and registration follow.
      const uint16_t state = State(e);
      const bool inPlace = state == E::kStateReplaced || state == E::kStateCreated;
      const uint32_t destination = fmt::LoadU32(e + E::kDestinationKind);
      ApplyFileAttributes(e, temp);
      // A kept file counts as a shared use too; files in the install folder never count.
      if (destination != E::kDestInstallDir && (flags & E::kSharedFile) &&
          (inPlace || state == E::kStateAtRestart || state == E::kStateKept))
        IncrementSharedCount();
      if (destination == E::kDestFonts && inPlace) InstallFont(run.scratchPath);
      // RegisterEntry gets the temporary name because a replacement at restart still lies there; a
      // failed registration goes through Fail.
      if ((flags & E::kSelfRegister) && (inPlace || state == E::kStateAtRestart) && !RegisterEntry(e, temp)) Fail(temp);
    }
    // The name is freed whatever became of the file.
    Release(temp);
  }
}

// Deletes each remaining temporary file and frees its slot and the slot array; the count is reset
// so no later walk sees slots.
void DiscardDeferredFiles() {
  CopyPhase& cp = gEngine.copy;
  if (cp.pendingTempNames) {
    for (uint32_t i = 0; i < cp.pendingTempCount; ++i) {
      if (cp.pendingTempNames[i]) DeleteFileA(cp.pendingTempNames[i]);
      Release(cp.pendingTempNames[i]);
    }
  }
  Release(cp.pendingTempNames);
  cp.pendingTempCount = 0;
}

void AbortInstallation() {
  CloseArchive();
  CloseDownloadSession();
  DiscardDeferredFiles();
  if (gEngine.copy.tempPath[0]) DeleteFileA(gEngine.copy.tempPath);
  // Emptying the name keeps anything later from deleting the same path again.
  gEngine.copy.tempPath[0] = 0;
  gEngine.copy.installing = false;
}
