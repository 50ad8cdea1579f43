#include "install/extract.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/run_log.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "install/archive.h"
#include "install/deferred_files.h"
#include "install/external_data.h"
#include "install/file_helpers.h"
#include "package/messages.h"
#include "package/stream_reader.h"
#include "system/folder_path.h"
#include "system/install_log.h"
#include "system/replace_files.h"
#include "system/system_registration.h"
#include "text/destination_path.h"
#include "text/message_text.h"

namespace {

namespace E = fmt::entry;

uint32_t U32(const uint8_t* entry, uint32_t field) { return fmt::LoadU32(entry + field); }
uint16_t State(const uint8_t* entry) { return fmt::LoadU16(entry + E::kKindBits); }
void SetState(uint8_t* entry, uint16_t state) { fmt::StoreU16(entry + E::kKindBits, state); }

// The three FILETIMEs of the entry's time block.
const uint8_t* TimeBlock(const uint8_t* entry) {
  uint32_t flags = U32(entry, E::kFlags);
  return entry + E::kFixedSize + ((flags & E::kHasVersionBlock) ? E::kVersionBlockSize : 0);
}

bool FileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Length of the folder part of path, its last backslash included; 0 without one.
size_t FolderLength(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash ? size_t(slash - path) + 1 : 0;
}

// Makes the folders of path, unless the file before it went into the same folder:
// that folder was made or found then, and files of one folder follow each other in
// the list. True when the folders were taken as known rather than looked at.
bool MakeFoldersOf(const char* path) {
  char* made = gEngine.copy.madeFolder;
  const size_t length = FolderLength(path);
  if (length && made[0] && std::strlen(made) == length && std::strncmp(made, path, length) == 0) return true;
  made[0] = 0;
  size_t madeLength = 0;
  if (CreateFolderPath(path, &madeLength) == 0 && length < kPathSize) CopyText(made, path, length + 1);
  // A folder this run has just made holds no temporary file of an earlier run.
  NoteNewFolder(path, madeLength);
  return false;
}

// Creates the temporary file of the current destination in its folder. When the
// folder was taken as known and the file cannot be made (the folder has gone since
// the file before), the folders are made again and the creation tried once more.
FileRef CreateTempFileInFolder() {
  CopyPhase& cp = gEngine.copy;
  const char* path = gEngine.run.scratchPath;
  const bool known = MakeFoldersOf(path);
  FileRef out = CreateTempFile(cp.tempPath, path, ".$$A");
  if (!out && known) {
    cp.madeFolder[0] = 0;
    MakeFoldersOf(path);
    out = CreateTempFile(cp.tempPath, path, ".$$A");
  }
  return out;
}

constexpr uint32_t kSourceCopyPiece = 65536;

// Ends the copy phase: the half-written temporary file goes.
int Stop(FileRef& out) {
  CopyPhase& cp = gEngine.copy;
  CloseFile(out);
  if (cp.tempPath[0]) DeleteFileA(cp.tempPath);
  cp.tempPath[0] = 0;
  return 0;
}

// The run log's line about the file being processed: what was decided and why.
void LogFileDecision(const char* decision) { LogLine("File %s: %s", gEngine.run.scratchPath, decision); }

void LogFileError(const char* what, uint32_t error) {
  if (!RunLogOn()) return;
  char text[256];
  LogLine("File %s: failed, %s: %s", gEngine.run.scratchPath, what, SystemErrorText(error, text, sizeof text));
}

void LogPlaced(uint16_t state) {
  switch (state) {
    case E::kStateReplaced: LogFileDecision("replaced"); break;
    case E::kStateCreated: LogFileDecision("written"); break;
    case E::kStateAtRestart: LogFileDecision("in use: scheduled for replacement at the next restart"); break;
    case E::kStateStaged: LogFileDecision("written beside it, put in place at the end of the installation"); break;
    default: break;
  }
}

}  // namespace

