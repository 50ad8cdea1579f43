/*
 * Edits and compares backslash paths in place; each writing helper either only shortens the text
 * or is bounded by a capacity, and reports cutting or a missing backslash through its result.
 */
#include "text/path_text.h"

#include <cstring>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

const char* FileNamePart(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

bool CutAtLastBackslash(char* path, bool keepDriveRoot) {
  char* slash = std::strrchr(path, '\\');
  if (!slash) return false;
  // With keepDriveRoot set, "C:\file" becomes "C:\" while "dir\file" becomes "dir".
  if (keepDriveRoot && slash > path && slash[-1] == ':')
    slash[1] = 0;
  else
    *slash = 0;
  return true;
}

bool AppendText(char* destination, const char* text, size_t capacity) {
  if (capacity == 0) return false;
  size_t n = std::strlen(destination);
  while (*text && n + 1 < capacity) destination[n++] = *text++;
  destination[n] = 0;
  return *text == 0;
}

bool WithExtension(char* out, const char* path, const char* extension, size_t capacity) {
  if (capacity == 0) return false;
  out[0] = 0;
  if (!AppendText(out, path, capacity)) return false;
  char* slash = std::strrchr(out, '\\');
  char* dot = std::strrchr(out, '.');
  // Only a dot after the last backslash starts an extension, so "a.b\name" keeps its folder whole
  // and gets the extension appended.
  if (dot && (!slash || dot > slash)) *dot = 0;
  return AppendText(out, extension, capacity);
}

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  return *a == 0 && *b == 0;
}

bool EqualsIgnoringCase(const char* a, size_t count, const char* b) {
  for (size_t i = 0; i < count; ++i, ++b)
    if (*b == 0 || LowerAscii(a[i]) != LowerAscii(*b)) return false;
  // b must end exactly after count characters: "Dat" with count 3 does not match "Date".
  return *b == 0;
}
