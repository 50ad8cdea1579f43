// Putting written files in place, now or at the next restart.
#pragma once

#include <cstdint>

// Puts the temporary file in place of the entry's destination (scratchPath) and
// stores the entry's installState: 23 replaced, 25 created, 500 scheduled for the
// next restart (the target is in use), or 27 when nothing worked. On the NT family
// the new file takes the destination's name in one rename, so the name never stands
// empty; Windows 95/98/Me delete the old file first. Once the new file is in place,
// RemoveStaleTemporaries(scratchPath) runs.
void ReplaceNow(uint8_t* entry, const char* tempPath);

// Deletes the temporary files of target that an interrupted earlier run left beside
// it: target's path without its extension, then ".$$" and one character from 'A' to
// '~'. Only plain writable files go: no folder, no link, and none that this run still
// holds (the file being written, staged files) or that a replacement at the next
// restart names.
void RemoveStaleTemporaries(const char* target);

// Replaces target with source at the next restart, or deletes source then when
// target is null. True when the request was recorded.
bool ScheduleReplaceAtRestart(const char* target, const char* source);
