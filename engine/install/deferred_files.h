// Files staged under temporary names during copying (shared system files and
// self-registering components) and the end-of-install pass over them.
#pragma once

#include <cstdint>

// Gives the installed file scratchPath (or, for a replacement at restart, its
// temporary file) the read-only and hidden attributes the entry asks for.
void ApplyFileAttributes(const uint8_t* entry, const char* tempPath);

// Puts every staged file of the current group in place (or schedules it for the
// next restart); deletes them instead when the installation has failed.
void FinishDeferredFiles();

// Deletes every staged temporary file and forgets its name.
void DiscardDeferredFiles();

// Ends an installation that the user cancelled while files were being copied.
void AbortInstallation();
