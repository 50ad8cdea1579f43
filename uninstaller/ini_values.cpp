/*
 * Walks the INI-value chunks of a run's prepared block, handing each value to a callback. It also
 * turns a value's recorded file name into a full path on this system. ForEachIniValue reads the
 * values of every kChunkIniValues chunk in block order. IniFilePath resolves one value's file from
 * its base and any leading folder variable, writing into a caller-given buffer without allocating.
 */
#include "uninstaller/ini_values.h"

#include <cstring>

namespace flog = fmt::log;

namespace uninstall {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Compares only the first strlen(prefix) bytes with ASCII case folded; text need not be
// NUL-terminated because length bounds it.
bool StartsWithNoCase(const char* text, size_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

// folder (with its trailing backslash) and length bytes of tail, NUL-terminated.
bool Join(const char* folder, const char* tail, size_t length, char* out, size_t capacity) {
  const size_t n = std::strlen(folder);
  // One byte is kept for the terminator: a 5-byte folder plus a 7-byte tail needs a capacity of at
  // least 13.
  if (n + length + 1 > capacity) return false;
  std::memcpy(out, folder, n);
  std::memcpy(out + n, tail, length);
  out[n + length] = 0;
  return true;
}

}  // namespace

void ForEachIniValue(const LogRun& run, void (*visit)(const flog::IniValueView&, void*), void* context) {
  fmt::ChunkCursor c(0);
  while (fmt::TakeChunk(run.prepared, &c)) {
    if (c.header.id != flog::kChunkIniValues) continue;
    const fmt::Block body{run.prepared.data + c.body, c.header.length};
    uint32_t count = 0;
    // A failed count read leaves count at 0, so that chunk yields nothing.
    fmt::ReadU32(body, flog::kIniCount, &count);
    size_t at = flog::kFirstIniValue;
    for (uint32_t i = 0; i < count; ++i) {
      flog::IniValueView v;
      // The first value that cannot be read ends the whole walk, not just this chunk.
      if (!flog::ReadIniValue(body, &at, &v)) return;
      visit(v, context);
    }
  }
}

bool IniFilePath(const flog::IniValueView& value, const IniFolders& folders, char* out, size_t capacity) {
  const char* text = value.file.text;
  const size_t length = value.file.length;
  // A value based below the uninstaller joins its file text unchanged, skipping the
  // folder-variable checks below.
  if (value.base == flog::kIniBelowUninstaller) return Join(folders.uninstaller, text, length, out, capacity);
  static const char kWindows[] = "#Windows#\\", kSystem[] = "#System#\\";
  // The prefix and its backslash are dropped: "#windows#\a.ini" becomes the Windows folder
  // followed by "a.ini".
  if (StartsWithNoCase(text, length, kWindows))
    return Join(folders.windows, text + sizeof kWindows - 1, length - (sizeof kWindows - 1), out, capacity);
  if (StartsWithNoCase(text, length, kSystem))
    return Join(folders.system, text + sizeof kSystem - 1, length - (sizeof kSystem - 1), out, capacity);
  // Any other '#' is taken as an unknown folder variable, so no path is produced.
  if (std::memchr(text, '#', length)) return false;
  // A bare name with neither a backslash nor a colon goes in the Windows folder.
  if (!std::memchr(text, '\\', length) && !std::memchr(text, ':', length))
    return Join(folders.windows, text, length, out, capacity);
  // Anything else is copied as it stands, still bounded by capacity.
  return Join("", text, length, out, capacity);
}

}  // namespace uninstall
