#include "install/patch_apply.h"

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/bytes.h"
#include "format/checksum.h"
#include "format/patch.h"
#include "install/file_helpers.h"
#include "package/stream_reader.h"

namespace {

namespace P = fmt::patch;

constexpr uint32_t kOutputBuffer = 32768;
// The base file is read through this window; a copy never needs more than one read
// into it. A read takes the copy with a little before it (for copies that step back)
// and some after it (for the next copies, which mostly follow on), not a whole
// window: patches whose copies jump about would otherwise read the window each time.
constexpr uint32_t kBaseWindow = 131072;
constexpr uint32_t kWindowLead = 4096;
constexpr uint32_t kWindowAhead = 16384;
static_assert(kBaseWindow >= kWindowLead + P::kMaxCopy + kWindowAhead, "one read must fit in the window");

// The output buffer of one run: bytes go out in 32 KiB writes, counted and summed as
// they go.
struct Output {
  PatchRun* run;
  uint8_t* buffer;
  uint32_t used;
  uint64_t produced;  // written plus buffered

  bool Flush() {
    if (used == 0) return true;
    if (!WriteFileBytes(run->output, buffer, used)) return false;
    run->checksum = fmt::RollingChecksum(run->checksum, buffer, used);
    run->written += used;
    used = 0;
    return true;
  }

  // Appends count bytes; of a run that would pass the limit, only the part up to it.
  PatchResult Put(const uint8_t* bytes, uint32_t count) {
    PatchResult result = kPatchDone;
    if (produced + count > run->outputLimit) {
      count = uint32_t(run->outputLimit - produced);
      result = kPatchTooLong;
    }
    produced += count;
    while (count) {
      uint32_t take = kOutputBuffer - used;
      if (take > count) take = count;
      std::memcpy(buffer + used, bytes, take);
      used += take;
      bytes += take;
      count -= take;
      if (used == kOutputBuffer && !Flush()) return kPatchWriteFailed;
    }
    return result;
  }
};

// The part of the base file held in memory.
struct BaseWindow {
  FileRef file;
  uint64_t size;
  uint8_t* bytes;
  uint64_t start;
  uint32_t length;

  // Points *out at count bytes of the base from position; the caller has checked
  // that they lie inside the file.
  bool Get(uint64_t position, uint32_t count, const uint8_t** out) {
    if (position < start || position + count > start + length) {
      const uint64_t first = position > kWindowLead ? position - kWindowLead : 0;
      const uint64_t left = size - first;
      const uint64_t wanted = (position - first) + count + kWindowAhead;
      const uint32_t want = uint32_t(left < wanted ? left : wanted);
      length = 0;
      if (!SeekFile(file, first) || ReadFileBytes(file, bytes, want) != long(want)) return false;
      start = first;
      length = want;
    }
    *out = bytes + (position - start);
    return true;
  }
};

}  // namespace

PatchResult RunPatch(PatchRun* run) {
  run->written = 0;
  run->checksum = 0;
  Output out{run, nullptr, 0, 0};
  BaseWindow base{run->base, run->base ? FileSize(run->base) : 0, nullptr, 0, 0};
  if (!Allocate(kOutputBuffer, &out.buffer) || !Allocate(kBaseWindow, &base.bytes)) {
    Release(out.buffer);
    return kPatchNoMemory;
  }

  const fmt::Block commands{run->commands, run->commands ? run->commandLength : 0};
  const uint32_t literalLength = run->literals ? run->literalLength : 0;
  uint32_t literalAt = 0;
  int64_t source = 0;  // where the next copy's displacement counts from
  size_t at = 0;
  PatchResult result = kPatchDone;
  while (result == kPatchDone && at < commands.size) {
    P::Command c;
    if (!P::DecodeCommand(commands, &at, &c)) {
      result = kPatchCommandsCut;
      break;
    }
    if (c.literals) {
      if (c.literals > literalLength - literalAt) {
        result = kPatchLiteralsShort;
        break;
      }
      result = out.Put(run->literals + literalAt, c.literals);
      literalAt += c.literals;
      if (result != kPatchDone) break;
    }
    if (c.copy) {
      // Positions are 64-bit: a displacement of ±2^31 cannot wrap.
      const int64_t from = source + c.displacement;
      if (from < 0 || uint64_t(from) > base.size || c.copy > base.size - uint64_t(from)) {
        result = kPatchBaseOutside;
        break;
      }
      const uint8_t* bytes;
      if (!base.Get(uint64_t(from), c.copy, &bytes)) {
        result = kPatchBaseUnreadable;
        break;
      }
      result = out.Put(bytes, c.copy);
      source = from + c.copy;
      if (result != kPatchDone) break;
    }
    if (run->afterCommand && !run->afterCommand(run->context, run->written)) result = kPatchStopped;
  }
  // A result cut at the limit is written too: whether it stays is the caller's question.
  if ((result == kPatchDone || result == kPatchTooLong) && !out.Flush()) result = kPatchWriteFailed;
  Release(out.buffer);
  Release(base.bytes);
  return result;
}

