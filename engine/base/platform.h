// The few system services the portable engine code needs, behind plain functions.
// The Windows build implements them with Win32 calls (platform_win32.cpp); the native
// build used by host tests and fuzzers implements them over ordinary files and memory
// images (platform_host.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// An open file, read-only. Null means "no file".
struct FileObject;
using FileRef = FileObject*;

FileRef OpenFileForRead(const char* path);  // shares read access; null on failure
// Looks the path up in its folder, so that a folder on a disk that was just changed
// is listed afresh before the file is opened.
void RefreshFolderListing(const char* path);
void CloseFile(FileRef& file);              // closes and nulls
// Reads up to count bytes; returns the number read, or -1 on an error.
long ReadFileBytes(FileRef file, void* buffer, uint32_t count);
bool SeekFile(FileRef file, uint64_t position);
uint64_t FilePosition(FileRef file);
uint64_t FileSize(FileRef file);

// The size of the primary screen in pixels.
void GetScreenSize(int32_t* width, int32_t* height);

// Dispatches all pending window messages so the wizard stays alive during long work.
void PumpPendingMessages();

// Milliseconds since an arbitrary start, wrapping at 2^32 (the system's tick count).
uint32_t MillisecondsNow();

// Loads what the engine's windows need, once, before the first window or message box
// is shown: the common controls with their window classes, and rich edit. A silent
// run that shows none never maps them (the Windows build: window_libraries.cpp).
void LoadWindowLibraries();

// Shows a message box owned by owner (may be null); returns the box's result.
int ShowMessageBox(void* owner, const char* text, const char* title, unsigned type);

// Gives unused heap memory back once, before an allocation is retried.
void CompactHeap();

// Writes count bytes to a file opened for writing; false on a short or failed write.
bool WriteFileBytes(FileRef file, const void* buffer, uint32_t count);

// Creates (or truncates) a file for writing; null on failure.
FileRef CreateFileForWrite(const char* path);

// Creates a new file for writing only when nothing of that name exists: an existing
// file, folder or link (even one whose target is missing) makes it fail, so a name
// that someone else planted is never written through. Null on failure. On the NT
// family the file is also opened for deletion, so RenameOpenFile can move it.
FileRef CreateNewFile(const char* path);

// Gives a file made by CreateNewFile, still open, the name target (an absolute path)
// in one rename through its handle, replacing a file of that name; the file stays
// open. This spares the system the second opening of the file by name that a rename
// by name costs. False when the system offers no rename through a handle (before
// Vista, and on the host) or refuses it; the file then keeps its name and the
// system's last error says why.
bool RenameOpenFile(FileRef file, const char* target);

// Changes the attributes of an open file: those in mask are cleared, then those in
// set are added (FILE_ATTRIBUTE_* values). False when it cannot be done through the
// handle; the attributes are then unchanged.
bool ChangeOpenFileAttributes(FileRef file, uint32_t mask, uint32_t set);

// Gives an open file the three times of a time block: creation, last access and
// last write, each a little-endian FILETIME.
void SetFileTimes(FileRef file, const uint8_t* timeBlock);
