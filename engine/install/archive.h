// The file archive during the copy phase: opening it and moving to an entry's data.
#pragma once

#include <cstdint>

// Opens the package file for the copy phase and positions it at the first archive
// byte. Returns 0, or 16 with errorSubject = the package path.
int OpenArchive();
void CloseArchive();

// Moves the archive reader to global archive offset `offset`. Returns 0, or 18 when
// the offset lies in a further volume that cannot be opened (errorSubject = its path).
int SeekArchive(uint32_t offset);
