#include "package/stream_reader.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/bytes.h"
#include "format/checksum.h"
#include "format/package.h"
#include "package/volumes.h"

int ReadArchiveBytes(FileRef* source, void* buffer, uint32_t count) {
  PackageState& pkg = gEngine.package;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int result = 0;
  uint32_t done = 0;
  // No file: the archive was closed under the reader (a volume's disk was not given).
  if (!*source) return 1;
  if (pkg.archiveFile && *source == pkg.archiveFile) {
    while (done < count) {
      if (pkg.volumeBytesLeft == 0) {
        // The archive goes on in the next volume: the read continues there.
        *source = OpenNextVolume();
        if (!*source) {
          result = 1;
          break;
        }
        continue;
      }
      uint32_t want = count - done;
      if (want > pkg.volumeBytesLeft) want = pkg.volumeBytesLeft;
      long got = ReadFileBytes(*source, out + done, want);
      if (got != long(want)) {
        // The volume ends before the length it announces.
        ReportShortVolume();
        result = 1;
        break;
      }
      done += want;
      pkg.volumeBytesLeft -= want;
    }
  } else {
    long got = ReadFileBytes(*source, out, count);
    if (got != long(count)) result = 1;
    done = got > 0 ? uint32_t(got) : 0;
  }
  gEngine.run.pumpCountdown -= int32_t(done);
  if (gEngine.run.pumpCountdown <= 0) {
    gEngine.run.pumpCountdown = kPumpInterval;
    if (PumpIsDue()) PumpPendingMessages();
  }
  return result;
}

