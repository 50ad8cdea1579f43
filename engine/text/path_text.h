// Small string helpers on NUL-terminated ANSI paths. Portable: no system calls.
#pragma once

#include <cstddef>

// The part after the last backslash (the whole path when there is none).
const char* FileNamePart(const char* path);

// Cuts the path at its last backslash. When keepDriveRoot is set and the backslash
// follows a ':' ("C:\file"), the backslash stays, giving the drive root "C:\".
// Returns false, leaving the path alone, when it has no backslash.
bool CutAtLastBackslash(char* path, bool keepDriveRoot);

// Appends text to destination without letting the whole exceed capacity - 1
// characters; the destination stays terminated. Returns false when text was cut.
bool AppendText(char* destination, const char* text, size_t capacity);

// Copies path into out (capacity bytes) with the extension of its file name (from a
// dot after the last backslash) replaced by extension, or extension appended when the
// name has none. False, with out holding what fitted, when the result is cut.
bool WithExtension(char* out, const char* path, const char* extension, size_t capacity);

// ASCII case-insensitive comparison of two whole texts.
bool EqualsIgnoringCase(const char* a, const char* b);
// The same over the first count characters of a against the whole of b.
bool EqualsIgnoringCase(const char* a, size_t count, const char* b);
