#include "system/install_log.h"

#include <windows.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/bytes.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/install_log.h"
#include "format/pe_image.h"
#include "text/destination_path.h"
#include "text/path_text.h"

namespace E = fmt::entry;

struct LogFile {
  HANDLE handle;
};

namespace {

void Write(LogFile* log, const void* data, DWORD size) {
  if (!log) return;
  DWORD written = 0;
  WriteFile(log->handle, data, size, &written, nullptr);
}

void WriteCount(LogFile* log, uint32_t count) {
  uint8_t b[fmt::log::kRecordCountSize];
  fmt::StoreU32(b, count);
  Write(log, b, sizeof b);
}

void WriteHeader(LogFile* log, uint16_t id, uint16_t flags, uint32_t length) {
  uint8_t b[fmt::kChunkHeaderSize];
  fmt::EncodeChunkHeader(b, {id, flags, length});
  Write(log, b, sizeof b);
}

DWORD Position(LogFile* log) { return log ? SetFilePointer(log->handle, 0, nullptr, FILE_CURRENT) : 0; }
void MoveTo(LogFile* log, DWORD at) {
  if (log) SetFilePointer(log->handle, LONG(at), nullptr, FILE_BEGIN);
}
void MoveToEnd(LogFile* log) {
  if (log) SetFilePointer(log->handle, 0, nullptr, FILE_END);
}

bool Logged(const uint8_t* e) {
  uint32_t flags = fmt::LoadU32(e + E::kFlags);
  if (flags & E::kFolderEntry) return true;
  uint16_t state = fmt::LoadU16(e + E::kKindBits);
  bool installed = state == E::kStateReplaced || state == E::kStateCreated || state == E::kStateAtRestart ||
                   state == E::kStateKept;
  return installed && !(flags & E::kNeverUninstall);
}

}  // namespace

uint8_t FileRecordFlags(const uint8_t* e) { return fmt::log::FileRecordFlags(e); }

void LogFolderOf(const char* path, const char* uninstallerFolder, char* out, unsigned capacity) {
  size_t prefix = std::strlen(uninstallerFolder);
  const char* slash = std::strrchr(path, '\\');
  size_t folderLength = slash ? size_t(slash - path) : 0;
  if (prefix && std::strlen(path) >= prefix && EqualsIgnoringCase(path, prefix, uninstallerFolder)) {
    if (folderLength + 1 <= prefix) {
      CopyText(out, ".", capacity);
    } else {
      CopyText(out, ".\\", capacity);
      size_t n = folderLength - prefix;
      size_t room = capacity - 3;
      if (n > room) n = room;
      std::memcpy(out + 2, path + prefix, n);
      out[2 + n] = 0;
    }
    return;
  }
  size_t n = folderLength < capacity - 1 ? folderLength : capacity - 1;
  std::memcpy(out, path, n);
  out[n] = 0;
}

void WriteCountedString(LogFile* log, const char* text) {
  uint8_t length[fmt::log::kCountedLengthSize];
  const uint16_t n = fmt::log::EncodeCountedLength(length, std::strlen(text));
  Write(log, length, sizeof length);
  if (n) Write(log, text, DWORD(n));
}

uint32_t BeginLogChunk(LogFile* log, uint16_t id) {
  if (!log) return 0;
  MoveToEnd(log);
  const DWORD start = Position(log);
  WriteHeader(log, id, 0, 0);
  WriteCount(log, 0);
  return start;
}

void EndLogChunk(LogFile* log, uint32_t chunkStart, uint16_t id, uint32_t count) {
  if (!log) return;
  MoveToEnd(log);
  const DWORD end = Position(log);
  MoveTo(log, chunkStart);
  WriteHeader(log, id, 0, end - chunkStart - fmt::kChunkHeaderSize);
  WriteCount(log, count);
  MoveToEnd(log);
}

void WriteLogByte(LogFile* log, uint8_t value) { Write(log, &value, 1); }

void WriteFileRecord(LogFile* log, uint8_t flags) {
  const char* path = gEngine.run.scratchPath;
  char folder[2 * kPathSize];
  LogFolderOf(path, gEngine.copy.uninstallerFolder, folder, sizeof folder);
  WriteCountedString(log, folder);
  WriteCountedString(log, FileNamePart(path));
  Write(log, &flags, 1);
}

