// The delta writer against the engine's own patch reader and interpreter (compiled
// natively): for random base and target pairs, the patch ferry writes rebuilds the
// target exactly; and the writer finds what a good matcher must find.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/platform_host.h"
#include "builder/delta.h"
#include "format/checksum.h"
#include "install/patch_apply.h"

namespace {

using ferry::Bytes;

// The engine's path: both blocks through ReadPatchBlock, then RunPatch against the
// base, output to a real file read back.
Bytes EngineApply(const Bytes& base, const Bytes& patch, uint32_t fileSize) {
  ResetEngineState();
  EXPECT_EQ(AllocateRunBuffers(), 1);
  HostRegisterMemoryFile("patch", patch.data(), patch.size());
  HostRegisterMemoryFile("base", base.data(), base.size());
  FileRef source = OpenFileForRead("patch");
  uint32_t budget = uint32_t(patch.size());
  uint8_t *commands = nullptr, *literals = nullptr;
  uint32_t commandLength = 0, literalLength = 0;
  EXPECT_EQ(ReadPatchBlock(&source, &budget, PatchCommandLimit(fileSize), &commands, &commandLength), 0);
  EXPECT_EQ(ReadPatchBlock(&source, &budget, PatchLiteralLimit(fileSize), &literals, &literalLength), 0);
  EXPECT_EQ(budget, 0u) << "the blocks fill the stored size exactly";
  CloseFile(source);
  const std::string path = testing::TempDir() + "ferry_delta_" + std::to_string(getpid()) + ".bin";
  PatchRun run{};
  run.commands = commands;
  run.commandLength = commandLength;
  run.literals = literals;
  run.literalLength = literalLength;
  run.base = OpenFileForRead("base");
  run.output = CreateFileForWrite(path.c_str());
  run.outputLimit = fileSize;
  EXPECT_EQ(RunPatch(&run), kPatchDone);
  CloseFile(run.base);
  CloseFile(run.output);
  Release(commands);
  Release(literals);
  std::ifstream in(path, std::ios::binary);
  Bytes out{std::istreambuf_iterator<char>(in), {}};
  std::remove(path.c_str());
  EXPECT_EQ(run.written, out.size());
  EXPECT_EQ(run.checksum, fmt::RollingChecksum(0, out.data(), out.size()));
  HostRegisterMemoryFile("patch", nullptr, 0);
  HostRegisterMemoryFile("base", nullptr, 0);
  ReleaseRunBuffers();
  return out;
}

Bytes Random(std::mt19937& rng, size_t n, int alphabet) {
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng() % alphabet);
  return b;
}

// A target made from the base the way versions of a file differ: bytes replaced,
// inserted and removed, runs moved and repeated, new material.
Bytes Mutate(std::mt19937& rng, const Bytes& base, int alphabet) {
  Bytes t = base;
  const int edits = int(rng() % 12);
  for (int e = 0; e < edits; ++e) {
    const size_t at = t.empty() ? 0 : rng() % (t.size() + 1);
    const size_t len = 1 + rng() % 300;
    switch (rng() % 5) {
      case 0:  // replace
        for (size_t i = at; i < std::min(t.size(), at + len % 8 + 1); ++i) t[i] = uint8_t(rng() % alphabet);
        break;
      case 1: {  // insert new bytes
        Bytes add = Random(rng, len, alphabet);
        t.insert(t.begin() + at, add.begin(), add.end());
        break;
      }
      case 2:  // remove
        t.erase(t.begin() + at, t.begin() + std::min(t.size(), at + len));
        break;
      case 3:  // repeat a run of the base elsewhere
        if (!base.empty()) {
          const size_t from = rng() % base.size();
          const size_t n = std::min(len * 10, base.size() - from);
          t.insert(t.begin() + at, base.begin() + from, base.begin() + from + n);
        }
        break;
      default:  // move the tail to the front
        std::rotate(t.begin(), t.begin() + at, t.end());
        break;
    }
  }
  return t;
}

TEST(DeltaRoundTrip, RandomPairsRebuildExactlyThroughTheEngine) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 300; ++round) {
    const int alphabet = (round % 3 == 0) ? 2 : (round % 3 == 1) ? 16 : 256;
    const size_t size = (round % 10 == 0) ? rng() % 4 : rng() % 30000;
    const Bytes base = Random(rng, size, alphabet);
    const Bytes target = (round % 7 == 0) ? Random(rng, rng() % 5000, alphabet) : Mutate(rng, base, alphabet);
    const Bytes patch = ferry::MakePatch(base, target);
    SCOPED_TRACE("round " + std::to_string(round) + ": base " + std::to_string(base.size()) + ", target " +
                 std::to_string(target.size()));
    ASSERT_EQ(EngineApply(base, patch, uint32_t(target.size())), target);
    std::string fault;
    const std::optional<Bytes> again = ferry::RebuildWithPatch(base, patch, target.size(), &fault);
    ASSERT_TRUE(again) << fault;
    ASSERT_EQ(*again, target);
  }
}

