// The copy phase's patch step: the base file, then the patch applied to it.
#include <windows.h>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/file_entry.h"
#include "install/archive.h"
#include "install/external_data.h"
#include "install/extract.h"
#include "install/file_helpers.h"
#include "install/patch_apply.h"
#include "package/stream_reader.h"

namespace {

namespace E = fmt::entry;

// Progress while a patch runs: the bar moves from `from` to `to` as the output grows,
// and pending messages are dispatched once per output buffer written.
struct PatchProgress {
  int from, to;
  uint32_t steps;
  int shown;
  uint32_t pumpedAt;
};

bool AfterCommand(void* context, uint32_t written) {
  PatchProgress& p = *static_cast<PatchProgress*>(context);
  if (p.from != p.to) {
    int percent = ProgressBetween(p.from, p.to, written / 10000 + 1, p.steps);
    if (percent != p.shown) {
      p.shown = percent;
      SetProgress(percent);
    }
  }
  if (written != p.pumpedAt) {
    p.pumpedAt = written;
    PumpPendingMessages();
  }
  return gEngine.run.pageResult != 2;
}

void SetSubject(const char* text) { CopyText(gEngine.run.errorSubject, text, kPathSize); }

}  // namespace

bool ApplyPatch(const uint8_t* entry, const char* basePath, int from, int to) {
  RunState& run = gEngine.run;
  PackageState& pkg = gEngine.package;
  const uint32_t fileSize = fmt::LoadU32(entry + E::kFileSize);
  const uint32_t flags = fmt::LoadU32(entry + E::kFlags);
  FileRef base = nullptr, output = nullptr, external = nullptr;
  uint8_t *commands = nullptr, *literals = nullptr;
  uint32_t commandLength = 0, literalLength = 0;
  char outputName[kPathSize] = "";
  bool ok = false, accepted = false;
  PatchRun patch{};
  PatchProgress progress{from, to, fileSize / 10000 + 1, -1, 0};
  PatchResult result = kPatchDone;

  if (flags & E::kExternalData) {
    external = FetchExternalData(entry, from, from);
    if (!external) goto done;
  } else if (int err = SeekArchive(fmt::LoadU32(entry + E::kDataOffset))) {
    run.installStatus = err;
    goto done;
  }
  base = OpenFileForRead(basePath);
  if (!base) {
    run.installStatus = kErrorCannotOpen;
    SetSubject(basePath);
    goto done;
  }
  output = CreateTempFile(outputName, basePath, ".$AA");
  if (!output) {
    run.installStatus = kErrorCannotCreate;
    SetSubject(basePath);
    goto done;
  }
  {
    uint32_t budget = fmt::LoadU32(entry + E::kStoredSize);
    FileRef* source = external ? &external : &pkg.archiveFile;
    int err = ReadPatchBlock(source, &budget, PatchCommandLimit(fileSize), &commands, &commandLength);
    if (!err) err = ReadPatchBlock(source, &budget, PatchLiteralLimit(fileSize), &literals, &literalLength);
    if (err) {
      run.installStatus = err;
      goto done;
    }
  }

  patch.commands = commands;
  patch.commandLength = commandLength;
  patch.literals = literals;
  patch.literalLength = literalLength;
  patch.base = base;
  patch.output = output;
  patch.outputLimit = fileSize;
  patch.afterCommand = AfterCommand;
  patch.context = &progress;
  result = RunPatch(&patch);
  switch (result) {
    case kPatchDone:
    case kPatchTooLong:  // a size that does not match, found before the disk fills
      break;
    case kPatchCommandsCut:
    case kPatchLiteralsShort:
      // The stored patch is damaged: the package is what is wrong, as for a block
      // that cannot be read.
      run.installStatus = kErrorCorrupt;
      SetSubject(run.packagePath);
      goto done;
    case kPatchBaseOutside:
    case kPatchBaseUnreadable:
      run.installStatus = kErrorCorrupt;
      SetSubject(run.scratchPath);
      goto done;
    case kPatchWriteFailed:
      run.installStatus = kErrorCannotWrite;
      SetSubject(outputName);
      goto done;
    case kPatchNoMemory:
      run.installStatus = kErrorNoMemory;
      goto done;
    case kPatchStopped:
      goto done;
  }
  if (flags & E::kHasTimeBlock) {
    const uint8_t* times = entry + E::kFixedSize + ((flags & E::kHasVersionBlock) ? E::kVersionBlockSize : 0);
    SetFileTimes(output, times);
  }
  CloseFile(output);
  CloseFile(base);
  accepted = (result == kPatchDone && patch.written == fileSize && patch.checksum == fmt::LoadU32(entry + E::kChecksum)) ||
             AskAcceptBadData();
  if (!accepted) goto done;
  if (!DeleteFileA(basePath) || !MoveFileA(outputName, basePath)) {
    run.installStatus = kErrorCannotCreate;
    SetSubject(basePath);
    goto done;
  }
  ok = true;

done:
  CloseFile(external);
  CloseFile(output);
  CloseFile(base);
  if (!ok && outputName[0]) DeleteFileA(outputName);
  Release(commands);
  Release(literals);
  // A read that failed because the user cancelled is not an error of its own.
  if (!ok && run.pageResult == 2) run.installStatus = 0;
  return ok;
}

