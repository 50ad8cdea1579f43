/*
 * Takes the current group's INI set, walks its records in order, writes each key through the
 * Windows profile functions and logs the outcome.
 */
#include "system/ini_entries.h"

#include <windows.h>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/run_log.h"
#include "format/system_entries.h"
#include "system/entry_sets.h"
#include "text/folder_variables.h"

namespace {

namespace S = fmt::entries;

// Enough to see whether a key has a value at all.
constexpr DWORD kProbeSize = 20;

void ApplyRecord(const S::IniRecord& r) {
  char file[kPathSize];
  ResolveTargetFile(r.file, file);
  // An empty path means the name did not resolve to a path that fits, so the record is skipped.
  if (!file[0]) return;
  if (r.flags & S::kIniWriteIfAbsent) {
    char probe[kProbeSize];
    // An existing but empty value counts as absent.
    if (GetPrivateProfileStringA(r.section, r.key, "", probe, kProbeSize, file) > 0) {
      LogLine("INI keep %s [%s] %s: it has a value and is written only when absent", file, r.section, r.key);
      return;
    }
  }
  char* value = nullptr;
  // A failed expansion skips the record; the new block is released at the end.
  if (!ExpandIntoNewBlock(r.value, &value)) return;
  const bool written = WritePrivateProfileStringA(r.section, r.key, value, file);
  if (RunLogOn()) {
    char text[256];
    LogLine("INI write %s [%s] %s: %s", file, r.section, r.key,
            written ? "done" : SystemErrorText(GetLastError(), text, sizeof text));
  }
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, file);  // flush the cached file
  Release(value);
}

}  // namespace

void ApplyIniEntries() {
  GroupSlot* slot = gEngine.current.slot;
  if (!slot) return;
  fmt::Block set;
  // Whether or not the take succeeds, FinishEntrySet below releases the block.
  if (TakeEntrySet(&slot->iniEntries, &slot->iniEntriesLength, S::kIniScrambleKey, S::CheckIniEntries, &set)) {
    uint16_t count = 0;
    S::ReadCount(set, &count);
    size_t at = S::kCountSize;
    for (uint32_t i = 0; i < count; ++i) {
      S::IniRecord r;
      // A record that cannot be read ends the loop; the records before it stay written.
      if (!S::ReadIniRecord(set, &at, &r)) break;
      ApplyRecord(r);
    }
  }
  FinishEntrySet(&slot->iniEntries, &slot->iniEntriesLength);
}
