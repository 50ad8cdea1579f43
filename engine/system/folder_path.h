// Making the folders a file will be written in.
#pragma once

// Creates every missing folder of the folder part of path (up to its last
// backslash); the drive root and a UNC server and share are never created.
// 0, or -1 when a folder could not be created.
int CreateFolderPath(const char* path);
