// Patch entries: a file rebuilt from a base file and two stored blocks (commands and
// literal bytes, format/patch.h). The reading of the blocks and the interpreter are
// portable and fuzzed natively; the copy phase runs them for one entry with its
// files, progress and checks (ApplyPatch in install/extract.h).
#pragma once

#include <cstdint>

#include "base/platform.h"

// What RunPatch ends with.
enum PatchResult : int {
  kPatchDone = 0,
  kPatchCommandsCut,    // the command block ends inside a command
  kPatchLiteralsShort,  // a command needs more literal bytes than the block has left
  kPatchBaseOutside,    // a copy starts before the base file or runs past its end
  kPatchBaseUnreadable, // the base file could not be read
  kPatchTooLong,        // the output would pass the limit: it is written up to the limit
  kPatchWriteFailed,
  kPatchNoMemory,
  kPatchStopped,        // the progress callback asked to stop (a cancel request)
};

// One run of the interpreter: the two blocks, the base file read through a bounded
// window, the output written through a 32 KiB buffer as it is produced.
struct PatchRun {
  const uint8_t* commands;
  uint32_t commandLength;
  const uint8_t* literals;
  uint32_t literalLength;
  FileRef base;
  FileRef output;
  uint32_t outputLimit;  // the result may not grow beyond this many bytes
  // Called after each command with the bytes written to the output so far; false
  // stops the run (kPatchStopped). May be null.
  bool (*afterCommand)(void* context, uint32_t written);
  void* context;
  // Results: bytes written and their rolling checksum (both also on failure).
  uint32_t written;
  uint32_t checksum;
};

// Interprets the commands against the base file and the literal block and writes
// the result to run->output. Never reads or writes outside the two blocks or its own
// buffers, whatever the blocks hold.
PatchResult RunPatch(PatchRun* run);

// Reads one patch block from source at its current position (through the archive
// reader when source is the open archive) into a new block owned by the caller, null
// for an empty block. *budget is the number of stored bytes the entry has left for
// its blocks; it shrinks by what the block takes. A block longer than maxLength is
// refused before anything is allocated for it (PatchBlockLimit). Returns 0, or an
// installation error with errorSubject = the package path: 12 out of memory, 31
// packed data that is invalid or unpacks to another length, 18 any other read
// failure, a block that does not fit in the entry's stored size or one longer than
// maxLength. On failure nothing is left allocated.
int ReadPatchBlock(FileRef* source, uint32_t* budget, uint32_t maxLength, uint8_t** block, uint32_t* length);

// The longest blocks a patch that rebuilds a file of fileSize bytes can use: every
// command appends at least one byte for each four of its own, and the literals are
// bytes of the file. Anything longer would only make the output pass fileSize.
inline uint32_t PatchCommandLimit(uint32_t fileSize) {
  return fileSize > (0xFFFFFFFFu - 16) / 4 ? 0xFFFFFFFFu : fileSize * 4 + 16;
}
inline uint32_t PatchLiteralLimit(uint32_t fileSize) { return fileSize; }