namespace {
// The log of the installation in progress, between BeginInstallLog and EndInstallLog.
LogFile gOpenLog;

// Whether the open program ends with its signature (fmt::pe::SignedAtEnd), read from
// its first bytes and its size.
bool SignedAtEnd(HANDLE program) {
  DWORD high = 0, got = 0;
  const DWORD size = GetFileSize(program, &high);
  uint8_t* probe = nullptr;
  if (size == INVALID_FILE_SIZE || high != 0 || !Allocate(fmt::pe::kLayoutProbeSize, &probe)) return false;
  fmt::pe::ImageLayout layout;
  const bool signedAtEnd = SetFilePointer(program, 0, nullptr, FILE_BEGIN) == 0 &&
                           ReadFile(program, probe, fmt::pe::kLayoutProbeSize, &got, nullptr) &&
                           fmt::pe::SignedAtEnd({probe, got}, size, &layout);
  Release(probe);
  return signedAtEnd;
}

// The log file beside the uninstaller at path into out (kPathSize bytes); false
// when the name does not fit.
bool LogFilePath(const char* path, char* out) {
  if (std::strlen(path) + sizeof fmt::log::kLogFileSuffix > size_t(kPathSize)) return false;
  CopyText(out, path, kPathSize);
  std::strcat(out, fmt::log::kLogFileSuffix);
  return true;
}

// An existing log file to append to, opened only when it is a plain file: a link or
// a folder under that name is not written through.
HANDLE OpenPlainFile(const char* path, DWORD access) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return INVALID_HANDLE_VALUE;
  return CreateFileA(path, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Where this installation's log goes, open for writing: the uninstaller's own file,
// or for a signed one the log file beside it, so that the signature stays whole. The
// log goes behind what the file holds, as it does behind an unsigned uninstaller:
// behind the finished log of an uninstaller kept in append mode, behind the
// placeholder of a new one. A signed uninstaller without a log file (a new one: the
// copy phase removed the file of the one it replaced) gets a new file, created with
// the placeholder header; an existing link or folder of that name is never written
// through.
HANDLE OpenLogTarget(const char* uninstallerPath, bool append) {
  HANDLE program = CreateFileA(uninstallerPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (program == INVALID_HANDLE_VALUE || !SignedAtEnd(program)) return program;
  CloseHandle(program);
  char logPath[kPathSize];
  if (!LogFilePath(uninstallerPath, logPath)) return INVALID_HANDLE_VALUE;
  HANDLE log = OpenPlainFile(logPath, GENERIC_READ | GENERIC_WRITE);
  if (log != INVALID_HANDLE_VALUE || append) return log;
  log = CreateFileA(logPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return log;
  uint8_t placeholder[fmt::kChunkHeaderSize];
  fmt::EncodeChunkHeader(placeholder, {fmt::log::kChunkEnd, fmt::log::kPlaceholderFlags, 0});
  DWORD written = 0;
  if (!WriteFile(log, placeholder, sizeof placeholder, &written, nullptr) || written != sizeof placeholder) {
    CloseHandle(log);
    DeleteFileA(logPath);
    return INVALID_HANDLE_VALUE;
  }
  return log;
}

}  // namespace

void RemoveUninstallerLogFile(const char* path) {
  char logPath[kPathSize];
  if (LogFilePath(path, logPath)) DeleteFileA(logPath);  // a link goes itself, never its target
}

bool UninstallerLogFinished(const char* path) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  if (SignedAtEnd(f)) {
    CloseHandle(f);
    char logPath[kPathSize];
    f = LogFilePath(path, logPath) ? OpenPlainFile(logPath, GENERIC_READ) : INVALID_HANDLE_VALUE;
    if (f == INVALID_HANDLE_VALUE) return false;
  }
  DWORD high = 0, got = 0;
  const DWORD size = GetFileSize(f, &high);
  uint8_t tail[fmt::log::kTrailerSize];
  const bool finished = size != INVALID_FILE_SIZE && high == 0 && size >= sizeof tail &&
                        SetFilePointer(f, LONG(size - sizeof tail), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                        ReadFile(f, tail, sizeof tail, &got, nullptr) && got == sizeof tail && fmt::log::IsFinishedLog(tail);
  CloseHandle(f);
  return finished;
}

LogFile* BeginInstallLog() {
  CopyPhase& cp = gEngine.copy;
  if (!cp.uninstallerPath[0]) return nullptr;
  // In append mode the uninstaller path survives the copy only when a finished
  // uninstaller stood there and was kept.
  const bool append = gEngine.current.header && (fmt::LoadU16(gEngine.current.header + fmt::group::kGroupFlags) & fmt::group::kAppendLog);
  gOpenLog.handle = OpenLogTarget(cp.uninstallerPath, append);
  LogFile* log = gOpenLog.handle == INVALID_HANDLE_VALUE ? nullptr : &gOpenLog;
  MoveToEnd(log);
  const DWORD start = Position(log);
  WriteCount(log, 0);
  uint32_t count = 0;
  uint8_t* e = gEngine.current.firstEntry;
  for (uint32_t i = 0; e && i < gEngine.current.fileCount; ++i, e += fmt::LoadU16(e)) {
    ResolveDestinationPath(e);
    if (!gEngine.run.scratchPath[0] || !Logged(e)) continue;
    WriteFileRecord(log, FileRecordFlags(e));
    ++count;
  }
  const DWORD end = Position(log);
  // The file-list header goes over the placeholder (or the earlier trailer) in the
  // last eight bytes before the log.
  if (log && start >= fmt::kChunkHeaderSize) {
    MoveTo(log, start - fmt::kChunkHeaderSize);
    WriteHeader(log, fmt::log::kChunkFileRecords, 0, end - start);
    WriteCount(log, count);
    MoveToEnd(log);
  }
  return log;
}

void EndInstallLog(LogFile* log) {
  if (!log) return;
  const GroupSlot* slot = gEngine.current.slot;
  if (slot && slot->preparedLog && slot->preparedLogLength) Write(log, slot->preparedLog, slot->preparedLogLength);
  WriteHeader(log, fmt::log::kChunkEnd, fmt::log::kTrailerFlags, 0);
  CloseHandle(log->handle);
}
