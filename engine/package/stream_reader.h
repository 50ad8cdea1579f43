// Reads compressed pieces of the package (a method byte, then a zlib or bzip2
// stream) into memory or into a file, pumping window messages while it reads.
#pragma once

#include <cstdint>

#include "base/platform.h"
#include "format/package.h"

// Results of the decompressors.
enum DecodeResult {
  kDecodeOk = 0,
  kDecodeBadData = 1,  // unknown method, damaged or truncated stream, too much output
  kDecodeNoMemory = 2,
  kDecodeReadError = 3,
  kDecodeWriteError = 4,
};

// Results of ReadChunkBody besides 0 and 1 (read error).
constexpr int kChunkNoMemory = 5;
constexpr int kChunkBadData = 31;

// Bases of the detailed status word: (library code & 0xFF) | base.
enum StatusBase : uint32_t {
  kStatusZlibStartFile = 0x1000,
  kStatusZlibDecodeFile = 0x1100,
  kStatusBzip2StartFile = 0x2000,
  kStatusBzip2DecodeFile = 0x2100,
  kStatusZlibStartMemory = 0x3000,
  kStatusZlibDecodeMemory = 0x3100,
  kStatusBzip2StartMemory = 0x4000,
  kStatusBzip2DecodeMemory = 0x4100,
};

constexpr uint32_t kInputBufferSize = 65536;   // large reads: fewer system calls per megabyte
constexpr uint32_t kOutputBufferSize = 65536;

using ChunkHeader = fmt::ChunkHeader;

// Reads count bytes. When *source is the open file archive the read follows the
// archive's volumes; otherwise it reads the file directly. Returns 0, or 1 on a short
// read or error. Once per 4,096 bytes read it dispatches pending messages when a pump
// is due (PumpIsDue: 30 ms since the last one).
int ReadArchiveBytes(FileRef* source, void* buffer, uint32_t count);

// Reads the method byte and storedLength - 1 stream bytes (storedLength 0: up to the
// file size) and decompresses into destination (destinationSize bytes of room).
// *produced, when given, receives the number of bytes the stream decoded to.
int DecompressToMemory(uint8_t* destination, FileRef* source, uint32_t destinationSize, uint32_t storedLength,
                       uint32_t* produced = nullptr);

// Same input; writes the output to outputFile. bytesWritten and checksum may be null;
// when given they start at 0 and follow every block written.
int DecompressToFile(FileRef outputFile, FileRef* source, uint32_t storedLength, uint32_t* bytesWritten,
                     uint32_t* checksum);

// Gives back the memory the bzip2 decoder keeps between streams (one large array).
void ReleaseDecoderMemory();

// Reads one chunk body (the header has been read) into a new block owned by the
// caller. Returns 0, 1 (read error), kChunkNoMemory or kChunkBadData; on failure
// no block is left allocated.
int ReadChunkBody(FileRef file, const ChunkHeader& header, uint8_t** outPointer, uint32_t* outLength);
