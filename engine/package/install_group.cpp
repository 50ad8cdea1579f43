#include "package/install_group.h"

#include <cstring>

#include "text/path_text.h"

bool IsParentToken(const char* text) { return EqualsIgnoringCase(text, "#parent#"); }

void TakeQuotedText(char* text) {
  if (text[0] != '"') return;
  char* close = std::strchr(text + 1, '"');
  if (!close) return;
  size_t length = size_t(close - text - 1);
  // The length leaves out both quotes: for "ab"x the closing quote is at 3, so length is 2 and the
  // text becomes ab.
  std::memmove(text, text + 1, length);
  text[length] = 0;
}

bool CanonicalisePathWith(char* path, FindComponentName find, void* context) {
  if (!path[0] || path[1] != ':') return false;
  char rebuilt[kPathSize];
  char probe[kPathSize];
  char name[kPathSize];
  rebuilt[0] = path[0];
  rebuilt[1] = ':';
  rebuilt[2] = 0;
  size_t length = 2;
  const char* p = path + 2;
  bool any = false;
  for (;;) {
    while (*p == '\\') ++p;
    if (!*p) break;
    const char* end = std::strchr(p, '\\');
    size_t count = end ? size_t(end - p) : std::strlen(p);
    // A wildcard would let the look-up answer with some other entry of the folder.
    for (size_t k = 0; k < count; ++k)
      if (p[k] == '*' || p[k] == '?') return false;
    // The probe needs the separator, the component and a terminator: with length 2 and count 5 it
    // ends at index 8.
    if (length + 1 + count >= kPathSize) return false;
    std::memcpy(probe, rebuilt, length);
    probe[length] = '\\';
    std::memcpy(probe + length + 1, p, count);
    probe[length + 1 + count] = 0;
    name[0] = 0;
    if (!find(probe, name, context)) return false;
    size_t nameLength = std::strlen(name);
    if (nameLength == 0 || length + 1 + nameLength >= kPathSize) return false;
    rebuilt[length] = '\\';
    std::memcpy(rebuilt + length + 1, name, nameLength + 1);
    length += 1 + nameLength;
    any = true;
    p += count;
  }
  if (!any) return false;
  // The path is only overwritten after every component was found, so any earlier return leaves it
  // unchanged.
  std::memcpy(path, rebuilt, length + 1);
  return true;
}
