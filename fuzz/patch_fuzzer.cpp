// Feeds arbitrary patch data and base files to the patch block reader and the
// interpreter: no read or write outside a buffer, and the result (bytes, checksum,
// outcome) always equals that of a plain in-memory reading of the same commands.
//
// Input: u16 base length, the base's bytes, then the entry's stored data (command
// block and literal block, each raw or packed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/platform_host.h"
#include "format/checksum.h"
#include "format/patch.h"
#include "install/patch_apply.h"

namespace {

constexpr uint32_t kLimit = 1 << 20;

// The same commands over memory, as simply as they can be read.
PatchResult Reference(const uint8_t* commands, uint32_t commandLength, const uint8_t* literals,
                      uint32_t literalLength, const std::vector<uint8_t>& base, std::vector<uint8_t>* out) {
  fmt::Block block{commands, commandLength};
  size_t at = 0, literalAt = 0;
  int64_t source = 0;
  while (at < block.size) {
    fmt::patch::Command c;
    if (!fmt::patch::DecodeCommand(block, &at, &c)) return kPatchCommandsCut;
    for (uint32_t i = 0; i < c.literals; ++i) {
      if (literalAt >= literalLength) return kPatchLiteralsShort;
      if (out->size() >= kLimit) return kPatchTooLong;
      out->push_back(literals[literalAt++]);
    }
    if (!c.copy) continue;
    const int64_t from = source + c.displacement;
    if (from < 0 || from + c.copy > int64_t(base.size())) return kPatchBaseOutside;
    for (uint32_t i = 0; i < c.copy; ++i) {
      if (out->size() >= kLimit) return kPatchTooLong;
      out->push_back(base[size_t(from) + i]);
    }
    source = from + c.copy;
  }
  return kPatchDone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    ResetEngineState();
    return AllocateRunBuffers() == 1;
  }();
  if (!ready || size < 2) return 0;
  const size_t baseLength = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
  const std::vector<uint8_t> base(data + 2, data + 2 + baseLength);
  const uint8_t* stored = data + 2 + baseLength;
  const size_t storedLength = size - 2 - baseLength;

  HostRegisterMemoryFile("stored", stored, storedLength);
  HostRegisterMemoryFile("base", base.data(), base.size());
  FileRef source = OpenFileForRead("stored");
  uint32_t budget = uint32_t(storedLength);
  uint8_t *commands = nullptr, *literals = nullptr;
  uint32_t commandLength = 0, literalLength = 0;
  int err = ReadPatchBlock(&source, &budget, PatchCommandLimit(kLimit), &commands, &commandLength);
  if (!err) err = ReadPatchBlock(&source, &budget, PatchLiteralLimit(kLimit), &literals, &literalLength);
  CloseFile(source);
  if (err != 0 && err != 12 && err != 18 && err != 31) std::abort();
  if (!err) {
    PatchRun run{};
    run.commands = commands;
    run.commandLength = commandLength;
    run.literals = literals;
    run.literalLength = literalLength;
    run.base = OpenFileForRead("base");
    run.output = CreateFileForWrite("/dev/null");
    run.outputLimit = kLimit;
    const PatchResult result = RunPatch(&run);
    CloseFile(run.base);
    CloseFile(run.output);
    std::vector<uint8_t> expected;
    const PatchResult want = Reference(commands, commandLength, literals, literalLength, base, &expected);
    if (result != want) std::abort();
    if (run.written > kLimit) std::abort();
    if (want == kPatchDone &&
        (run.written != expected.size() || run.checksum != fmt::RollingChecksum(0, expected.data(), expected.size())))
      std::abort();
  }
  Release(commands);
  Release(literals);
  HostRegisterMemoryFile("stored", nullptr, 0);
  HostRegisterMemoryFile("base", nullptr, 0);
  return 0;
}
