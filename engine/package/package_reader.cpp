#include "package/package_reader.h"

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/ferry_options.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "format/package.h"
#include "format/setup_record.h"
#include "format/system_entries.h"
#include "package/install_group.h"
#include "package/messages.h"
#include "package/stream_reader.h"

namespace {

// Chunk handling errors besides the read and decode codes of ReadChunkBody.
constexpr int kNoFolderBuffer = 12;
constexpr int kDamaged = 31;  // a block whose offsets or counts reach outside it

// The marker search reads the installer this many bytes at a time.
constexpr uint32_t kMarkerSearchPiece = 65536;

struct LoadContext {
  FileRef file;
  int group;               // index of the most recent group header, -1 before the first
  int selectedResolution;  // which screen image after the list is loaded, -1 = none
  int initialGroup;
  bool success;
};

// Reads a body into *slot, freeing what a repeated chunk of the same id left there.
template <typename T>
int ReadInto(LoadContext& ctx, const ChunkHeader& h, T** slot, uint32_t* length) {
  Release(*slot);
  uint8_t* block = nullptr;
  uint32_t size = 0;
  int err = ReadChunkBody(ctx.file, h, &block, &size);
  if (length) *length = size;
  *slot = reinterpret_cast<T*>(block);
  return err;
}

int HandleSetupRecord(LoadContext& ctx, const ChunkHeader& h) {
  PackageState& pkg = gEngine.package;
  if (int err = ReadInto(ctx, h, &pkg.setupRecord, &pkg.setupRecordLength)) return err;
  if (fmt::CheckSetupRecord({pkg.setupRecord, pkg.setupRecordLength}) ||
      fmt::CheckPageLayouts({pkg.setupRecord, pkg.setupRecordLength}))
    return kDamaged;
  for (uint32_t i = 0; i < fmt::setup::kPageLayoutCount; ++i) {
    uint32_t v = fmt::LoadU32(pkg.setupRecord + fmt::setup::kPageLayoutOffsets + 4 * i);
    pkg.pageLayouts[i] = v ? pkg.setupRecord + v : nullptr;
  }
  uint32_t flags = fmt::LoadU32(pkg.setupRecord + fmt::setup::kFlags);
  if (flags & fmt::setup::kSilentInstall) {
    if (gEngine.run.showWizard)
      fmt::StoreU32(pkg.setupRecord + fmt::setup::kFlags, flags & ~uint32_t(fmt::setup::kSilentInstall));
    else
      gEngine.run.silent = true;
  }
  return 0;
}

int HandleGroupHeader(LoadContext& ctx, const ChunkHeader& h) {
  if (ctx.group + 1 >= fmt::kMaxGroups) return kDamaged;  // more group headers than slots
  GroupSlot& slot = gEngine.package.groups[++ctx.group];
  gEngine.package.groupCount = ctx.group + 1;
  if (int err = ReadInto(ctx, h, &slot.header, &slot.headerLength)) return err;
  if (fmt::CheckGroupHeader({slot.header, slot.headerLength})) return kDamaged;
  for (int k = 0; k < 8; ++k) {
    uint32_t v = fmt::LoadU32(slot.header + fmt::group::kStringOffsets[k]);
    slot.strings[k] = v ? reinterpret_cast<const char*>(slot.header + v) : nullptr;
  }
  Release(slot.installDirBuffer);
  if (!AllocateZeroed(kPathSize, &slot.installDirBuffer)) return kNoFolderBuffer;
  DiscoverDefaultFolder(slot);
  // A folder named on the command line (/DIR=, /D=) wins over the discovered one.
  if (gEngine.run.currentInstallDir && gEngine.run.folderOverride[0]) {
    CopyText(gEngine.run.currentInstallDir, gEngine.run.folderOverride, kPathSize);
    slot.folderSource = kFolderFromCommandLine;
  }
  if (gEngine.run.currentInstallDir) CopyText(slot.installDirBuffer, gEngine.run.currentInstallDir, kPathSize);
  for (int t = 0; t < fmt::messages::kTableCount; ++t) {
    uint32_t v = fmt::LoadU32(slot.header + fmt::group::kMessageTableOffsets + 4 * t);
    slot.messageTables[t] = v ? slot.header + v : nullptr;
  }
  return 0;
}

int HandleResolutionList(LoadContext& ctx, const ChunkHeader& h) {
  uint8_t* list = nullptr;
  uint32_t length = 0;
  int err = ReadInto(ctx, h, &list, &length);
  if (!err && fmt::CheckResolutionList({list, length})) err = kDamaged;
  if (!err) {
    // The run's screen size, taken from the system when start-up has not done so.
    RunState& run = gEngine.run;
    if (run.screenWidth == 0 && run.screenHeight == 0) GetScreenSize(&run.screenWidth, &run.screenHeight);
    ctx.selectedResolution =
        ChooseScreenImage(list, fmt::LoadU32(list + fmt::kResolutionCount), run.screenWidth, run.screenHeight);
  }
  Release(list);
  return err;
}

int HandleScreenImage(LoadContext& ctx, const ChunkHeader& h) {
  if (ctx.selectedResolution != 0) {
    if (ctx.selectedResolution > 0) --ctx.selectedResolution;
    return 0;
  }
  ctx.selectedResolution = -1;
  PackageState& pkg = gEngine.package;
  if (int err = ReadInto(ctx, h, &pkg.screenImage, &pkg.screenImageLength)) return err;
  // The picture goes to GDI as it stands; every byte GDI would read must be inside.
  fmt::ScreenDibView view;
  return fmt::CheckScreenImage({pkg.screenImage, pkg.screenImageLength}, &view) ? kDamaged : 0;
}

int HandleFixedPage(LoadContext& ctx) {
  // Read raw whatever the chunk flags say.
  uint8_t body[fmt::kFixedPageSize];
  if (ReadArchiveBytes(&ctx.file, body, sizeof body)) return 1;
  gEngine.package.fixedPageKind = fmt::LoadU16(body + fmt::kFixedPageKind);
  ctx.initialGroup = fmt::LoadU16(body + fmt::kFixedPageGroup);
  gEngine.package.fixedPagePackage = true;
  ctx.success = true;
  return 0;
}

int HandleArchive(LoadContext& ctx) {
  PackageState& pkg = gEngine.package;
  uint64_t p = FilePosition(ctx.file);
  pkg.archiveSizeFieldPosition = p;
  pkg.archiveDataPosition = p + fmt::kArchiveSizeField;
  uint8_t field[4];
  if (ReadArchiveBytes(&ctx.file, field, 4)) return 1;
  pkg.archiveSize = fmt::LoadU32(field);
  pkg.volumeBytesLeft = pkg.archiveSize;
  pkg.volumeLength = pkg.archiveSize;
  pkg.volumeStartOffset = 0;
  pkg.volumeNumber = 0;
  uint64_t size = FileSize(ctx.file);
  if (InResumeMode())
    ctx.success = ctx.success || size == pkg.archiveDataPosition;
  else
    ctx.success = ctx.success || size >= pkg.archiveDataPosition + pkg.archiveSize;
  return 0;
}

// Per-group chunks need a group header before them. check, when given, is the
// block's structural check.
using BlockCheck = const char* (*)(fmt::Block);
int HandleGroupChunk(LoadContext& ctx, const ChunkHeader& h, uint8_t* GroupSlot::*block,
                     uint32_t GroupSlot::*length, BlockCheck check) {
  if (ctx.group < 0) return kDamaged;
  GroupSlot& slot = gEngine.package.groups[ctx.group];
  if (int err = ReadInto(ctx, h, &(slot.*block), &(slot.*length))) return err;
  return check && check({slot.*block, slot.*length}) ? kDamaged : 0;
}

// The INI, registry and file-edit sets stay scrambled until they are applied, after
// the files are in place. Their structure is checked now, so that a damaged set fails
// the load before anything is installed: the set is descrambled in place for the
// check and scrambled again, which needs no second block. A set that decodes to no
// bytes at all is no set, as when it is applied.
int HandleEntrySet(LoadContext& ctx, const ChunkHeader& h, uint8_t* GroupSlot::*block,
                   uint32_t GroupSlot::*length, uint8_t key, BlockCheck check) {
  if (int err = HandleGroupChunk(ctx, h, block, length, nullptr)) return err;
  GroupSlot& slot = gEngine.package.groups[ctx.group];
  if (slot.*length == 0) return 0;
  fmt::entries::Scramble(slot.*block, slot.*length, key);
  const char* fault = check({slot.*block, slot.*length});
  fmt::entries::Scramble(slot.*block, slot.*length, key);
  return fault ? kDamaged : 0;
}

int HandleChunk(LoadContext& ctx, const ChunkHeader& h) {
  PackageState& pkg = gEngine.package;
  const bool resume = InResumeMode();
  switch (h.id) {
    case fmt::kChunkSetupRecord:
      return HandleSetupRecord(ctx, h);
    case fmt::kChunkPageImages: {
      if (resume) return 0;
      int err = ReadInto(ctx, h, &pkg.pageImages, &pkg.pageImagesLength);
      if (!err && fmt::CheckPictures({pkg.pageImages, pkg.pageImagesLength})) err = kDamaged;
      return err;
    }
    case fmt::kChunkScreenImage:
      return resume ? 0 : HandleScreenImage(ctx, h);
    case fmt::kChunkResolutionList:
      return resume ? 0 : HandleResolutionList(ctx, h);
    case fmt::kChunkCaption: {
      int err = ReadInto(ctx, h, &pkg.caption, &pkg.captionLength);
      if (!err && fmt::CheckText({reinterpret_cast<uint8_t*>(pkg.caption), pkg.captionLength})) err = kDamaged;
      return err;
    }
    case fmt::kChunkCaptionStyle: {
      int err = ReadInto(ctx, h, &pkg.captionStyle, &pkg.captionStyleLength);
      if (!err && fmt::CheckCaptionStyle({pkg.captionStyle, pkg.captionStyleLength})) err = kDamaged;
      return err;
    }
    case fmt::kChunkFixedPage:
      return h.length < fmt::kFixedPageSize ? kDamaged : HandleFixedPage(ctx);
    case fmt::kChunkGroupHeader:
      return HandleGroupHeader(ctx, h);
    case fmt::kChunkFileList:
      return HandleGroupChunk(ctx, h, &GroupSlot::fileList, &GroupSlot::fileListLength, fmt::CheckFileList);
    case fmt::kChunkIniEntries:
      return HandleEntrySet(ctx, h, &GroupSlot::iniEntries, &GroupSlot::iniEntriesLength,
                            fmt::entries::kIniScrambleKey, fmt::entries::CheckIniEntries);
    case fmt::kChunkRegistryEntries:
      return HandleEntrySet(ctx, h, &GroupSlot::registryEntries, &GroupSlot::registryEntriesLength,
                            fmt::entries::kRegistryScrambleKey, fmt::entries::CheckRegistryEntries);
    case fmt::kChunkFileEdits:
      return HandleEntrySet(ctx, h, &GroupSlot::fileEdits, &GroupSlot::fileEditsLength,
                            fmt::entries::kFileEditScrambleKey, fmt::entries::CheckFileEdits);
    case fmt::kChunkPreparedLog:
      return HandleGroupChunk(ctx, h, &GroupSlot::preparedLog, &GroupSlot::preparedLogLength, fmt::CheckPreparedLog);
    case fmt::kChunkUninstallerImage:
      return ReadInto(ctx, h, &pkg.uninstallerImage, &pkg.uninstallerImageLength);
    case fmt::kChunkArchive:
      return HandleArchive(ctx);
    case fmt::options::kChunkFerryOptions: {
      if (pkg.ferryOptionsRead) return kDamaged;  // one record per package
      uint8_t* block = nullptr;
      uint32_t length = 0;
      int err = ReadInto(ctx, h, &block, &length);
      if (!err && fmt::CheckFerryOptions({block, length})) err = kDamaged;
      if (!err) {
        pkg.ferryOptions = fmt::LoadU32(block + fmt::options::kFlags);
        pkg.ferryOptionsRead = true;
      }
      Release(block);
      return err;
    }
    default:
      return 0;  // unknown ids are skipped by their length
  }
}

}  // namespace

