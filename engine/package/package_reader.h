// Finds the package behind the engine's own image, decodes its chunks into
// gEngine.package, and releases them at the end of the run.
#pragma once

#include <cstdint>

#include "base/platform.h"

// Loads the package from the file named by modulePath. 1 on success, 0 on failure
// (after showing message 7/31 when the archive is incomplete and the run is not silent).
int LoadPackage();

// Finds the package marker in file; on success stores the package start offset
// (the offset just behind the marker) in *start and returns 1.
int LocatePackage(FileRef file, uint64_t* start);

// The length of the program file that a copy without the archive's data needs: up to
// and including the file archive's size field. Walks the chunk headers from the
// package start; 0 when the package or its archive chunk cannot be found.
uint64_t LengthWithoutArchiveData(FileRef file);

// Releases every block of the package, in a fixed order, and nulls the pointers.
void FreePackage();

// Picks the screen background for a screen of width x height from the count (w, h)
// pairs of a resolution list that has passed its check: an exact match wins, else the
// smallest image covering the screen, else the largest one. Returns the entry's
// index, or -1 for an empty list.
int ChooseScreenImage(const uint8_t* list, uint32_t count, int32_t width, int32_t height);

