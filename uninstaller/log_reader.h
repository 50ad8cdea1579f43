// Reads the install log that installations append to the uninstaller's own file:
// the uninstaller's texts, then one run per installation (a file-list chunk, a
// shortcut chunk when there were shortcuts, the group's prepared block), then the
// trailer of a finished log. A signed uninstaller carries its texts in front of its
// certificate table (they are signed with it) and its log lies in a file of its own
// beside it (LogBeside), which holds the runs and the trailer. The whole log is
// checked before anything is used, so a damaged or unfinished one removes nothing.
// Portable: no windows.h, no allocation; every view points into the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

namespace uninstall {

// What is wrong with a log; kLogSound when nothing is.
enum LogFault {
  kLogSound = 0,
  kLogNoProgram,         // the file does not begin with a program's headers
  kLogNoTexts,           // the uninstaller's texts are missing or damaged
  kLogUnfinished,        // the installation never finished its log
  kLogTruncated,         // the file ends inside a chunk or before the trailer
  kLogStrayChunk,        // a chunk where it cannot stand (before the first file list, twice ...)
  kLogBadRecords,        // a count or a record that does not fit its chunk
  kLogBadTrailer,        // a trailer with a length, or bytes behind it
  kLogEmpty,             // a finished log that holds no installation
  kLogMissing,           // a signed uninstaller's log file cannot be read
};

// A short English description of a fault, for the message and the report.
const char* LogFaultText(LogFault fault);

// One installation's part of the log. Blocks are the chunks' bodies behind their
// record counts; an absent chunk is an empty block with a count of 0.
struct LogRun {
  fmt::Block files;
  uint32_t fileCount;
  fmt::Block shortcuts;
  uint32_t shortcutCount;
  fmt::Block prepared;  // the prepared block's chunks, framed (may be empty)
};

// A checked log inside the uninstaller's file.
struct InstallLog {
  fmt::Block texts;   // the uninstaller's message table
  fmt::Block runs;    // from the first file-list chunk to the trailer
  uint32_t runCount;  // at least 1
};

// Checks the whole file (the uninstaller's program, then its data): every chunk's
// frame, every count, string and record. On kLogSound fills *log; otherwise *faultAt
// receives the file offset where reading stopped.
LogFault ReadInstallLog(fmt::Block file, InstallLog* log, uint64_t* faultAt);

// The same from the first byte behind the program's image.
LogFault ReadLogData(fmt::Block file, uint64_t dataStart, InstallLog* log, uint64_t* faultAt);

// Whether the uninstaller's file ends with its signature, so that its log lies in a
// file beside it (fmt::pe::SignedAtEnd): ReadSignedTexts and ReadLogRuns read it.
bool LogBeside(fmt::Block file);

// The texts of a signed uninstaller: a texts chunk right behind its sections that
// ends before its certificate table, with at most 7 zero bytes (the signer's padding
// to 8 bytes) between them. Fills log->texts; on a fault *faultAt is the file offset.
LogFault ReadSignedTexts(fmt::Block file, InstallLog* log, uint64_t* faultAt);

// The runs and the trailer of a log from offset start of data (the log file beside a
// signed uninstaller: from 0). Fills log->runs and log->runCount.
LogFault ReadLogRuns(fmt::Block data, uint64_t start, InstallLog* log, uint64_t* faultAt);

// Run index of a checked log (0 is the first installation, runCount - 1 the latest).
// False when there is no such run.
bool RunAt(const InstallLog& log, uint32_t index, LogRun* run);

// Calls visit(root, path, pathLength, context) for every registry key that a run's
// prepared block lists, in the order of the block.
void ForEachRegistryKey(const LogRun& run, void (*visit)(uint32_t root, const char* path, uint16_t length, void* context),
                        void* context);

}  // namespace uninstall
