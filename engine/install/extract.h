// The copy phase: one FileEntry per call.
#pragma once

#include <cstdint>

#include "base/platform.h"
#include "install/progress.h"

// Processes the next entry of the current group's file list. 1 = call again;
// 0 = finished (installStatus 0) or stopped (installStatus and errorSubject say why).
int ExtractNext();

// Copies relativeName from the folder of modulePath into target, a file this run has
// just created (so the copy is writable and never goes through a planted name). On
// failure installStatus 1000 with the system's error saved, errorSubject =
// relativeName.
bool CopyFromSourceFolder(FileRef target, const char* modulePath, const char* relativeName);

// Asks whether a written file that does not match its entry may stay (7/32), or
// says yes at once with /R. On no: installStatus 21, errorSubject = scratchPath.
bool AskAcceptBadData();

// Rebuilds the patch entry's file from the base file written under basePath and the
// entry's blocks, read from the archive at the entry's data offset; on success the
// result has replaced the base file under basePath (size and checksum checked, or
// accepted by the user). The progress bar moves from `from` to `to` percent. On
// failure installStatus and errorSubject say why and the output file is gone.
bool ApplyPatch(const uint8_t* entry, const char* basePath, int from, int to);

// The copy phase's step for a patch entry: writes the base entry's file (from any
// group; from the archive, or from beside the setup program) into out, the patch
// entry's open temporary file, closes it and applies the patch to it (ApplyPatch).
// False when it stopped: installStatus and errorSubject say why (0 after a cancel
// request).
bool WritePatchEntry(const uint8_t* entry, FileRef& out, int from, int to);

// The base entry a patch entry names (its baseGroup and baseIndex), or null when the
// package holds no such entry.
uint8_t* PatchBaseEntry(const uint8_t* entry);