bool CopyFromSourceFolder(FileRef target, const char* modulePath, const char* relativeName) {
  char source[kPathSize];
  CopyText(source, modulePath, sizeof source);
  char* slash = std::strrchr(source, '\\');
  if (slash) slash[1] = 0;
  else source[0] = 0;
  std::strncat(source, relativeName, kPathSize - 1 - std::strlen(source));
  FileRef from = OpenFileForRead(source);
  uint8_t* buffer = nullptr;
  bool ok = from && Allocate(kSourceCopyPiece, &buffer);
  while (ok) {
    long got = ReadFileBytes(from, buffer, kSourceCopyPiece);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = WriteFileBytes(target, buffer, uint32_t(got));
    if (PumpIsDue()) PumpPendingMessages();
  }
  if (!ok) gEngine.copy.lastError = GetLastError();
  Release(buffer);
  CloseFile(from);
  if (ok) return true;
  gEngine.run.installStatus = kErrorSystem;
  CopyText(gEngine.run.errorSubject, relativeName, kPathSize);
  return false;
}

bool AskAcceptBadData() {
  RunState& run = gEngine.run;
  if (run.acceptDamagedData) return true;
  char text[1024];
  FillSubject(text, sizeof text, LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kDamagedDataQuestion),
              run.scratchPath);
  if (ShowMessage(text, kBoxYesNo) == kAnswerYes) return true;
  run.installStatus = kErrorChecksum;
  CopyText(run.errorSubject, run.scratchPath, kPathSize);
  return false;
}

