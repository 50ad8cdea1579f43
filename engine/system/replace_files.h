// Putting written files in place, now or at the next restart.
#pragma once

#include <cstdint>

// Puts the temporary file in place of the entry's destination (scratchPath) and
// stores the entry's installState: 23 replaced, 25 created, 500 scheduled for the
// next restart (the target is in use), or 27 when nothing worked.
void ReplaceNow(uint8_t* entry, const char* tempPath);

// Replaces target with source at the next restart, or deletes source then when
// target is null. True when the request was recorded.
bool ScheduleReplaceAtRestart(const char* target, const char* source);