namespace {

// Takes count bytes of the entry's stored size and reads them.
bool TakeBytes(FileRef* source, uint32_t* budget, void* into, uint32_t count) {
  if (count > *budget) return false;
  *budget -= count;
  return ReadArchiveBytes(source, into, count) == 0;
}

bool TakeLength(FileRef* source, uint32_t* budget, bool wide, uint32_t* value) {
  uint8_t field[4];
  if (!TakeBytes(source, budget, field, wide ? 4 : 2)) return false;
  *value = wide ? fmt::LoadU32(field) : fmt::LoadU16(field);
  return true;
}

// Reads and drops count bytes: the part of a packed block its stream did not use,
// so that the next block is read from where it starts.
bool SkipBytes(FileRef* source, uint32_t count) {
  uint8_t scrap[512];
  while (count) {
    uint32_t take = count < sizeof scrap ? count : uint32_t(sizeof scrap);
    if (ReadArchiveBytes(source, scrap, take)) return false;
    count -= take;
  }
  return true;
}

int BlockFailure(int code, uint8_t** block) {
  Release(*block);
  CopyText(gEngine.run.errorSubject, gEngine.run.packagePath ? gEngine.run.packagePath : "", kPathSize);
  return code;
}

}  // namespace

int ReadPatchBlock(FileRef* source, uint32_t* budget, uint32_t maxLength, uint8_t** block, uint32_t* length) {
  *block = nullptr;
  *length = 0;
  uint8_t flags;
  uint32_t size;
  if (!TakeBytes(source, budget, &flags, 1) || !TakeLength(source, budget, flags & P::kBlockLengthU32, &size))
    return BlockFailure(kErrorCorrupt, block);
  if (size == 0) return 0;
  if (size > maxLength) return BlockFailure(kErrorCorrupt, block);
  const bool packed = flags & P::kBlockPacked;
  uint32_t stored = size;
  if (packed) {
    if (!TakeLength(source, budget, flags & P::kBlockPackedLengthU32, &stored)) return BlockFailure(kErrorCorrupt, block);
    // A packed block holds at least its method byte.
    if (stored == 0) return BlockFailure(kErrorInvalidData, block);
  }
  if (stored > *budget) return BlockFailure(kErrorCorrupt, block);
  *budget -= stored;
  if (!Allocate(size, block)) return BlockFailure(kErrorNoMemory, block);
  if (!packed) {
    if (ReadArchiveBytes(source, *block, size)) {
      // A volume that failed (missing, damaged, its disk not given) reports itself.
      if (const int volume = gEngine.package.volumeError) {
        Release(*block);
        return volume;
      }
      return BlockFailure(kErrorCorrupt, block);
    }
  } else {
    const uint64_t before = FilePosition(*source);
    uint32_t produced = 0;
    int result = DecompressToMemory(*block, source, size, stored, &produced);
    if (result == kDecodeNoMemory) return BlockFailure(kErrorNoMemory, block);
    if (result == kDecodeReadError) return BlockFailure(kErrorCorrupt, block);
    if (result != kDecodeOk || produced != size) return BlockFailure(kErrorInvalidData, block);
    const uint64_t consumed = FilePosition(*source) - before;
    if (consumed < stored && !SkipBytes(source, uint32_t(stored - consumed))) return BlockFailure(kErrorCorrupt, block);
  }
  *length = size;
  return 0;
}
