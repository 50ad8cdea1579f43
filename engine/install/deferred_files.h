// Files staged under temporary names during copying (shared system files and
// self-registering components) and the end-of-install pass over them.
#pragma once

#include <cstdint>

// Gives the installed file scratchPath (or, for a replacement at restart, its
// temporary file) the read-only and hidden attributes the entry asks for.
void ApplyFileAttributes(const uint8_t* entry, const char* tempPath);

// The attributes the entry asks for (FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN),
// 0 for none, and the mask of those the entry decides about.
uint32_t WantedFileAttributes(const uint8_t* entry);
constexpr uint32_t kEntryAttributeMask = 0x1 | 0x2;  // read-only, hidden

// Puts every staged file of the current group in place (or schedules it for the
// next restart); deletes them instead when the installation has failed.
void FinishDeferredFiles();

// Deletes every staged temporary file and forgets its name.
void DiscardDeferredFiles();

// Ends an installation that the user cancelled while files were being copied.
void AbortInstallation();