int LocatePackage(FileRef file, uint64_t* start) {
  PackageState& pkg = gEngine.package;
  if (!SeekFile(file, fmt::kMagicSearchStart)) return 0;
  uint64_t fileSize = FileSize(file);
  uint32_t n = fileSize < fmt::kMagicSearchWindow ? uint32_t(fileSize) : fmt::kMagicSearchWindow;
  // The buffer holds the whole window, whatever file it was first made for: a later
  // search in a larger file (the program's file, searched before its copy to a
  // temporary folder and again when it is loaded, may have grown in between) never
  // reads past its end. Its pages take memory only where they are written.
  if (!pkg.magicSearchBuffer &&
      !AllocatePages(size_t(fmt::kMagicSearchWindow) + fmt::kMagicSearchSkip, &pkg.magicSearchBuffer))
    return 0;
  // The window is read a piece at a time and searched as it fills: the marker sits
  // right behind the engine's own image, so the search ends after a few pieces and
  // most of the window is never read into memory. The marker found is the first of
  // the window, as a search of the whole window would find; only the bytes that
  // were read are searched.
  uint32_t got = 0;
  while (got < n) {
    const uint32_t want = n - got < kMarkerSearchPiece ? n - got : kMarkerSearchPiece;
    const long read = ReadFileBytes(file, pkg.magicSearchBuffer + got, want);
    if (read < 0) return 0;
    // Positions from kMagicSize - 1 bytes before the new piece on are tested now: a
    // marker may lie across the border of two pieces. FindMarker never tests the
    // first kMagicSearchSkip bytes of what it is given, hence the shifted start.
    uint32_t from = got > fmt::kMagicSize - 1 ? got - (fmt::kMagicSize - 1) : 0;
    if (from < fmt::kMagicSearchSkip) from = fmt::kMagicSearchSkip;
    got += uint32_t(read);
    if (got >= from + fmt::kMagicSize) {
      const uint8_t* base = pkg.magicSearchBuffer + from - fmt::kMagicSearchSkip;
      const long at = fmt::FindMarker(base, got - from + fmt::kMagicSearchSkip);
      if (at >= 0) {
        *start = fmt::kMagicSearchStart + uint64_t(from - fmt::kMagicSearchSkip + uint32_t(at)) + fmt::kMagicSize;
        return 1;
      }
    }
    if (uint32_t(read) < want) break;  // the end of the file
  }
  return 0;
}

