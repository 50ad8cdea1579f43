// The file archive during the copy phase: opening it and moving to an entry's data,
// across the volumes it may continue in (package/volumes.h).
#pragma once

#include <cstdint>

// Opens the package file for the copy phase and positions it at the first archive
// byte; volume 0 becomes current. Returns 0, or 16 with errorSubject = the package path.
int OpenArchive();
void CloseArchive();

// Moves the archive reader to global archive offset `offset`, opening further
// volumes as needed. Returns 0; 15 when the user gave up the prompt for a volume's
// disk (temporary copy); 18 when a volume is missing or damaged (errorSubject = its
// path). installStatus is set with the code.
int SeekArchive(uint32_t offset);