// The entry `index` of group `group`'s file list, or null when there is none.
static uint8_t* FindEntry(uint32_t group, uint32_t index) {
  PackageState& pkg = gEngine.package;
  if (group >= uint32_t(pkg.groupCount) || group >= uint32_t(fmt::kMaxGroups)) return nullptr;
  const GroupSlot& slot = pkg.groups[group];
  if (!slot.fileList || slot.fileListLength < 4) return nullptr;
  // The list passed its check when it was loaded: every record lies inside it.
  const uint32_t count = fmt::LoadU32(slot.fileList);
  if (index >= count) return nullptr;
  uint8_t* record = slot.fileList + 4;
  for (uint32_t i = 0; i < index; ++i) record += fmt::LoadU16(record + E::kEntrySize);
  return record;
}

uint8_t* PatchBaseEntry(const uint8_t* entry) {
  return FindEntry(fmt::LoadU16(entry + E::kBaseGroup), fmt::LoadU32(entry + E::kBaseIndex));
}

bool WritePatchEntry(const uint8_t* entry, FileRef& out, int from, int to) {
  RunState& run = gEngine.run;
  CopyPhase& cp = gEngine.copy;
  fmt::EntryView view;
  fmt::ViewEntry(entry, &view);
  const uint8_t* baseEntry = FindEntry(fmt::LoadU16(entry + E::kBaseGroup), fmt::LoadU32(entry + E::kBaseIndex));
  const uint32_t baseFlags = baseEntry ? fmt::LoadU32(baseEntry + E::kFlags) : 0;
  if (!baseEntry || (baseFlags & (E::kFolderEntry | E::kUsedInPlace))) {
    // No base to rebuild from: the package names an entry it does not hold, or one
    // whose bytes are not in it.
    run.installStatus = kErrorInvalidData;
    run.detailedStatus = 0;
    SetSubject(view.strings[E::kSlotRelativeName]);
    return false;
  }
  fmt::EntryView baseView;
  fmt::ViewEntry(baseEntry, &baseView);
  if (baseFlags & E::kFromSourceFolder) {
    // The base lies beside the setup program under its own name.
    if (!CopyFromSourceFolder(out, run.modulePath, baseView.strings[E::kSlotRelativeName])) return false;
    CloseFile(out);
  } else {
    // The base's stored data: from the archive, or from its own data file (fetched now
    // when the prefetch phase did not, in the first half of what is left of the range).
    FileRef external = nullptr;
    if (baseFlags & E::kExternalData) {
      const int middle = from + (to - from) / 2;
      external = FetchExternalData(baseEntry, from, middle);
      from = middle;
      if (!external) return false;
    } else if (int err = SeekArchive(fmt::LoadU32(baseEntry + E::kDataOffset))) {
      run.installStatus = err;
      return false;
    }
    uint32_t written = 0, sum = 0;
    int result = DecompressToFile(out, external ? &external : &gEngine.package.archiveFile,
                                  fmt::LoadU32(baseEntry + E::kStoredSize), &written, &sum);
    CloseFile(external);
    CloseFile(out);
    if (result != kDecodeOk) {
      run.installStatus = MapDecompressError(result, baseView.strings[E::kSlotRelativeName]);
      if (run.pageResult == 2) run.installStatus = 0;
      return false;
    }
    if (run.pageResult == 2) return false;
    if ((written != fmt::LoadU32(baseEntry + E::kFileSize) || sum != fmt::LoadU32(baseEntry + E::kChecksum)) &&
        !AskAcceptBadData())
      return false;
  }
  return ApplyPatch(entry, cp.tempPath, from, to);
}
