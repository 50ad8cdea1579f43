/*
 * Checks an uninstaller's appended install log in full before any of it is used, then hands out
 * views into the checked bytes. ReadInstallLog finds the end of the program image. ReadLogData
 * expects the texts chunk there and passes the rest to ReadLogRuns, which walks every chunk up to
 * the trailer, checking run order and whether record lists fit. For a signed uninstaller,
 * ReadSignedTexts finds the texts between sections and certificate table, and ReadLogRuns reads
 * the separate log file from offset 0. RunAt and ForEachRegistryKey later rewalk the checked runs
 * and read counts without rechecking them.
 */
#include "uninstaller/log_reader.h"

#include <cstring>

#include "format/checks.h"
#include "format/install_log.h"
#include "format/package.h"
#include "format/pe_image.h"

namespace flog = fmt::log;

namespace uninstall {

namespace {

// A path part with a NUL inside would be cut short by every system call.
bool Clean(const flog::CountedView& s) { return std::memchr(s.text, 0, s.length) == nullptr; }

// A chunk body: a u32 count, then exactly that many records of the reader's kind.
template <typename View, typename Read, typename Check>
bool RecordsFill(fmt::Block body, Read read, Check check) {
  uint32_t count = 0;
  // A body too short to hold the count fails.
  if (!fmt::ReadU32(body, 0, &count)) return false;
  size_t at = flog::kRecordCountSize;
  for (uint32_t i = 0; i < count; ++i) {
    View v;
    if (!read(body, &at, &v) || !check(v)) return false;
  }
  // Bytes left over after the last counted record fail, so a count of 2 followed by three records'
  // worth of bytes is rejected.
  return at == body.size;
}

// A file list is sound when every record reads and neither its folder nor its name holds a NUL.
bool FileChunkSound(fmt::Block body) {
  return RecordsFill<flog::FileRecordView>(body, flog::ReadFileRecord,
                                          [](const flog::FileRecordView& r) { return Clean(r.folder) && Clean(r.name); });
}

bool ShortcutChunkSound(fmt::Block body) {
  return RecordsFill<flog::ShortcutRecordView>(body, flog::ReadShortcutRecord, [](const flog::ShortcutRecordView& r) {
    return Clean(r.folder) && Clean(r.actualFolder) && Clean(r.linkName);
  });
}

// Adapts ViewRegistryKey, which reads at a fixed offset, to the read-and-advance shape RecordsFill
// needs, moving *at past the key's size.
bool ReadKey(fmt::Block list, size_t* at, flog::RegistryKeyView* key) {
  if (!flog::ViewRegistryKey(list, *at, key)) return false;
  *at += key->size;
  return true;
}

bool KeyListSound(fmt::Block body) {
  return RecordsFill<flog::RegistryKeyView>(body, ReadKey, [](const flog::RegistryKeyView& k) {
    return std::memchr(k.path, 0, k.pathLength) == nullptr;
  });
}

fmt::Block BodyOf(fmt::Block data, const fmt::ChunkCursor& c) {
  return {data.data + c.body, c.header.length};
}

// Behind the u32 record count of a checked chunk body.
fmt::Block Records(fmt::Block body, uint32_t* count) {
  // The count is read unchecked; the checking pass has already shown the body holds it.
  fmt::ReadU32(body, 0, count);
  return {body.data + flog::kRecordCountSize, body.size - flog::kRecordCountSize};
}

}  // namespace

// The closing return covers any value outside the enumerators.
const char* LogFaultText(LogFault fault) {
  switch (fault) {
    case kLogSound: return "the log is sound";
    case kLogNoProgram: return "the uninstaller's own program headers are damaged";
    case kLogNoTexts: return "the uninstaller's texts are missing or damaged";
    case kLogUnfinished: return "the installation did not finish its log";
    case kLogTruncated: return "the log is cut short";
    case kLogStrayChunk: return "the log holds a part in the wrong place";
    case kLogBadRecords: return "a record of the log does not fit its part";
    case kLogBadTrailer: return "the end of the log is damaged";
    case kLogEmpty: return "the log names no installation";
    case kLogMissing: return "the log file beside the uninstaller cannot be read";
  }
  return "the log is damaged";
}

LogFault ReadInstallLog(fmt::Block file, InstallLog* out, uint64_t* faultAt) {
  uint64_t end = 0;
  // Without a readable image end no data start is known, so the fault is reported at offset 0.
  if (!fmt::pe::ImageEnd(file, &end)) {
    *faultAt = 0;
    return kLogNoProgram;
  }
  return ReadLogData(file, end, out, faultAt);
}

namespace {

// The texts chunk at offset at of file, ending at or before limit.
bool TextsAt(fmt::Block file, uint64_t at, uint64_t limit, fmt::ChunkCursor* c) {
  *c = fmt::ChunkCursor(at);
  // A start past the end of the file, or a header that cannot be taken, means there is no texts
  // chunk.
  if (at > file.size || !fmt::TakeChunk(file, c)) return false;
  // Flags must be 0, the body must end by limit, and the message table check must return null,
  // which is how it signals success.
  return c->header.id == flog::kChunkUninstallerTexts && c->header.flags == 0 && c->BodyWithin(limit) &&
         fmt::CheckMessageTable(BodyOf(file, *c), 0) == nullptr;
}

}  // namespace

LogFault ReadLogData(fmt::Block file, uint64_t dataStart, InstallLog* out, uint64_t* faultAt) {
  fmt::ChunkCursor c(dataStart);
  *faultAt = dataStart;
  if (!TextsAt(file, dataStart, file.size, &c)) {
    // Once the cursor has moved past the start, the fault is reported at the chunk's body instead.
    if (c.Next() > dataStart) *faultAt = c.body;
    return kLogNoTexts;
  }
  const fmt::Block texts = BodyOf(file, c);
  const LogFault f = ReadLogRuns(file, c.Next(), out, faultAt);
  // Texts are stored only on success, so a failed log leaves out->texts untouched.
  if (f == kLogSound) out->texts = texts;
  return f;
}

bool LogBeside(fmt::Block file) {
  fmt::pe::ImageLayout layout;
  return fmt::pe::SignedAtEnd(file, file.size, &layout);
}

LogFault ReadSignedTexts(fmt::Block file, InstallLog* out, uint64_t* faultAt) {
  fmt::pe::ImageLayout layout;
  *faultAt = 0;
  if (!fmt::pe::SignedAtEnd(file, file.size, &layout)) return kLogNoProgram;
  *faultAt = layout.sectionsEnd;
  fmt::ChunkCursor c(0);
  if (!TextsAt(file, layout.sectionsEnd, layout.certificateStart, &c)) return kLogNoTexts;
  // Only the signer's padding may stand between the texts and the certificates.
  *faultAt = c.Next();
  // The gap may be 0 to 7 bytes, all of them zero: texts ending at 0x1005 with certificates at
  // 0x1008 leave 3 bytes to check.
  const uint64_t gap = layout.certificateStart - c.Next();
  if (gap >= 8) return kLogNoTexts;
  for (uint64_t i = c.Next(); i < layout.certificateStart; ++i)
    if (file.data[i] != 0) return kLogNoTexts;
  out->texts = BodyOf(file, c);
  return kLogSound;
}

LogFault ReadLogRuns(fmt::Block file, uint64_t runsStart, InstallLog* out, uint64_t* faultAt) {
  fmt::ChunkCursor c(runsStart);
  // fail reports the current chunk's body offset; the other faults keep the chunk start set at the
  // top of each pass.
  auto fail = [&](LogFault f) {
    *faultAt = c.body;
    return f;
  };
  *faultAt = runsStart;
  if (runsStart > file.size) return kLogTruncated;
  uint32_t runs = 0;
  uint16_t previous = 0;
  for (;;) {
    *faultAt = c.Next();
    // Running out of chunks before a trailer means the log is truncated.
    if (!fmt::TakeChunk(file, &c)) return kLogTruncated;
    const fmt::ChunkHeader& h = c.header;
    if (h.id == flog::kChunkEnd) {
      // The trailer must carry a finishing flag; without one the installation never closed its
      // log.
      if (!(h.flags & flog::kTrailerFlags)) return fail(kLogUnfinished);
      // The trailer has no body and must end exactly at the end of the file.
      if (h.length != 0 || c.Next() != file.size) return fail(kLogBadTrailer);
      if (runs == 0) return fail(kLogEmpty);
      break;
    }
    if (!c.BodyWithin(file.size)) return fail(kLogTruncated);
    // Only the trailer may carry flags, and a second texts chunk is out of place.
    if (h.flags != 0 || h.id == flog::kChunkUninstallerTexts) return fail(kLogStrayChunk);
    const fmt::Block body = BodyOf(file, c);
    // Each file-list chunk opens a new run; any other chunk seen before the first one is stray.
    if (h.id == flog::kChunkFileRecords) {
      if (!FileChunkSound(body)) return fail(kLogBadRecords);
      ++runs;
    } else if (runs == 0) {
      return fail(kLogStrayChunk);
    } else if (h.id == flog::kChunkShortcutRecords) {
      // Written right behind its run's file list, once.
      if (previous != flog::kChunkFileRecords) return fail(kLogStrayChunk);
      if (!ShortcutChunkSound(body)) return fail(kLogBadRecords);
    } else if (h.id == flog::kChunkRegistryKeys) {
      if (!KeyListSound(body)) return fail(kLogBadRecords);
    } else if (h.id == flog::kChunkUninstallerValues) {
      // This chunk has one fixed size; any other length is a bad record.
      if (h.length != flog::kUninstallerValuesSize) return fail(kLogBadRecords);
    } else if (h.id == flog::kChunkIniValues) {
      if (!flog::IniValuesSound(body)) return fail(kLogBadRecords);
    }
    // Other kinds in a prepared block are for later uninstallers; they are passed over.
    previous = h.id;
  }
  // The runs span from runsStart up to the trailer's header, excluding it: c.body minus the header
  // size is where the trailer begins.
  out->runs = {file.data + runsStart, size_t(c.body - fmt::kChunkHeaderSize - runsStart)};
  out->runCount = runs;
  return kLogSound;
}

// Rewalks every chunk, counting file lists to find run index. The chunks following that run's file
// list belong to it, up to the next file list.
bool RunAt(const InstallLog& log, uint32_t index, LogRun* run) {
  if (index >= log.runCount) return false;
  *run = {{nullptr, 0}, 0, {nullptr, 0}, 0, {nullptr, 0}};
  fmt::ChunkCursor c(0);
  // Starts at -1 so that the first file list makes current 0.
  int64_t current = -1;
  const uint8_t* preparedStart = nullptr;
  while (fmt::TakeChunk(log.runs, &c)) {
    const fmt::Block body = BodyOf(log.runs, c);
    if (c.header.id == flog::kChunkFileRecords) {
      // Reaching the following run's file list ends the search.
      if (++current > int64_t(index)) break;
      if (current == int64_t(index)) run->files = Records(body, &run->fileCount);
      continue;
    }
    if (current != int64_t(index)) continue;
    if (c.header.id == flog::kChunkShortcutRecords) {
      run->shortcuts = Records(body, &run->shortcutCount);
    } else {
      // Every chunk of the run other than its shortcut list joins prepared. That span runs from
      // the first such chunk's header to the latest one's end, headers included.
      if (!preparedStart) preparedStart = log.runs.data + c.body - fmt::kChunkHeaderSize;
      run->prepared = {preparedStart, size_t(log.runs.data + c.Next() - preparedStart)};
    }
  }
  return true;
}

void ForEachRegistryKey(const LogRun& run, void (*visit)(uint32_t, const char*, uint16_t, void*), void* context) {
  fmt::ChunkCursor c(0);
  while (fmt::TakeChunk(run.prepared, &c)) {
    if (c.header.id != flog::kChunkRegistryKeys) continue;
    uint32_t count = 0;
    const fmt::Block list = BodyOf(run.prepared, c);
    fmt::ReadU32(list, flog::kKeyCount, &count);
    size_t at = flog::kFirstKey;
    for (uint32_t i = 0; i < count; ++i) {
      flog::RegistryKeyView key;
      // The first key that cannot be read ends the whole walk.
      if (!ReadKey(list, &at, &key)) return;
      visit(key.root, key.path, key.pathLength, context);
    }
  }
}

}  // namespace uninstall
