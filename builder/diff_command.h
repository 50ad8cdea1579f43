// `ferry diff`: writes the patch that rebuilds one file from another, or rebuilds a
// file from a patch, so that the delta writer can be used and checked on its own.
#pragma once

#include <cstdio>
#include <filesystem>

namespace ferry {

// Writes the patch (command block, then literal block, as a patch entry stores them)
// that rebuilds newFile from oldFile to output, and a line about its size to out.
// Throws UserError when a file cannot be read or written or the old file is too large.
int DiffFiles(const std::filesystem::path& oldFile, const std::filesystem::path& newFile,
              const std::filesystem::path& output, std::FILE* out);

// Rebuilds a file from oldFile and a patch written by DiffFiles (or stored in a
// package) and writes it to output. Throws UserError for a damaged patch.
int ApplyDiff(const std::filesystem::path& oldFile, const std::filesystem::path& patch,
              const std::filesystem::path& output, std::FILE* out);

}  // namespace ferry
