#include "system/open_document.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "text/memory.h"
#include "text/path_text.h"

namespace {

bool StartsWithNoCase(const char* text, const char* prefix) {
  size_t n = std::strlen(prefix);
  return std::strlen(text) >= n && EqualsIgnoringCase(text, n, prefix);
}

// The default value of HKEY_CLASSES_ROOT\name (at most 260 bytes).
bool ClassValue(const char* name, char* out) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = MAX_PATH - 1, type = 0;
  LONG r = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return false;
  out[size < MAX_PATH ? size : MAX_PATH - 1] = 0;
  return true;
}

}  // namespace

bool OpenDocument(const char* path, const char* extension) {
  char folder[MAX_PATH] = "";
  const bool web = StartsWithNoCase(path, "http://") || StartsWithNoCase(path, "https://");
  if (!web) {
    CopyText(folder, path, sizeof folder);
    if (char* slash = std::strrchr(folder, '\\'))
      *slash = 0;
    else
      folder[0] = 0;
  }
  HINSTANCE r = ShellExecuteA(nullptr, "open", path, nullptr, folder[0] ? folder : nullptr, SW_SHOW);
  if (reinterpret_cast<INT_PTR>(r) > 32) return true;

  // The shell could not: find the handler by hand.
  char className[MAX_PATH], command[MAX_PATH + 16];
  if (!ClassValue(extension, className)) return false;
  AppendText(className, "\\shell\\open\\command", sizeof className);
  if (!ClassValue(className, command)) return false;
  // Cut the command at its first "%1" (quoted first), then add the path.
  if (char* at = std::strstr(command, "\"%1\""))
    *at = 0;
  else if (char* at1 = std::strstr(command, "%1"))
    *at1 = 0;
  size_t length = std::strlen(command) + std::strlen(path) + 2;
  char* line = nullptr;
  if (!Allocate(length, &line)) return false;
  CopyText(line, command, length);
  AppendText(line, " ", length);
  AppendText(line, path, length);
  bool ok = WinExec(line, SW_SHOW) > 31;
  Release(line);
  return ok;
}