TEST(DeltaRoundTrip, LongRunsSplitIntoCommandsWithoutAOneByteCopy) {
  // 65,664 is the longest single copy; one byte more would leave a copy of one.
  std::mt19937 rng(5);
  const Bytes base = Random(rng, 300000, 256);
  for (size_t same : {size_t(65664), size_t(65665), size_t(131329), size_t(300000)}) {
    Bytes target(base.begin(), base.begin() + same);
    target.push_back(uint8_t(base[same % base.size()] ^ 1));
    const Bytes patch = ferry::MakePatch(base, target);
    EXPECT_EQ(EngineApply(base, patch, uint32_t(target.size())), target) << same;
  }
}

TEST(DeltaWriter, FindsWhatAMatcherMust) {
  std::mt19937 rng(9);
  const Bytes base = Random(rng, 100000, 256);
  // The same file: a few copy commands and nothing else.
  EXPECT_LT(ferry::MakePatch(base, base).size(), 40u);
  // One byte changed in the middle: two copies and the byte.
  Bytes changed = base;
  changed[50000] ^= 0xFF;
  EXPECT_LT(ferry::MakePatch(base, changed).size(), 48u);
  // Two halves swapped: two far copies.
  Bytes swapped(base.begin() + 50000, base.end());
  swapped.insert(swapped.end(), base.begin(), base.begin() + 50000);
  EXPECT_LT(ferry::MakePatch(base, swapped).size(), 48u);
  // Nothing in common: the patch is about the target's size, never far above it.
  const Bytes other = Random(rng, 100000, 256);
  EXPECT_LT(ferry::MakePatch(base, other).size(), other.size() + other.size() / 50);
  // Nothing to build from, or nothing to build.
  EXPECT_EQ(ferry::MakePatch({}, {}).size(), 6u);  // two empty blocks
  EXPECT_EQ(EngineApply({}, ferry::MakePatch({}, other), uint32_t(other.size())), other);
}

TEST(DeltaWriter, RebuildRefusesDamagedPatches) {
  std::mt19937 rng(11);
  const Bytes base = Random(rng, 5000, 16);
  Bytes target = base;
  target[10] ^= 1;
  const Bytes patch = ferry::MakePatch(base, target);
  struct Case {
    const char* name;
    Bytes patch;
    const char* fault;
  };
  const Case cases[] = {
      {"Empty", {}, "header is cut short"},
      {"Cut", Bytes(patch.begin(), patch.end() - 1), "runs past the patch"},
      {"CommandEndsInside", {0, 1, 0, 0x01, 0, 0, 0}, "ends inside a command"},
      {"LiteralsShort", {0, 1, 0, 0x81, 0, 1, 0, 'x'}, "more literal bytes"},
      {"CopyOutside", {0, 2, 0, 0x01, 0xA0, 0, 0, 0}, "outside the base"},
      {"PackedDamaged", {1, 5, 0, 3, 0, 1, 0xFF, 0xFF, 0, 0, 0}, "damaged"},
  };
  for (const Case& c : cases) {
    std::string fault;
    EXPECT_FALSE(ferry::RebuildWithPatch(base, c.patch, target.size(), &fault)) << c.name;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
  }
  std::string fault;
  EXPECT_FALSE(ferry::RebuildWithPatch(base, patch, target.size() - 1, &fault));
  EXPECT_NE(fault.find("grows past"), std::string::npos) << fault;
}

}  // namespace

namespace {

// `ferry diff` as a user runs it: a patch written and applied back, and the errors of
// a damaged patch and of a missing file, each with exit code 1 and a reason.
struct CommandRun {
  int code;
  std::string err;
};
CommandRun Ferry(const std::string& args, const std::string& dir) {
  const std::string command = std::string(FERRY_EXE) + " " + args + " >/dev/null 2>" + dir + "/err.txt";
  const int status = std::system(command.c_str());
  std::ifstream in(dir + "/err.txt");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

TEST(DiffCommand, WritesAPatchThatApplyRebuildsAndRefusesDamage) {
  const std::string dir = testing::TempDir() + "ferry_diff_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::mt19937 rng(3);
  const Bytes base = Random(rng, 50000, 256);
  Bytes target = base;
  target.insert(target.begin() + 1000, 77, 'x');
  auto write = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  auto read = [&](const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  write("old.bin", base);
  write("new.bin", target);
  ASSERT_EQ(Ferry("diff " + dir + "/old.bin " + dir + "/new.bin -o " + dir + "/p.bin", dir).code, 0);
  EXPECT_LT(read("p.bin").size(), 200u);
  ASSERT_EQ(Ferry("diff --apply " + dir + "/old.bin " + dir + "/p.bin -o " + dir + "/back.bin", dir).code, 0);
  EXPECT_EQ(read("back.bin"), target);

  Bytes damaged = read("p.bin");
  damaged.resize(damaged.size() - 1);
  write("cut.bin", damaged);
  CommandRun cut = Ferry("diff --apply " + dir + "/old.bin " + dir + "/cut.bin -o " + dir + "/never.bin", dir);
  EXPECT_EQ(cut.code, 1);
  EXPECT_NE(cut.err.find("cannot be applied"), std::string::npos) << cut.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/never.bin"));
  CommandRun missing = Ferry("diff " + dir + "/nope.bin " + dir + "/new.bin -o " + dir + "/p2.bin", dir);
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("nope.bin"), std::string::npos) << missing.err;
  std::filesystem::remove_all(dir);
}

}  // namespace
