/*
 * Descrambles and checks a group's entry set, and frees it after its one use. Also maps the file
 * name of a record to a path, either through the current group's file entries or by expanding its
 * folder variables.
 */
#include "system/entry_sets.h"

#include <windows.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "format/checks.h"
#include "format/file_entry.h"
#include "format/system_entries.h"
#include "text/destination_path.h"
#include "text/folder_variables.h"

bool TakeEntrySet(uint8_t* const* block, const uint32_t* length, uint8_t key, const char* (*check)(fmt::Block),
                  fmt::Block* set) {
  // An absent block, or one whose length FinishEntrySet already set to 0, stops here before
  // descrambling, so a set is never descrambled twice.
  if (!*block || *length == 0) return false;
  fmt::entries::Scramble(*block, *length, key);
  *set = fmt::Block{*block, *length};
  // Any non-null result from check rejects the whole set.
  return check(*set) == nullptr;
}

void FinishEntrySet(uint8_t** block, uint32_t* length) {
  Release(*block);
  *length = 0;
}

void ResolveTargetFile(const char* name, char* path) {
  path[0] = 0;
  const CurrentGroup& group = gEngine.current;
  const uint8_t* entry = group.firstEntry;
  // Entries follow each other by the 16-bit size each one starts with; a null first entry ends the
  // walk at once.
  for (uint32_t i = 0; entry && i < group.fileCount; ++i, entry += fmt::LoadU16(entry)) {
    fmt::EntryView view;
    fmt::ViewEntry(entry, &view);
    if (lstrcmpiA(view.strings[fmt::entry::kSlotRelativeName], name) != 0) continue;
    ResolveDestinationPath(entry);
    const char* resolved = gEngine.run.scratchPath;
    // A resolved path too long for kPathSize is not copied, so path stays empty.
    if (std::strlen(resolved) < size_t(kPathSize)) std::strcpy(path, resolved);
    return;
  }
  // The first call, with no destination, only measures the expanded length; the text is written
  // only when it fits.
  if (ExpandVariables(nullptr, name, kExpandWorkSize) < size_t(kPathSize)) ExpandVariables(path, name, kPathSize);
}