int ChooseScreenImage(const uint8_t* list, uint32_t count, int32_t width, int32_t height) {
  int best = -1;
  int32_t bw = 0, bh = 0;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t w, h;
    fmt::ResolutionAt(list, i, &w, &h);
    if (w == width && h == height) return int(i);
    bool take;
    if (best < 0)
      take = true;
    else if (w < width && h < height)
      take = w > bw && h > bh;  // both fall short: the larger one is nearer
    else
      take = (w < bw && h < bh) || (bw < width && bh < height);  // covering: the smaller one
    if (take) {
      best = int(i);
      bw = w;
      bh = h;
    }
  }
  return best;
}

int LoadPackage() {
  PackageState& pkg = gEngine.package;
  RunState& run = gEngine.run;
  if (!run.modulePath) return 0;
  CopyText(pkg.packagePath, run.modulePath, kPathSize);
  if (run.packagePath) CopyText(run.packagePath, run.modulePath, kPathSize);
  LoadContext ctx{};
  ctx.file = OpenFileForRead(pkg.packagePath);
  if (!ctx.file) return 0;
  if (!LocatePackage(ctx.file, &pkg.packageStart)) {
    CloseFile(ctx.file);
    return 0;
  }
  SeekFile(ctx.file, pkg.packageStart);
  pkg.ferryOptions = 0;
  pkg.ferryOptionsRead = false;
  ctx.group = -1;
  ctx.selectedResolution = -1;
  ctx.success = false;
  ctx.initialGroup = 0;

  int err = 0;
  fmt::ChunkCursor cursor(pkg.packageStart);
  for (;;) {
    uint8_t raw[fmt::kChunkHeaderSize];
    if (ctx.success && FilePosition(ctx.file) == FileSize(ctx.file)) break;  // fixed page package: no archive needed
    if (ReadArchiveBytes(&ctx.file, raw, sizeof raw)) {
      err = 1;
      break;
    }
    cursor.Take(raw, FilePosition(ctx.file));
    if (cursor.Empty()) continue;
    err = HandleChunk(ctx, cursor.header);
    if (err || cursor.AtArchive()) break;
    if (!SeekFile(ctx.file, cursor.Next())) {
      err = 1;
      break;
    }
  }
  CloseFile(ctx.file);
  pkg.groupCount = ctx.group + 1;
  if (err) return 0;
  // A selector naming a group the package does not hold cannot be honoured.
  if (ctx.initialGroup >= fmt::kMaxGroups || (pkg.groupCount > 0 && ctx.initialGroup >= pkg.groupCount)) return 0;
  SelectInstallGroup(ctx.initialGroup);
  if (ctx.success) return 1;
  const char* text = LookupMessage(fmt::messages::kGeneralTable, fmt::messages::kPackageIncomplete);
  if (*text && !run.silent) ShowMessage(text, kBoxNotice);
  return 0;
}

