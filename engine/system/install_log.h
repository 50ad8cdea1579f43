// The install log: what this installation put on the system, appended to the
// uninstaller it installed, for the uninstaller to read. A signed uninstaller (one
// that ends with its certificate table) would no longer verify with data behind its
// signature: its log goes into the file beside it instead (fmt::log::kLogFileSuffix).
#pragma once

#include <cstdint>

struct LogFile;  // an open log, or null for "no log"

// The log is written in the installation's order: BeginInstallLog writes the
// group's file records and returns the open log; the installation then adds its
// chunks (shortcuts) and registers the uninstaller; EndInstallLog adds the group's
// prepared block and the trailer and closes the log. Without an uninstaller, or when
// it cannot be opened, BeginInstallLog returns null, the no-log value every writer
// accepts, and EndInstallLog does nothing.
LogFile* BeginInstallLog();
void EndInstallLog(LogFile* log);

// Whether the uninstaller at path holds a finished log: its own last bytes, or for a
// signed one the last bytes of its log file, are the trailer. Append mode keeps such
// an uninstaller.
bool UninstallerLogFinished(const char* path);

// Removes the log file beside the uninstaller at path, left by an earlier
// installation, when a new uninstaller has just been put there.
void RemoveUninstallerLogFile(const char* path);

// One file record for the entry's resolved path in scratchPath.
void WriteFileRecord(LogFile* log, uint8_t flags);

// A u16 length and that many bytes.
void WriteCountedString(LogFile* log, const char* text);

// Chunks that other parts of the engine add to the log (shortcuts): BeginLogChunk
// writes the header {id, 0, 0} and a u32 count of 0 at the end of the log and
// returns where the chunk starts; EndLogChunk writes the real length and count over
// them and goes back to the end. Both do nothing for the no-log value (null).
uint32_t BeginLogChunk(LogFile* log, uint16_t id);
void EndLogChunk(LogFile* log, uint32_t chunkStart, uint16_t id, uint32_t count);
void WriteLogByte(LogFile* log, uint8_t value);

// The flag byte of an entry's file record.
uint8_t FileRecordFlags(const uint8_t* entry);

// The folder of path as the log records it, relative to the uninstaller's folder
// when it lies below it ("." or ".\a\b"), else absolute. Portable.
void LogFolderOf(const char* path, const char* uninstallerFolder, char* out, unsigned capacity);
