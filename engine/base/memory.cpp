/*
 * Heap and page-block allocation that report success as 1 or 0 and null the caller's pointer on
 * release, plus in-place helpers for backslash-ended paths and bounded text copies.
 */
#include "base/memory.h"

#include <cstdlib>
#include <cstring>

#include "base/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

// A size of 0 is asked for as 1 byte, so a success always yields a non-null block.
int Allocate(size_t size, void** out) {
  *out = std::malloc(size ? size : 1);
  if (!*out) {
    CompactHeap();
    *out = std::malloc(size ? size : 1);
  }
  return *out ? 1 : 0;
}

int AllocateZeroed(size_t size, void** out) {
  if (!Allocate(size, out)) return 0;
  // The memset uses the caller's size, so a zero-size request clears nothing.
  std::memset(*out, 0, size);
  return 1;
}

void ReleaseBlock(void** ref) {
  if (*ref) std::free(*ref);
  *ref = nullptr;
}

int AllocatePages(size_t size, void** out) {
#ifdef _WIN32
  // Committed pages read as zero and are given real memory when first written.
  *out = VirtualAlloc(nullptr, size ? size : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  *out = std::calloc(size ? size : 1, 1);
#endif
  return *out ? 1 : 0;
}

void ReleasePageBlock(void** ref) {
#ifdef _WIN32
  if (*ref) VirtualFree(*ref, 0, MEM_RELEASE);
#else
  std::free(*ref);
#endif
  *ref = nullptr;
}

void AppendBackslash(char* path) {
  size_t n = std::strlen(path);
  if (n != 0 && path[n - 1] != '\\') {
    path[n] = '\\';
    path[n + 1] = 0;
  }
}

void StripBackslash(char* path) {
  size_t n = std::strlen(path);
  if (n > 3 && path[n - 1] == '\\') path[n - 1] = 0;
}

void CopyText(char* destination, const char* source, size_t capacity) {
  size_t i = 0;
  for (; i + 1 < capacity && source[i]; ++i) destination[i] = source[i];
  destination[i] = 0;
}