namespace {

// Where decoded bytes go: a memory block or a file.
struct Sink {
  uint8_t* memory;           // memory target, else null
  uint32_t memorySize;
  uint32_t memoryUsed;       // bytes decoded into the memory target
  FileRef file;              // file target
  uint8_t* buffer;           // file target's output buffer
  uint32_t* bytesWritten;
  uint32_t* checksum;
};

bool FlushToFile(Sink& sink, uint32_t produced) {
  if (produced == 0) return true;
  if (!WriteFileBytes(sink.file, sink.buffer, produced)) return false;
  if (sink.bytesWritten) *sink.bytesWritten += produced;
  if (sink.checksum) *sink.checksum = fmt::RollingChecksum(*sink.checksum, sink.buffer, produced);
  return true;
}

// The 8 KiB input buffer, and for a file target the 32 KiB output buffer.
bool AcquireBuffers(Sink& sink, uint8_t** input) {
  *input = nullptr;
  if (!Allocate(kInputBufferSize, input)) return false;
  if (!sink.memory && !Allocate(kOutputBufferSize, &sink.buffer)) {
    Release(*input);
    return false;
  }
  return true;
}

int InflateStream(Sink& sink, FileRef* source, uint32_t budget) {
  const bool toFile = sink.memory == nullptr;
  uint8_t* input = nullptr;
  if (!AcquireBuffers(sink, &input)) return kDecodeNoMemory;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  int result = kDecodeOk;
  int ret = inflateInit_(&z, "1.1.3", int(sizeof(z_stream)));
  if (ret != Z_OK) {
    gEngine.run.detailedStatus = (uint32_t(ret) & 0xFF) | (toFile ? kStatusZlibStartFile : kStatusZlibStartMemory);
    Release(input);
    Release(sink.buffer);
    return ret == Z_MEM_ERROR ? kDecodeNoMemory : kDecodeBadData;
  }
  if (!toFile) {
    z.next_out = sink.memory;
    z.avail_out = sink.memorySize;
  }
  auto resetOutput = [&] {
    if (toFile) {
      z.next_out = sink.buffer;
      z.avail_out = kOutputBufferSize;
    }
  };
  auto flush = [&]() -> bool {
    return !toFile || FlushToFile(sink, kOutputBufferSize - z.avail_out);
  };
  resetOutput();
  bool finishing = false;
  for (;;) {
    if (z.avail_in == 0 && budget != 0) {
      uint32_t take = budget < kInputBufferSize ? budget : kInputBufferSize;
      budget -= take;
      if (ReadArchiveBytes(source, input, take)) {
        result = kDecodeReadError;
        break;
      }
      z.next_in = input;
      z.avail_in = take;
    }
    finishing = finishing || (z.avail_in == 0 && budget == 0);
    ret = inflate(&z, finishing ? Z_FINISH : Z_NO_FLUSH);
    if (!flush()) {
      result = kDecodeWriteError;
      break;
    }
    // With Z_FINISH zlib reports a full output buffer as Z_BUF_ERROR although it made
    // progress; a file target just empties its buffer and goes on.
    bool outputFull = toFile && z.avail_out == 0;
    resetOutput();
    if (ret == Z_STREAM_END) break;
    if (ret == Z_BUF_ERROR && finishing && outputFull) continue;
    if (ret != Z_OK) {
      gEngine.run.detailedStatus = (uint32_t(ret) & 0xFF) | (toFile ? kStatusZlibDecodeFile : kStatusZlibDecodeMemory);
      result = ret == Z_MEM_ERROR ? kDecodeNoMemory : kDecodeBadData;
      break;
    }
    if (ret == Z_OK && z.avail_in == 0 && budget == 0) finishing = true;
  }
  if (!toFile) sink.memoryUsed = sink.memorySize - z.avail_out;
  inflateEnd(&z);
  Release(input);
  Release(sink.buffer);
  if (result == kDecodeOk) gEngine.run.detailedStatus = 0;
  return result;
}

// libbzip2 asks for one large array per stream (four bytes per byte of its block
// size, 3.6 MB at the strongest setting), and the copy phase decodes one stream per
// file. Given back after each file, the array would come from the system afresh for
// the next, and every page of it would fault in again; so the last large array is
// kept for the next stream of the same need, until ReleaseDecoderMemory.
constexpr int kKeptBlockMinimum = 256 * 1024;
struct KeptBlock {
  void* block;
  int size;
  bool inUse;
};
KeptBlock gKeptBlock;

void* Bzip2Allocate(void*, int count, int size) {
  if (count <= 0 || size <= 0 || count > 0x7FFFFFFF / size) return nullptr;
  const int bytes = count * size;
  KeptBlock& kept = gKeptBlock;
  if (kept.block && !kept.inUse && kept.size == bytes) {
    kept.inUse = true;
    return kept.block;
  }
  void* p = nullptr;
  if (!Allocate(size_t(bytes), &p)) return nullptr;
  if (bytes >= kKeptBlockMinimum && !kept.inUse) {
    Release(kept.block);
    kept = KeptBlock{p, bytes, true};
  }
  return p;
}

void Bzip2Free(void*, void* p) {
  if (p && p == gKeptBlock.block) {
    gKeptBlock.inUse = false;
    return;
  }
  Release(p);
}

int Bunzip2Stream(Sink& sink, FileRef* source, uint32_t budget) {
  const bool toFile = sink.memory == nullptr;
  uint8_t* input = nullptr;
  if (!AcquireBuffers(sink, &input)) return kDecodeNoMemory;
  bz_stream b;
  std::memset(&b, 0, sizeof b);
  b.bzalloc = Bzip2Allocate;
  b.bzfree = Bzip2Free;
  int ret = BZ2_bzDecompressInit(&b, 0, 0);
  if (ret != BZ_OK) {
    gEngine.run.detailedStatus = (uint32_t(ret) & 0xFF) | (toFile ? kStatusBzip2StartFile : kStatusBzip2StartMemory);
    Release(input);
    Release(sink.buffer);
    return ret == BZ_MEM_ERROR ? kDecodeNoMemory : kDecodeBadData;
  }
  if (toFile) {
    b.next_out = reinterpret_cast<char*>(sink.buffer);
    b.avail_out = kOutputBufferSize;
  } else {
    b.next_out = reinterpret_cast<char*>(sink.memory);
    b.avail_out = sink.memorySize;
  }
  int result = kDecodeOk;
  for (;;) {
    if (b.avail_in == 0) {
      if (budget == 0) {
        result = kDecodeBadData;  // the stream did not end inside its stored length
        break;
      }
      uint32_t take = budget < kInputBufferSize ? budget : kInputBufferSize;
      budget -= take;
      if (ReadArchiveBytes(source, input, take)) {
        result = kDecodeReadError;
        break;
      }
      b.next_in = reinterpret_cast<char*>(input);
      b.avail_in = take;
    }
    unsigned inBefore = b.avail_in;
    unsigned outBefore = b.avail_out;
    ret = BZ2_bzDecompress(&b);
    if (toFile) {
      if (!FlushToFile(sink, kOutputBufferSize - b.avail_out)) {
        result = kDecodeWriteError;
        break;
      }
      b.next_out = reinterpret_cast<char*>(sink.buffer);
      b.avail_out = kOutputBufferSize;
    }
    if (ret == BZ_STREAM_END || ret > 0) break;
    if (ret != BZ_OK) {
      gEngine.run.detailedStatus =
          (uint32_t(ret) & 0xFF) | (toFile ? kStatusBzip2DecodeFile : kStatusBzip2DecodeMemory);
      result = ret == BZ_MEM_ERROR ? kDecodeNoMemory : kDecodeBadData;
      break;
    }
    if (!toFile && b.avail_out == 0 && b.avail_in == inBefore && outBefore == 0) {
      result = kDecodeBadData;  // the destination is full and the stream goes on
      break;
    }
  }
  if (!toFile) sink.memoryUsed = sink.memorySize - b.avail_out;
  BZ2_bzDecompressEnd(&b);
  Release(input);
  Release(sink.buffer);
  if (result == kDecodeOk) gEngine.run.detailedStatus = 0;
  return result;
}

int Decompress(Sink& sink, FileRef* source, uint32_t storedLength) {
  uint8_t method;
  if (ReadArchiveBytes(source, &method, 1)) return 1;
  // Without a stored length the stream may run to the end of the file.
  uint64_t budget = storedLength - 1;
  if (storedLength == 0) {
    uint64_t size = FileSize(*source), at = FilePosition(*source);
    budget = size > at ? size - at : 0;
  }
  if (budget > 0xFFFFFFFFu) budget = 0xFFFFFFFFu;
  if (budget == 0) return kDecodeOk;
  if (method == fmt::kMethodZlib) return InflateStream(sink, source, uint32_t(budget));
  if (method == fmt::kMethodBzip2) return Bunzip2Stream(sink, source, uint32_t(budget));
  return kDecodeBadData;
}

}  // namespace

