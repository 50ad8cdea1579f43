// Writes a file so that nothing half-written is ever left under its name: the bytes
// go to a temporary file beside it, which is renamed over the target at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace ferry {

// Throws UserError naming the output when it cannot be written.
void WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes, bool executable);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);  // throws UserError

}  // namespace ferry