int ExtractNext() {
  CopyPhase& cp = gEngine.copy;
  RunState& run = gEngine.run;
  PackageState& pkg = gEngine.package;
  FileRef out = nullptr;
  bool openForPlacing = false;  // out holds the finished temporary file, to be placed through its handle

  // External data files are fetched before the first entry is copied.
  if (gEngine.external.prefetchPending) {
    const int step = PrefetchStep();
    if (step >= 0) return step;
    if (cp.count == 0) return 0;
    SetProgress(0);
  }

  cp.tempPath[0] = 0;
  if (cp.count != 0) cp.progressBase = ProgressBetween(0, 100, uint32_t(cp.index + 1), cp.count);

  uint8_t* entry = nullptr;
  int inUse = 0;
  for (;;) {
    ++cp.index;
    if (cp.index < 0 || uint32_t(cp.index) >= cp.count) return Stop(out);
    entry = cp.cursor;
    cp.cursor += fmt::LoadU16(entry + E::kEntrySize);
    cp.entryKind = State(entry);
    SetState(entry, E::kStateNone);
    inUse = ResolveDestinationPath(entry);
    if (run.scratchPath[0]) break;  // an empty destination is passed over
  }
  const uint16_t kind = cp.entryKind;
  uint32_t flags = U32(entry, E::kFlags);
  const uint32_t destination = U32(entry, E::kDestinationKind);
  fmt::EntryView view;
  fmt::ViewEntry(entry, &view);

  // The uninstaller: in append mode a finished uninstaller already in place stays,
  // and this run's log goes behind the earlier one.
  if (kind & E::kKindUninstaller) {
    CopyText(cp.uninstallerPath, run.scratchPath, kPathSize);
    CopyText(cp.uninstallerFolder, run.scratchPath, kPathSize);
    if (char* slash = std::strrchr(cp.uninstallerFolder, '\\')) slash[1] = 0;
    uint16_t groupFlags = fmt::LoadU16(gEngine.current.header + fmt::group::kGroupFlags);
    if (groupFlags & fmt::group::kAppendLog) {
      if (UninstallerLogFinished(run.scratchPath)) return 1;  // nothing to write; the next call goes on with the list
      cp.uninstallerPath[0] = 0;
    }
  }

  const int target = ProgressBetween(0, 100, uint32_t(cp.index + 1), cp.count);
  if ((flags & E::kUsedInPlace) || !(flags & run.osClass)) {
    LogFileDecision((flags & E::kUsedInPlace) ? "used where it is, not copied" : "skipped: not for this Windows version");
    SetProgress(target);
    return 1;
  }
  if (flags & E::kFolderEntry) {
    CreateFolderPath(run.scratchPath);
    LogFileDecision("folder made");
    SetProgress(target);
    return 1;
  }

  // Decide whether an existing file stays.
  run.installStatus = 0;
  bool keep = false;
  const char* reason = nullptr;
  if ((flags & E::kNeverOverwrite) && FileExists(run.scratchPath)) {
    keep = true;
    reason = cp.keptNewer && cp.keptNewer[cp.index] ? "kept: the installed version is newer"
                                                     : "kept: it exists and is never overwritten";
  }
  if (!keep && inUse) {
    uint64_t size = 0;
    uint32_t sum = ChecksumOfFile(run.scratchPath, &size);
    keep = size == U32(entry, E::kFileSize) && sum == U32(entry, E::kChecksum);
    reason = "kept: identical to the package's file";
  }
  if (keep) {
    SetState(entry, E::kStateKept);
    LogFileDecision(reason);
  } else {
    if (*LookupMessage(fmt::kPageInstall, fmt::messages::kCurrentFileLabel)) ShowCurrentFile(run.scratchPath);
    out = CreateTempFileInFolder();
    if (!out) {
      LogFileError("its temporary file cannot be made", GetLastError());
      run.installStatus = kErrorCannotCreate;
      CopyText(run.errorSubject, run.scratchPath, kPathSize);
      return Stop(out);
    }

    if (flags & E::kFromSourceFolder) {
      if (!CopyFromSourceFolder(out, run.modulePath, view.strings[E::kSlotRelativeName])) {
        LogFileError("it cannot be copied from beside the installer", cp.lastError);
        return Stop(out);
      }
      CloseFile(out);
    } else {
      if (kind & E::kKindPatch) {
        if (!WritePatchEntry(entry, out, cp.progressBase, target)) return Stop(out);
        goto placed;
      }
      if (kind & E::kKindUninstaller) {
        if (pkg.uninstallerImage && !WriteFileBytes(out, pkg.uninstallerImage, pkg.uninstallerImageLength)) {
          run.installStatus = kErrorDiskFull;
          return Stop(out);
        }
      }
      // The stored data: from the archive, or from the entry's own data file, fetched
      // now when the prefetch phase did not (the first half of the entry's progress).
      FileRef external = nullptr;
      if (flags & E::kExternalData) {
        const int middle = cp.progressBase + (target - cp.progressBase) / 2;
        external = FetchExternalData(entry, cp.progressBase, middle);
        cp.progressBase = middle;
        if (!external) {
          LogFileDecision("failed: its external data file could not be fetched");
          return Stop(out);
        }
      } else if (int err = SeekArchive(U32(entry, E::kDataOffset))) {
        run.installStatus = err;
        return Stop(out);
      }
      uint32_t written = 0, sum = 0;
      int result = DecompressToFile(out, external ? &external : &pkg.archiveFile, U32(entry, E::kStoredSize), &written, &sum);
      CloseFile(external);
      if (result != kDecodeOk) {
        if ((kind & E::kKindUninstaller) && result == kDecodeWriteError) {
          run.installStatus = kErrorCannotWrite;
          CopyText(run.errorSubject, cp.tempPath, kPathSize);
        } else {
          run.installStatus = MapDecompressError(result, view.strings[E::kSlotRelativeName]);
        }
        LogLine("File %s: failed, its data could not be unpacked and written (status %d)", run.scratchPath,
                run.installStatus);
        return Stop(out);
      }
      if (run.pageResult == 2) {
        // Cancelled while the data was read: the file is not put in place.
        run.installStatus = 0;
        LogFileDecision("not written: the installation was cancelled");
        return Stop(out);
      }
      if (!(kind & E::kKindUninstaller)) {
        if (flags & E::kHasTimeBlock) SetFileTimes(out, TimeBlock(entry));
        if (written != U32(entry, E::kFileSize) || sum != U32(entry, E::kChecksum)) {
          CloseFile(out);
          if (!AskAcceptBadData()) {
            LogFileDecision("failed: its size or checksum does not match, and damaged data was refused");
            return Stop(out);
          }
        }
        // A sound file stays open: it is put in place through its handle.
        openForPlacing = out != nullptr;
      }
      if (!openForPlacing) CloseFile(out);
    }

  placed:
    // Put in place. Only a file taking the plain way is placed through its handle: a
    // font is removed from the system first, a staged file or one whose destination
    // is in use keeps its temporary name.
    const bool staged = destination == E::kDestSharedSystem || (flags & E::kSelfRegister);
    if (!openForPlacing || staged || inUse || destination == E::kDestFonts) CloseFile(out);
    if (destination == E::kDestFonts && FileExists(run.scratchPath)) {
      // An installed font is removed before its file is replaced; the in-use
      // indication is taken again from a write test.
      RemoveFont(run.scratchPath);
      HANDLE h = CreateFileA(run.scratchPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      inUse = h == INVALID_HANDLE_VALUE;
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    if (staged) {
      char* name = nullptr;
      if (cp.pendingTempNames && uint32_t(cp.index) < cp.pendingTempCount && AllocateZeroed(kPathSize, &name)) {
        CopyText(name, cp.tempPath, kPathSize);
        Release(cp.pendingTempNames[cp.index]);
        cp.pendingTempNames[cp.index] = name;
      }
      SetState(entry, E::kStateStaged);
    } else {
      bool attributesGiven = false;
      if (!inUse && out) {
        attributesGiven = ReplaceOpenFile(entry, cp.tempPath, out, kEntryAttributeMask, WantedFileAttributes(entry));
      } else if (!inUse) {
        ReplaceNow(entry, cp.tempPath);
      } else if (ScheduleReplaceAtRestart(run.scratchPath, cp.tempPath)) {
        SetState(entry, E::kStateAtRestart);
        run.restartState = 1;
      } else {
        SetState(entry, E::kStateFailed);
      }
      if (State(entry) == E::kStateFailed) {
        LogFileError("it cannot be put in place", GetLastError());
        run.installStatus = kErrorAccessDenied;
        CopyText(run.errorSubject, run.scratchPath, kPathSize);
        return Stop(out);
      }
      if (!attributesGiven) ApplyFileAttributes(entry, cp.tempPath);
    }
    LogPlaced(State(entry));
  }

  // Follow-ups. The temporary file now belongs to the destination, the restart
  // schedule or the staged list.
  if (run.installStatus == 0) {
    // A replacement at restart keeps the new content under the temporary name.
    char waiting[kPathSize];
    CopyText(waiting, cp.tempPath, sizeof waiting);
    cp.tempPath[0] = 0;
    if (kind & E::kKindUninstaller) {
      // A new uninstaller starts a new log: one left beside the one it replaced goes.
      if (State(entry) != E::kStateKept) RemoveUninstallerLogFile(run.scratchPath);
      SetState(entry, E::kStateNone);
    }
    const uint16_t state = State(entry);
    const bool inPlace = state == E::kStateReplaced || state == E::kStateCreated;
    if (destination != E::kDestInstallDir && (flags & E::kSharedFile) &&
        (inPlace || state == E::kStateAtRestart || state == E::kStateKept))
      IncrementSharedCount();
    if (destination == E::kDestFonts && inPlace) InstallFont(run.scratchPath);
    if ((flags & E::kSelfRegister) &&
        (inPlace || state == E::kStateAtRestart || (state == E::kStateKept && run.forceRegistration)))
      RegisterEntry(entry, waiting);
    if (flags & E::kScreenSaver) run.screensaverEntry = entry;
    if (flags & E::kNoCancelAfter) cp.noCancel = true;
  }
  SetProgress(target);
  return 1;
}
