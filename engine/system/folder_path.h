// Making the folders a file will be written in.
#pragma once

#include <cstddef>

// Creates every missing folder of the folder part of path (up to its last
// backslash); the drive root and a UNC server and share are never created.
// 0, or -1 when a folder could not be created. *madeLength, when given, receives the
// length of path's part (its backslash included) that names the highest folder this
// call created, or 0 when every folder was there already.
int CreateFolderPath(const char* path, size_t* madeLength = nullptr);
