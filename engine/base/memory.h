// Heap helpers: every block has one owning pointer; Release frees it and nulls it.
#pragma once

#include <cstddef>

// Allocates size bytes into *out; on failure compacts the heap once and retries.
// Returns 1 on success, 0 on failure (*out is then null).
int Allocate(size_t size, void** out);
int AllocateZeroed(size_t size, void** out);
void ReleaseBlock(void** ref);

// Zero-filled memory taken straight from the system's virtual memory, for a large
// buffer of which a run often uses only the start: a page takes room in memory only
// once it is written. Returns 1 on success, 0 on failure (*out is then null).
// Blocks from AllocatePages go back with ReleasePages, never with Release.
int AllocatePages(size_t size, void** out);
void ReleasePageBlock(void** ref);

template <typename T>
inline int Allocate(size_t size, T** out) {
  return Allocate(size, reinterpret_cast<void**>(out));
}
template <typename T>
inline int AllocateZeroed(size_t size, T** out) {
  return AllocateZeroed(size, reinterpret_cast<void**>(out));
}
template <typename T>
inline void Release(T*& ref) {
  void* p = const_cast<void*>(static_cast<const void*>(ref));
  ReleaseBlock(&p);
  ref = nullptr;
}

template <typename T>
inline int AllocatePages(size_t size, T** out) {
  return AllocatePages(size, reinterpret_cast<void**>(out));
}
template <typename T>
inline void ReleasePages(T*& ref) {
  void* p = static_cast<void*>(ref);
  ReleasePageBlock(&p);
  ref = nullptr;
}

// Path helpers on NUL-terminated ANSI paths.
void AppendBackslash(char* path);
void StripBackslash(char* path);
// Copies at most capacity - 1 characters and always terminates (capacity > 0).
void CopyText(char* destination, const char* source, size_t capacity);
