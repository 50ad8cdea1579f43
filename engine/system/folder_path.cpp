/*
 * Walks the folder part of a path one component at a time, from the top down, and creates each
 * folder that is missing.
 */
#include "system/folder_path.h"

#include <windows.h>

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"

int CreateFolderPath(const char* path, size_t* madeLength) {
  if (madeLength) *madeLength = 0;
  char work[kPathSize];
  CopyText(work, path, sizeof work);
  char* end = std::strrchr(work, '\\');
  // A path without a backslash has no folder part, so nothing is created.
  if (!end) return 0;
  *end = 0;
  // Skip what is never created: "\\server\share" of a UNC path, "C:" of a drive path.
  char* p = work;
  if (p[0] == '\\' && p[1] == '\\') {
    p += 2;
    for (int parts = 0; parts < 2 && *p; ++parts) {
      while (*p && *p != '\\') ++p;
      // For "\\srv\share\a\f.txt" this passes "srv", its backslash and "share", so creating starts
      // at "\a".
      if (parts == 0 && *p) ++p;
    }
  } else if (p[0] && p[1] == ':') {
    p += 2;
  }
  for (;;) {
    while (*p == '\\') ++p;
    if (!*p) break;
    while (*p && *p != '\\') ++p;
    char saved = *p;
    *p = 0;
    DWORD attributes = GetFileAttributesA(work);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (CreateDirectoryA(work, nullptr)) {
        // Only the first folder created is recorded; since the walk goes downwards, that is the
        // highest one. The + 1 counts the backslash after it.
        if (madeLength && *madeLength == 0) *madeLength = size_t(p - work) + 1;
      } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        return -1;
      }
    }
    *p = saved;
  }
  return 0;
}
