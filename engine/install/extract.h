// The copy phase: one FileEntry per call.
#pragma once

#include <cstdint>

#include "base/platform.h"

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

// Progress on the installation page (nothing is shown without a page).
void InitProgress(void* page);
void SetProgress(int percent);
void ShowCurrentFile(const char* path);
