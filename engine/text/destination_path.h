// Where a file-list entry is written.
#pragma once

#include <cstdint>

// Leaves the full destination path of the entry (a FileEntry record of a checked file
// list) in scratchPath. Returns 1 when the destination exists but is in use or cannot
// be made writable (worked out for shared files and fonts only), else 0.
int ResolveDestinationPath(const uint8_t* entry);

// 1 when path names an existing file that cannot be opened for reading and writing
// now (in use, or read-only and the attribute cannot be cleared); 0 when it can, or
// when there is no such file. A read-only attribute is put back after the test.
int FileBlockedForWriting(const char* path);
