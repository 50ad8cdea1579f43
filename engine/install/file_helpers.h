// Small helpers of the copy phase that need no window: temporary names, error
// mapping, shortened paths for the progress line, checksums of existing files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/platform.h"

// Creates the temporary file that stands for path while it is written, and returns it
// open for writing. Its name, in out (kPathSize bytes), is path with its extension
// replaced by extension (".$$A", ".$AA"); without an extension after the last
// backslash, extension is appended. While the name is taken by anything (a file, a
// folder, a link) the last character is raised by one and the creation tried again;
// nothing that exists is ever opened. Null, with out empty, when every name up to '~'
// is taken or the file cannot be created.
FileRef CreateTempFile(char* out, const char* path, const char* extension);

// Turns a decompressor result into an installation error code and sets errorSubject
// to name: 2 -> 12, 3 -> 18, 4 -> 19, any other non-zero -> 31. A read error the
// archive reader traced to a volume gives the volume's code (15 or 18) and keeps its
// errorSubject.
int MapDecompressError(int code, const char* name);

// Shortens text in place for a line of about maxLength characters by putting "..."
// in place of middle folders; see the examples in the tests.
void CompactPath(char* text, size_t maxLength);

// The position from + (to - from) * done / total of a bar that moves from `from` to
// `to` percent as done goes from 0 to total, truncated toward `from`; `to` once done
// reaches total (or total is 0); for spans of percentages (at most 255 either way).
// Both counts are scaled down by the same power of two until total fits in 23 bits,
// so the arithmetic stays in 32 bits (a 64-bit division would pull the compiler's
// runtime routines into the stub): exact for totals below 8 Mi, at most one point
// short above.
int ProgressBetween(int from, int to, uint64_t done, uint64_t total);

// Bytes rounded up to whole clusters of clusterKB KiB (at least 1), in KiB.
uint32_t ClustersKB(uint32_t bytes, uint32_t clusterKB);

// Rolling checksum of a whole file read in 16 KiB pieces; 0 when it cannot be read
// or the buffer cannot be allocated. *size receives the bytes read when given.
uint32_t ChecksumOfFile(const char* path, uint64_t* size);

// Error codes of the installation (entries of message table 7).
enum InstallError : int {
  kErrorDeclinedFolder = -1,
  kErrorBadFolder = 5,
  kErrorFileInUse = 10,
  kErrorNoSpace = 11,
  kErrorNoMemory = 12,
  kErrorDiskCancelled = 15,
  kErrorCannotOpen = 16,
  kErrorCannotCreate = 17,
  kErrorCorrupt = 18,
  kErrorCannotWrite = 19,
  kErrorDiskFull = 20,
  kErrorChecksum = 21,
  kErrorAccessDenied = 22,
  kErrorInvalidData = 31,
  kErrorRequiredFile = 35,
  kErrorSystem = 1000,
};