uint64_t LengthWithoutArchiveData(FileRef file) {
  uint64_t start = 0;
  if (!file || !LocatePackage(file, &start) || !SeekFile(file, start)) return 0;
  fmt::ChunkCursor cursor(start);
  for (;;) {
    uint8_t raw[fmt::kChunkHeaderSize];
    if (ReadFileBytes(file, raw, sizeof raw) != long(sizeof raw)) return 0;
    cursor.Take(raw, FilePosition(file));
    if (cursor.AtArchive()) return cursor.body + fmt::kArchiveSizeField;
    if (cursor.Empty()) continue;
    if (!cursor.BodyWithin(FileSize(file)) || !SeekFile(file, cursor.Next())) return 0;
  }
}

void FreePackage() {
  PackageState& pkg = gEngine.package;
  ReleaseDecoderMemory();
  Release(pkg.pageImages);
  Release(pkg.screenImage);
  Release(pkg.uninstallerImage);
  Release(pkg.captionStyle);
  Release(pkg.caption);
  ReleasePages(pkg.magicSearchBuffer);
  Release(pkg.setupRecord);
  for (const uint8_t*& p : pkg.pageLayouts) p = nullptr;
  for (int g = 0; g < pkg.groupCount && g < fmt::kMaxGroups; ++g) {
    GroupSlot& s = pkg.groups[g];
    Release(s.iniEntries);
    Release(s.registryEntries);
    Release(s.fileEdits);
    Release(s.fileList);
    Release(s.header);
    Release(s.installDirBuffer);
    Release(s.preparedLog);
    for (const char*& p : s.strings) p = nullptr;
    for (const uint8_t*& p : s.messageTables) p = nullptr;
  }
  CurrentGroup& cur = gEngine.current;
  cur.header = nullptr;
  cur.slot = nullptr;
  cur.firstEntry = nullptr;
  cur.fileCount = 0;
}
