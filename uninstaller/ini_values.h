// The INI values a run's prepared block lists (chunk fmt::log::kChunkIniValues), and
// the path of each one's file on this system. Portable: no windows.h, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/install_log.h"
#include "uninstaller/log_reader.h"

namespace uninstall {

// Calls visit(value, context) for every INI value that a checked run's prepared block
// lists, in the order of the block.
void ForEachIniValue(const LogRun& run, void (*visit)(const fmt::log::IniValueView& value, void* context),
                     void* context);

// The folders an INI file's path may start from, each with its trailing backslash.
struct IniFolders {
  const char* uninstaller;  // the uninstaller's own folder
  const char* windows;
  const char* system;
};

// The whole path of a value's file into out (capacity bytes, NUL-terminated): a path
// below the uninstaller's folder, "#Windows#\..." and "#System#\..." from those
// folders, a bare name in the Windows folder (where the profile functions put it), a
// whole path as it stands. False when the path does not fit or names another folder
// variable.
bool IniFilePath(const fmt::log::IniValueView& value, const IniFolders& folders, char* out, size_t capacity);

}  // namespace uninstall
