// Putting written files in place, now or at the next restart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/platform.h"

// Puts the temporary file in place of the entry's destination (scratchPath) and
// stores the entry's installState: 23 replaced, 25 created, 500 scheduled for the
// next restart (the target is in use), or 27 when nothing worked. On the NT family
// the new file takes the destination's name in one rename, so the name never stands
// empty; Windows 95/98/Me delete the old file first. Once the new file is in place,
// RemoveStaleTemporaries(scratchPath) runs.
void ReplaceNow(uint8_t* entry, const char* tempPath);

// ReplaceNow for a temporary file that is still open as CreateNewFile made it. When
// the destination is a new name or a plain writable file, the open file takes that
// name in one rename through its handle (the system opens nothing by name) and, when
// set is not 0, its attributes in clear are cleared and those in set added through
// the handle too (FILE_ATTRIBUTE_* values). The file is closed in every case. When
// the rename through the handle cannot be done, the file is closed and ReplaceNow
// runs as for a closed file. True when the file is in place with its attributes
// given; false when the caller still has to give them by name.
bool ReplaceOpenFile(uint8_t* entry, const char* tempPath, FileRef& file, uint32_t clear, uint32_t set);

// Deletes the temporary files of target that an interrupted earlier run left beside
// it: target's path without its extension, then ".$$" and one character from 'A' to
// '~'. Only plain writable files go: no folder, no link, and none that this run still
// holds (the file being written, staged files) or that a replacement at the next
// restart names.
void RemoveStaleTemporaries(const char* target);

// Tells RemoveStaleTemporaries that the folder named by the first length characters
// of path (its backslash included) has just been created by this run: no earlier run
// can have left anything in it or below it, so those folders are not searched.
void NoteNewFolder(const char* path, size_t length);

// Replaces target with source at the next restart, or deletes source then when
// target is null. True when the request was recorded; false, with access denied,
// for a target that is a folder.
bool ScheduleReplaceAtRestart(const char* target, const char* source);
