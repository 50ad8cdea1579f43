// The delta writer behind patch entries and `ferry diff`: the commands and literal
// bytes that rebuild a target file from a base file (format/patch.h), found with a
// suffix array of the base, and the two blocks as a package stores them. Also the
// reverse, for `ferry diff --apply` and `ferry extract`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ferry {

using Bytes = std::vector<uint8_t>;

// The largest base the writer takes: its suffix array holds four bytes per byte.
constexpr uint64_t kMaxDeltaBase = 256u << 20;

// The two unpacked blocks.
struct Delta {
  Bytes commands;
  Bytes literals;
};

// The commands and literals that rebuild target from base. The base must not be
// larger than kMaxDeltaBase (std::length_error otherwise).
Delta MakeDelta(std::span<const uint8_t> base, std::span<const uint8_t> target);

// Both blocks as a patch entry stores them, command block first: each packed with
// whichever of the package's methods gives fewer bytes, or left raw when packing
// does not pay.
Bytes EncodePatch(const Delta& delta);

// MakeDelta and EncodePatch in one.
Bytes MakePatch(std::span<const uint8_t> base, std::span<const uint8_t> target);

// Rebuilds a file from base and a stored patch (both blocks). The result may not
// grow beyond `limit` bytes. On failure nullopt, with *fault saying what is wrong
// ("the command block ends inside a command", ...).
std::optional<Bytes> RebuildWithPatch(std::span<const uint8_t> base, std::span<const uint8_t> patch, uint64_t limit,
                                std::string* fault);

// The sizes a stored patch announces, for `ferry inspect`: each block's unpacked and
// stored length. False when the blocks' fixed parts do not fit in the patch.
struct PatchSizes {
  uint32_t commands = 0, commandsStored = 0;
  uint32_t literals = 0, literalsStored = 0;
};
bool ReadPatchSizes(std::span<const uint8_t> patch, PatchSizes* out);

}  // namespace ferry