void ReleaseDecoderMemory() {
  if (gKeptBlock.inUse) return;  // a stream still decodes into it
  Release(gKeptBlock.block);
  gKeptBlock = KeptBlock{};
}

int DecompressToMemory(uint8_t* destination, FileRef* source, uint32_t destinationSize, uint32_t storedLength,
                       uint32_t* produced) {
  Sink sink{};
  sink.memory = destination;
  sink.memorySize = destinationSize;
  // A memory target with no room still needs a valid pointer for the libraries.
  static uint8_t none;
  if (!sink.memory) {
    sink.memory = &none;
    sink.memorySize = 0;
  }
  int result = Decompress(sink, source, storedLength);
  if (produced) *produced = sink.memoryUsed;
  return result;
}

int DecompressToFile(FileRef outputFile, FileRef* source, uint32_t storedLength, uint32_t* bytesWritten,
                     uint32_t* checksum) {
  if (bytesWritten) *bytesWritten = 0;
  if (checksum) *checksum = 0;
  Sink sink{};
  sink.file = outputFile;
  sink.bytesWritten = bytesWritten;
  sink.checksum = checksum;
  return Decompress(sink, source, storedLength);
}

int ReadChunkBody(FileRef file, const ChunkHeader& header, uint8_t** outPointer, uint32_t* outLength) {
  *outPointer = nullptr;
  uint32_t size = header.length;
  const bool compressed = header.flags & fmt::kChunkCompressed;
  int readError = 0;
  if (compressed) {
    uint8_t field[4];
    readError = ReadArchiveBytes(&file, field, 4);
    if (!readError) size = fmt::LoadU32(field);
  }
  if (outLength) *outLength = size;
  if (readError) return readError;
  // A compressed body holds at least its length field and method byte.
  if (compressed && header.length < fmt::kCompressedBodyHeaderSize) return kChunkBadData;
  uint8_t* block = nullptr;
  if (!Allocate(size, &block)) return kChunkNoMemory;
  if (!compressed) {
    if (ReadArchiveBytes(&file, block, header.length)) {
      Release(block);
      return 1;
    }
  } else {
    // A stream that ends before filling the length it declares would leave the rest
    // of the block unwritten: such a body is damaged.
    uint32_t produced = 0;
    if (DecompressToMemory(block, &file, size, header.length - 4, &produced) != kDecodeOk || produced != size) {
      Release(block);
      return kChunkBadData;
    }
  }
  *outPointer = block;
  return 0;
}

#ifdef _WIN32
// libbzip2 is built without stdio for the engine and reports a failed internal
// consistency check here; the stream then fails with a data error like any other.
extern "C" void bz_internal_error(int) {}
#endif
