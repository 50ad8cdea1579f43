// The patch interpreter and the patch block reader against byte-exact fixtures written
// from the layout tables: every command kind, every displacement width, packed and
// raw blocks with both length widths, and damaged input of every kind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/platform_host.h"
#include "format/checksum.h"
#include "format/patch.h"
#include "install/patch_apply.h"
#include "package_image.h"

namespace {

using image::Bytes;

// A base whose bytes differ from their neighbours, so any copy from a wrong place
// shows. Large enough for the far displacements.
const Bytes& Base() {
  // Built once, on the first call, from a fixed seed: each step of a linear congruential generator
  // keeps the state's top byte. The 0x60000 bytes reach past every position the cases touch, the
  // furthest being 0x50000 + 40,000 = 0x59C40 in the buffer test and 0x5FFFF in CopyPastEnd.
  static const Bytes base = [] {
    Bytes b(0x60000);
    uint32_t x = 7;
    for (auto& v : b) {
      x = x * 1664525 + 1013904223;
      v = uint8_t(x >> 24);
    }
    return b;
  }();
  return base;
}

// What an expected output is made of: a run of the base, or literal bytes.
struct Piece {
  int64_t from;    // base position; -1 for literals
  uint32_t length;
  std::string literals;
};
// A run of the base that Expected slices out starting at from; both ends must lie inside Base().
Piece Copy(int64_t from, uint32_t length) { return {from, length, ""}; }
// The braced list is evaluated left to right, so the length is taken from the string before it is
// moved into the piece.
Piece Lit(std::string s) { return {-1, uint32_t(s.size()), std::move(s)}; }

// Concatenates the pieces in order. A negative from marks a literal piece, whose text is appended.
// Any other piece is sliced out of Base() itself, never out of a smaller base passed to Interpret.
Bytes Expected(const std::vector<Piece>& pieces) {
  Bytes out;
  for (const Piece& p : pieces) {
    if (p.from < 0)
      out.insert(out.end(), p.literals.begin(), p.literals.end());
    else
      out.insert(out.end(), Base().begin() + p.from, Base().begin() + p.from + p.length);
  }
  return out;
}

// Gathers what one interpreter run left behind: its result code, the bytes read back from the
// output file, and the run's written count and checksum.
struct RunResult {
  PatchResult result;
  Bytes output;
  uint32_t written, checksum;
};

// Runs the interpreter over the commands and literals against Base(), output to a
// real file that is read back.
RunResult Interpret(const Bytes& commands, const std::string& literals, uint32_t limit = 0xFFFFFFFF,
              const Bytes& base = Base()) {
  // The base is served from memory under the name base, which OpenFileForRead below opens; the
  // registration is cleared again before returning.
  HostRegisterMemoryFile("base", base.data(), base.size());
  // The process id in the name keeps test processes that run at once from writing the same file.
  const std::string path = testing::TempDir() + "ferry_patch_out_" + std::to_string(getpid()) + ".bin";
  // Value-initialised, so every field not set below, among them context and afterCommand, starts
  // zeroed.
  PatchRun run{};
  run.commands = commands.data();
  run.commandLength = uint32_t(commands.size());
  run.literals = reinterpret_cast<const uint8_t*>(literals.data());
  run.literalLength = uint32_t(literals.size());
  run.base = OpenFileForRead("base");
  run.output = CreateFileForWrite(path.c_str());
  // The default of 0xFFFFFFFF is the largest a uint32_t holds, so only the limit test sets a real
  // cap.
  run.outputLimit = limit;
  RunResult r;
  r.result = RunPatch(&run);
  // Both handles are closed before the file is read back through a separate stream.
  CloseFile(run.base);
  CloseFile(run.output);
  std::ifstream in(path, std::ios::binary);
  // The empty braces build the end-of-stream iterator, so the whole file is read, whatever
  // RunPatch left in it.
  r.output.assign(std::istreambuf_iterator<char>(in), {});
  std::remove(path.c_str());
  HostRegisterMemoryFile("base", nullptr, 0);
  // The counters are read from the run after RunPatch returned, so they show its final state.
  r.written = run.written;
  r.checksum = run.checksum;
  return r;
}

// One well-formed command stream, the literal bytes it consumes, and the pieces its output must
// equal.
struct CommandCase {
  const char* name;
  Bytes commands;
  std::string literals;
  std::vector<Piece> output;
};
// Lets gtest print the case's name instead of dumping its fields.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class PatchCommands : public testing::TestWithParam<CommandCase> {};

// Besides the bytes, the run's written count must equal the expected size, and its checksum must
// equal RollingChecksum seeded with 0 over the whole expected output.
TEST_P(PatchCommands, RebuildExactly) {
  const CommandCase& c = GetParam();
  RunResult r = Interpret(c.commands, c.literals);
  ASSERT_EQ(r.result, kPatchDone);
  Bytes want = Expected(c.output);
  EXPECT_EQ(r.output, want);
  EXPECT_EQ(r.written, want.size());
  EXPECT_EQ(r.checksum, fmt::RollingChecksum(0, want.data(), want.size()));
}

// Worked traces, with the source position starting at 0. LongCopySmallest reads 0x0000 + 129 = 129
// bytes and 0x85 as displacement 5. TwoLiteralsThenTwo has (0xC0 >> 5) & 3 = 2 literals, then 0 +
// 2 bytes copied from 1. SixBitMinusOne copies 16 from 20, moving to 36, then 36 - 1 = 35.
// FifteenBitMinusOne copies from 0x30 + 32 = 80, moves to 82, then 82 - 33 = 49.
// TwentyTwoBitNegative lands at 0x44020, moves to 0x44022, then subtracts 1 + 0x4020.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, PatchCommands,
    testing::Values(
        CommandCase{"Empty", {}, "", {}},
        // 0x00: a u16, low byte first, plus 129.
        CommandCase{"LongCopyLargest", {0x00, 0xFF, 0xFF, 0x80}, "", {Copy(0, 65664)}},
        CommandCase{"LongCopyLowByteFirst", {0x00, 0x01, 0x00, 0x80}, "", {Copy(0, 130)}},
        CommandCase{"LongCopySmallest", {0x00, 0x00, 0x00, 0x85}, "", {Copy(5, 129)}},
        // 0x01..0x7F: k + 1.
        CommandCase{"ShortCopySmallest", {0x01, 0x83}, "", {Copy(3, 2)}},
        CommandCase{"ShortCopyLargest", {0x7F, 0x80}, "", {Copy(0, 128)}},
        // 0x80..0x9F: (k & 0x1F) + 1 literals, no copy and no displacement.
        CommandCase{"OneLiteral", {0x80}, "x", {Lit("x")}},
        CommandCase{"ThirtyTwoLiterals", {0x9F}, "0123456789abcdefghijklmnopqrstuv", {Lit("0123456789abcdefghijklmnopqrstuv")}},
        // 0xA0..0xFF: (k >> 5) & 3 literals, then a copy of (k & 0x1F) + 2.
        CommandCase{"OneLiteralThenSeven", {0xA5, 0x80}, "L", {Lit("L"), Copy(0, 7)}},
        CommandCase{"TwoLiteralsThenTwo", {0xC0, 0x81}, "ab", {Lit("ab"), Copy(1, 2)}},
        CommandCase{"ThreeLiteralsThenThirtyThree", {0xFF, 0x80}, "abc", {Lit("abc"), Copy(0, 33)}},
        // Literals are consumed in order across commands.
        CommandCase{"LiteralsInOrder", {0x81, 0xA0, 0x80, 0x80}, "abcd", {Lit("ab"), Lit("c"), Copy(0, 2), Lit("d")}},
        // The source position moves to the end of each copy; d = 0 continues there.
        CommandCase{"AdjacentCopies", {0x03, 0x80, 0x03, 0x80}, "", {Copy(0, 4), Copy(4, 4)}},
        // Six-bit displacements without a bias: 0x9F = 31, 0xA0 = -32, 0xBF = -1.
        CommandCase{"SixBitLargest", {0x01, 0x9F}, "", {Copy(31, 2)}},
        CommandCase{"SixBitMinusOne", {0x0F, 0x94, 0x01, 0xBF}, "", {Copy(20, 16), Copy(35, 2)}},
        CommandCase{"SixBitSmallest", {0x0F, 0x94, 0x01, 0xA0}, "", {Copy(20, 16), Copy(4, 2)}},
        // Fifteen-bit displacements: 0x00 0x00 = 32; 0x7F 0xFF = -1 - 32.
        CommandCase{"FifteenBitZeroIsThirtyTwo", {0x01, 0x00, 0x00}, "", {Copy(32, 2)}},
        CommandCase{"FifteenBitMinusOneIsMinusThirtyThree", {0x01, 0x00, 0x30, 0x01, 0x7F, 0xFF}, "",
                    {Copy(80, 2), Copy(82 - 33, 2)}},
        CommandCase{"FifteenBitLargest", {0x01, 0x3F, 0xFF}, "", {Copy(0x3FFF + 32, 2)}},
        // Twenty-two-bit displacements with the bias 0x4020.
        CommandCase{"TwentyTwoBit", {0x01, 0xC4, 0x00, 0x00}, "", {Copy(0x40000 + 0x4020, 2)}},
        CommandCase{"TwentyTwoBitZero", {0x01, 0xC0, 0x00, 0x00}, "", {Copy(0x4020, 2)}},
        CommandCase{"TwentyTwoBitNegative",
                    {0x01, 0xC4, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF}, "",
                    {Copy(0x44020, 2), Copy(0x44022 - 1 - 0x4020, 2)}},
        // 0xD0 0x00 0x00: the escape; four big-endian bytes give v, then the bias.
        CommandCase{"EscapePositive", {0x01, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}, "", {Copy(0x102 + 0x4020, 2)}},
        CommandCase{"EscapeNegative",
                    {0x01, 0xC4, 0x00, 0x00, 0x01, 0xD0, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}, "",
                    {Copy(0x44020, 2), Copy(0x44022 - 2 - 0x4020, 2)}}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// A command stream that must end with the given result rather than kPatchDone.
struct FaultCase {
  const char* name;
  Bytes commands;
  std::string literals;
  PatchResult result;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PatchFaults : public testing::TestWithParam<FaultCase> {};

// Only the result is checked; the output of a failing run is not compared.
TEST_P(PatchFaults, EndWithTheirResult) {
  const FaultCase& c = GetParam();
  EXPECT_EQ(Interpret(c.commands, c.literals).result, c.result);
}

// Worked traces. CopyBeforeStart copies 2 from 1, moves to 3, then 0xA0 = -32 asks for position
// -29. CopyPastEnd adds 0x4020 to 0x0005BFDF, giving 0x5FFFF, so a copy of two runs one byte past
// the 0x60000 base. MixedLiteralsShort spends a on 0x80, then 0xE0 wants (0xE0 >> 5) & 3 = 3
// literals with only b left. CutAfterLiteralsOfMixed takes its one literal and then finds no
// displacement.
INSTANTIATE_TEST_SUITE_P(
    Damaged, PatchFaults,
    testing::Values(
        FaultCase{"CutInLongLength", {0x00, 0x05}, "", kPatchCommandsCut},
        FaultCase{"CutBeforeDisplacement", {0x01}, "", kPatchCommandsCut},
        FaultCase{"CutInFifteenBit", {0x01, 0x00}, "", kPatchCommandsCut},
        FaultCase{"CutInTwentyTwoBit", {0x01, 0xC0, 0x00}, "", kPatchCommandsCut},
        FaultCase{"CutInEscape", {0x01, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00}, "", kPatchCommandsCut},
        FaultCase{"CutAfterLiteralsOfMixed", {0xA0}, "a", kPatchCommandsCut},
        FaultCase{"LiteralBlockEmpty", {0x80}, "", kPatchLiteralsShort},
        FaultCase{"LiteralBlockShort", {0x81}, "a", kPatchLiteralsShort},
        FaultCase{"MixedLiteralsShort", {0x80, 0xE0, 0x80}, "ab", kPatchLiteralsShort},
        FaultCase{"CopyBeforeStart", {0x01, 0x81, 0x01, 0xA0}, "", kPatchBaseOutside},
        FaultCase{"CopyPastEnd", {0x01, 0xD0, 0x00, 0x00, 0x00, 0x05, 0xBF, 0xDF}, "", kPatchBaseOutside},
        FaultCase{"EscapeLargestPositive", {0x01, 0xD0, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF}, "", kPatchBaseOutside},
        FaultCase{"EscapeLargestNegative", {0x01, 0xD0, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, "", kPatchBaseOutside},
        FaultCase{"TwentyTwoBitMostNegative", {0x01, 0xE0, 0x00, 0x00}, "", kPatchBaseOutside}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(PatchRun, CopyEndingExactlyAtTheBaseEndIsWhole) {
  const Bytes base(10, 0x41);
  // d = 8 from 0: the last two bytes.
  RunResult r = Interpret({0x01, 0x88}, "", 0xFFFFFFFF, base);
  EXPECT_EQ(r.result, kPatchDone);
  EXPECT_EQ(r.output, Bytes(2, 0x41));
  // 0x89 = 9 asks for bytes 9 and 10, one past the end, so the copy is refused as a whole.
  EXPECT_EQ(Interpret({0x01, 0x89}, "", 0xFFFFFFFF, base).result, kPatchBaseOutside);
}

TEST(PatchRun, StopsAtTheOutputLimitWithoutWritingMore) {
  // Three long copies would give 3 x 65,664 bytes; the limit lets one through.
  RunResult r = Interpret({0x00, 0xFF, 0xFF, 0x80, 0x00, 0xFF, 0xFF, 0x80, 0x00, 0xFF, 0xFF, 0x80}, "", 70000);
  // The first copy's 65,664 bytes fit under 70,000. The second, with d = 0 continuing at 65,664,
  // would reach 131,328, so only 70,000 - 65,664 = 4,336 of its bytes are written.
  EXPECT_EQ(r.result, kPatchTooLong);
  // Written up to the limit and no further.
  EXPECT_EQ(r.output, Expected({Copy(0, 65664), Copy(65664, 70000 - 65664)}));
  EXPECT_EQ(r.written, 70000u);
}

// Four rounds of seven 40,000-byte copies give 1,120,000 bytes of output.
TEST(PatchRun, OutputPassesThroughTheBufferInOrder) {
  // Far more than one 32 KiB buffer, with copies that step back and forth across the
  // base window's edges.
  Bytes commands;
  std::vector<Piece> pieces;
  // s is the end of the previous copy, the position each displacement is measured from.
  int64_t s = 0;
  const int64_t starts[] = {0, 0x50000, 100, 0x20000, 0x1FFF0, 0x30000, 5};
  for (int round = 0; round < 4; ++round) {
    for (int64_t at : starts) {
      uint8_t cmd[fmt::patch::kMaxCommandSize];
      // Zero literals and a length of 40,000 lie within the long form's 129..65,664. The
      // displacement at - s goes back and forth, for example 0x50000 - 40,000 for the second copy.
      // A return of 0 would mean no encoding exists.
      size_t n = fmt::patch::EncodeCopy(cmd, 0, 40000, at - s);
      ASSERT_NE(n, 0u);
      commands.insert(commands.end(), cmd, cmd + n);
      pieces.push_back(Copy(at, 40000));
      // Each copy moves the source position to its end, which the next displacement must start
      // from.
      s = at + 40000;
    }
  }
  RunResult r = Interpret(commands, "");
  ASSERT_EQ(r.result, kPatchDone);
  EXPECT_EQ(r.output, Expected(pieces));
}

TEST(PatchRun, AfterCommandSeesProgressAndCanStop) {
  struct Seen {
    int calls = 0;
    uint32_t last = 0;
  } seen;
  // Two longest copies of 65,664 bytes, then one literal command; stopping after the second copy
  // means the literal z is never written.
  const Bytes commands = {0x00, 0xFF, 0xFF, 0x80, 0x00, 0xFF, 0xFF, 0x80, 0x80};
  HostRegisterMemoryFile("base", Base().data(), Base().size());
  const std::string path = testing::TempDir() + "ferry_patch_stop_" + std::to_string(getpid()) + ".bin";
  PatchRun run{};
  run.commands = commands.data();
  run.commandLength = uint32_t(commands.size());
  run.literals = reinterpret_cast<const uint8_t*>("z");
  run.literalLength = 1;
  run.base = OpenFileForRead("base");
  run.output = CreateFileForWrite(path.c_str());
  run.outputLimit = 0xFFFFFFFF;
  // Handed back as the callback's first argument.
  run.context = &seen;
  // A lambda without captures converts to a plain function pointer. Returning false ends the run
  // with kPatchStopped, and this one returns true only on its first call.
  run.afterCommand = [](void* c, uint32_t written) {
    Seen& s = *static_cast<Seen*>(c);
    ++s.calls;
    s.last = written;
    return s.calls < 2;  // stop after the second command
  };
  EXPECT_EQ(RunPatch(&run), kPatchStopped);
  // Two calls for three commands show the callback runs once per command and is not called again
  // after it asks to stop.
  EXPECT_EQ(seen.calls, 2);
  // Written counts only bytes that reached the file: whole 32 KiB buffers.
  EXPECT_EQ(seen.last, 4u * 32768u);
  CloseFile(run.base);
  CloseFile(run.output);
  std::remove(path.c_str());
  HostRegisterMemoryFile("base", nullptr, 0);
}

// ---- Patch blocks ------------------------------------------------------------------

Bytes Payload(size_t n, uint8_t seed) {
  // A short pattern repeating every 13 bytes, offset by the seed, so the marker and the payloads
  // differ.
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + (i * 7) % 13);
  return b;
}

// A block written from the table: flags, u16/u32 length, u16/u32 packed length, data.
Bytes Block(uint8_t flags, uint32_t length, const Bytes& data, uint32_t packedLength = 0) {
  Bytes b{flags};
  // Flag 2 picks a four-byte length over a two-byte one.
  if (flags & 2)
    image::Put32(b, length);
  else
    image::Put16(b, length);
  // Flag 1 adds a packed length, four bytes when flag 4 is also set. It is written even for a
  // length of 0, so the empty packed case in the table is spelled out by hand instead.
  if (flags & 1) {
    if (flags & 4)
      image::Put32(b, packedLength);
    else
      image::Put16(b, packedLength);
  }
  image::Append(b, data);
  return b;
}

// Puts the method byte before the stream. The cases use 1 with image::Zlib and 2 with
// image::Bzip2, and their packed lengths count this byte, hence 1 + size.
Bytes Method(uint8_t method, const Bytes& stream) {
  Bytes b{method};
  image::Append(b, stream);
  return b;
}

class PatchBlocks : public testing::Test {
 protected:
  // Each test starts from reset engine and UI state with the run buffers allocated, which
  // AllocateRunBuffers reports by returning 1.
  void SetUp() override {
    ResetEngineState();
    HostResetUi();
    ASSERT_EQ(AllocateRunBuffers(), 1);
    // The fault cases expect this path to be left as the error subject.
    CopyText(gEngine.run.packagePath, "C:\\Downloads\\setup.exe", kPathSize);
  }
  void TearDown() override {
    // Drops the memory file registered by ReadTwo and frees the run buffers SetUp allocated.
    HostRegisterMemoryFile("blocks", nullptr, 0);
    ReleaseRunBuffers();
  }

  // Reads two blocks from file with the given budget; returns the first error.
  int ReadTwo(const Bytes& file, uint32_t budget, Bytes* first, Bytes* second, uint32_t limit = 0xFFFFFFFF) {
    HostRegisterMemoryFile("blocks", file.data(), file.size());
    FileRef f = OpenFileForRead("blocks");
    int err = 0;
    // Both reads are charged against the same budget, passed by pointer, so what the first block
    // uses is no longer there for the second.
    for (Bytes* out : {first, second}) {
      uint8_t* block = nullptr;
      uint32_t length = 0;
      err = ReadPatchBlock(&f, &budget, limit, &block, &length);
      // On the first error the loop stops, so second keeps whatever it held, and the reader must
      // not hand back a block.
      if (err) {
        EXPECT_EQ(block, nullptr);
        break;
      }
      out->assign(block, block + length);
      // A zero-length block comes back as a null pointer, not an empty allocation.
      if (length == 0) EXPECT_EQ(block, nullptr);
      // Each block is released right after its bytes are copied out.
      Release(block);
    }
    CloseFile(f);
    return err;
  }
};

// A block in one of its forms and the content it must read back as.
struct BlockCase {
  const char* name;
  Bytes block;
  Bytes content;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class PatchBlockForms : public PatchBlocks, public testing::WithParamInterface<BlockCase> {};

TEST_P(PatchBlockForms, ReadAndLeaveTheNextBlockInPlace) {
  const BlockCase& c = GetParam();
  // A raw five-byte block after the case's block shows that the reader stopped exactly at that
  // block's end, slack included.
  const Bytes marker = Payload(5, 0x70);
  Bytes file = c.block;
  image::Append(file, Block(0, 5, marker));
  Bytes first, second;
  // The budget is the file's exact size, so neither read may go past it.
  ASSERT_EQ(ReadTwo(file, uint32_t(file.size()), &first, &second), 0);
  EXPECT_EQ(first, c.content);
  EXPECT_EQ(second, marker);
}

// 300 fits a two-byte length; 70,000 needs the four-byte form, flag 2.
const Bytes kSmall = Payload(300, 1);
const Bytes kLarge = Payload(70000, 2);

// ZlibU32U16 uses flags 3, a four-byte length with a two-byte packed length, so the packed stream
// plus its method byte must fit in that field. Bzip2U32U32 also sets flag 4.
INSTANTIATE_TEST_SUITE_P(
    EveryForm, PatchBlockForms,
    testing::Values(
        BlockCase{"EmptyU16", {0x00, 0x00, 0x00}, {}},
        BlockCase{"EmptyU32", {0x02, 0x00, 0x00, 0x00, 0x00}, {}},
        BlockCase{"EmptyMarkedPackedHasNoPackedLength", {0x01, 0x00, 0x00}, {}},
        BlockCase{"RawU16", Block(0x00, 300, kSmall), kSmall},
        BlockCase{"RawU32", Block(0x02, 70000, kLarge), kLarge},
        BlockCase{"ZlibU16U16", Block(0x01, 300, Method(1, image::Zlib(kSmall)), uint32_t(1 + image::Zlib(kSmall).size())), kSmall},
        BlockCase{"Bzip2U16U16", Block(0x01, 300, Method(2, image::Bzip2(kSmall)), uint32_t(1 + image::Bzip2(kSmall).size())), kSmall},
        BlockCase{"ZlibU32U16", Block(0x03, 70000, Method(1, image::Zlib(kLarge)), uint32_t(1 + image::Zlib(kLarge).size())), kLarge},
        BlockCase{"Bzip2U32U32", Block(0x07, 70000, Method(2, image::Bzip2(kLarge)), uint32_t(1 + image::Bzip2(kLarge).size())), kLarge},
        // A packed length that reaches past the stream's end: the rest is passed over.
        BlockCase{"ZlibWithSlack", [] {
                    Bytes data = Method(1, image::Zlib(kSmall));
                    // Forty 0xEE bytes follow the stream and are counted in the packed length, so
                    // the reader must pass over them after unpacking to reach the marker.
                    data.insert(data.end(), 40, 0xEE);
                    return Block(0x01, 300, data, uint32_t(data.size()));
                  }(), kSmall}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// A file that must fail, with the error ReadTwo should return.
struct BlockFault {
  const char* name;
  Bytes file;
  int budgetCut;  // bytes taken off the file's size for the entry's stored size
  int error;
};
void PrintTo(const BlockFault& c, std::ostream* os) { *os << c.name; }

class PatchBlockFaults : public PatchBlocks, public testing::WithParamInterface<BlockFault> {};

TEST_P(PatchBlockFaults, EndWithTheirError) {
  const BlockFault& c = GetParam();
  Bytes first, second;
  // Read with a limit of 1,000 bytes and a budget of the file's size less budgetCut.
  EXPECT_EQ(ReadTwo(c.file, uint32_t(c.file.size() - c.budgetCut), &first, &second, 1000), c.error);
  // Every fault, whichever error it gives, leaves the package path set in SetUp as the error
  // subject.
  EXPECT_STREQ(gEngine.run.errorSubject, "C:\\Downloads\\setup.exe");
}

// a is taken by value, so the caller's bytes are untouched.
Bytes Two(Bytes a, const Bytes& b) {
  image::Append(a, b);
  return a;
}
// An empty raw block with a two-byte length. Placed second, it keeps a fault in the first block
// from being mistaken for a missing second one.
const Bytes kEmpty = {0, 0, 0};

// The cut and size cases expect 18 and the unpacking cases 31. RawLongerThanTheLimit declares
// 1,001 bytes against the limit of 1,000. LengthCut has flag 2 but only two of the four length
// bytes. PastTheStoredSize loses kEmpty's last byte to the budget. UnpacksShorter declares 301
// bytes for a stream of 300, and UnpacksLonger declares 299.
INSTANTIATE_TEST_SUITE_P(
    Damaged, PatchBlockFaults,
    testing::Values(
        BlockFault{"NothingAtAll", {}, 0, 18},
        // Longer than any patch for a file of this size could use (the test reads
        // with a limit of 1,000 bytes): refused before it is held.
        BlockFault{"LongerThanTheFileCouldUse", Two(Block(0x03, 0xFFFFFFF0u, Method(1, image::Zlib(kSmall)), uint32_t(1 + image::Zlib(kSmall).size())), kEmpty), 0, 18},
        BlockFault{"RawLongerThanTheLimit", Two(Block(0x02, 1001, Payload(1001, 3)), kEmpty), 0, 18},
        BlockFault{"LengthCut", {0x02, 0x05, 0x00}, 0, 18},
        BlockFault{"RawDataCut", Block(0x00, 300, Payload(100, 1)), 0, 18},
        BlockFault{"SecondBlockMissing", Block(0x00, 3, Payload(3, 1)), 0, 18},
        BlockFault{"PastTheStoredSize", Two(Block(0x00, 300, kSmall), kEmpty), 1, 18},
        BlockFault{"PackedLengthZero", Two(Block(0x01, 300, {}, 0), kEmpty), 0, 31},
        BlockFault{"OnlyTheMethodByte", Two(Block(0x01, 300, {1}, 1), kEmpty), 0, 31},
        BlockFault{"UnknownMethod", Two(Block(0x01, 300, Method(9, image::Zlib(kSmall)), uint32_t(1 + image::Zlib(kSmall).size())), kEmpty), 0, 31},
        BlockFault{"UnpacksShorter", Two(Block(0x01, 301, Method(1, image::Zlib(kSmall)), uint32_t(1 + image::Zlib(kSmall).size())), kEmpty), 0, 31},
        BlockFault{"UnpacksLonger", Two(Block(0x01, 299, Method(1, image::Zlib(kSmall)), uint32_t(1 + image::Zlib(kSmall).size())), kEmpty), 0, 31},
        BlockFault{"Bzip2UnpacksLonger", Two(Block(0x01, 299, Method(2, image::Bzip2(kSmall)), uint32_t(1 + image::Bzip2(kSmall).size())), kEmpty), 0, 31},
        BlockFault{"DamagedStream", [] {
                     Bytes data = Method(1, image::Zlib(kSmall));
                     // Keeps the method byte and the first two stream bytes, and flips every
                     // second byte after them.
                     for (size_t i = 3; i < data.size(); i += 2) data[i] ^= 0x5A;
                     return Two(Block(0x01, 300, data, uint32_t(data.size())), kEmpty);
                   }(), 0, 31}),
    [](const testing::TestParamInfo<BlockFault>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The writer's encodings read back as written, in the shortest width at each edge.
TEST(PatchEncoding, DisplacementsReadBackInTheirShortestWidth) {
  // A displacement and the byte count its shortest encoding takes.
  struct Case {
    int64_t d;
    size_t size;
  };
  // The edges of each width. One byte holds -32..31. Two bytes hold a 15-bit value moved away from
  // zero by 32, hence 0x401F and -0x4020. Three bytes hold a 22-bit value moved by 0x4020. 0x4020
  // + 0x100000 would need the three bytes kept for the escape, so it takes 7: three escape bytes
  // plus four of the value. The seven-byte form ends at INT32_MAX + 0x4020 and INT32_MIN - 0x4020.
  const Case cases[] = {
      {0, 1}, {31, 1}, {-32, 1}, {32, 2}, {-33, 2}, {0x401F, 2}, {-0x4020, 2},
      {0x4020, 3}, {-0x4021, 3}, {0x4020 + 0xFFFFF, 3}, {0x4020 + 0x100000, 7}, {0x4020 + 0x100001, 3},
      {0x4020 + 0x1FFFFF, 3}, {-0x4020 - 0x200000, 3}, {0x4020 + 0x200000, 7}, {-0x4020 - 0x200001, 7},
      {0x4020 + int64_t(INT32_MAX), 7}, {-0x4020 + int64_t(INT32_MIN), 7}};
  for (const Case& c : cases) {
    uint8_t bytes[7];
    // EncodeDisplacement returns the number of bytes it wrote.
    ASSERT_EQ(fmt::patch::EncodeDisplacement(bytes, c.d), c.size) << c.d;
    size_t at = 0;
    int64_t back = 0;
    // The decoder is given exactly the encoded bytes and must consume all of them.
    ASSERT_TRUE(fmt::patch::DecodeDisplacement({bytes, c.size}, &at, &back)) << c.d;
    EXPECT_EQ(at, c.size);
    EXPECT_EQ(back, c.d);
  }
  uint8_t bytes[7];
  // One past the largest escaped value has no encoding and returns 0.
  EXPECT_EQ(fmt::patch::EncodeDisplacement(bytes, 0x4020 + int64_t(INT32_MAX) + 1), 0u);
}

TEST(PatchEncoding, CopiesReadBackAndRefuseWhatHasNoForm) {
  // The literals before the copy, the copy length, and the expected command size.
  struct Case {
    uint32_t literals, length;
    size_t size;  // 0 = no encoding
  };
  // The displacement 5 takes one byte. With no literals, lengths 2..128 use the short form and
  // 129..65,664 the long form. One to three literals allow a copy of 2..33. Four literals, a copy
  // of 1 or 34, and anything past 65,664 have no form.
  const Case cases[] = {{0, 2, 2}, {0, 128, 2}, {0, 129, 4}, {0, 65664, 4}, {0, 65665, 0}, {0, 1, 0},
                        {1, 2, 2}, {3, 33, 2}, {3, 34, 0}, {4, 2, 0}, {2, 1, 0}};
  for (const Case& c : cases) {
    uint8_t bytes[fmt::patch::kMaxCommandSize];
    ASSERT_EQ(fmt::patch::EncodeCopy(bytes, c.literals, c.length, 5), c.size) << c.literals << "+" << c.length;
    // Only an encoding that exists is decoded back.
    if (!c.size) continue;
    size_t at = 0;
    fmt::patch::Command back;
    ASSERT_TRUE(fmt::patch::DecodeCommand({bytes, c.size}, &at, &back));
    EXPECT_EQ(back.literals, c.literals);
    EXPECT_EQ(back.copy, c.length);
    EXPECT_EQ(back.displacement, 5);
  }
}

}  // namespace
