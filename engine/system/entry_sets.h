// What the INI, registry and file-edit entries share: taking the current group's set
// for its one use, and turning a file name of a record into a path.
#pragma once

#include <cstdint>

#include "format/bytes.h"

// Descrambles the current group's set in place with key and checks its structure
// with check. On success *set is the plain set and the result is true. A group without
// the set, a set that is damaged (a count or a text reaching outside it) or a set that
// was already used gives false: a damaged set is applied not at all, rather than in
// part. Either way the block is released afterwards by FinishEntrySet, so a set is
// descrambled and applied at most once per run.
bool TakeEntrySet(uint8_t* const* block, const uint32_t* length, uint8_t key, const char* (*check)(fmt::Block),
                  fmt::Block* set);
void FinishEntrySet(uint8_t** block, uint32_t* length);

// path (kPathSize bytes) receives the file a record names: when name equals, ignoring
// case, the stored name of one of the current group's file entries, the first such
// entry's installation path; otherwise name with its folder variables expanded. A
// path that does not fit in kPathSize - 1 characters gives the empty text (the record
// is then skipped), so that a cut path never names some other file.
void ResolveTargetFile(const char* name, char* path);
