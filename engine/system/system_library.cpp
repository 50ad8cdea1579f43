/*
 * Builds paths inside the system folder and loads libraries only from there, failing when the
 * folder cannot be read.
 */
#include "system/system_library.h"

#include "text/memory.h"

bool SystemFilePath(const char* name, char* out) {
  UINT n = GetSystemDirectoryA(out, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a written path.
  if (n == 0 || n >= MAX_PATH) return false;
  out[n] = 0;
  AppendBackslash(out);
  lstrcatA(out, name);
  return true;
}

HMODULE LoadSystemLibrary(const char* name) {
  char path[MAX_PATH + 32];
  return SystemFilePath(name, path) ? LoadLibraryA(path) : nullptr;
}
