#include "system/open_document.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "base/memory.h"
#include "base/system_library.h"
#include "system/run_program.h"
#include "text/path_text.h"

namespace {

bool StartsWithNoCase(const char* text, const char* prefix) {
  size_t n = std::strlen(prefix);
  return std::strlen(text) >= n && EqualsIgnoringCase(text, n, prefix);
}

// An address with a scheme ("http:", "mailto:"): letters, digits, '+', '-' or '.',
// beginning with a letter, at least two of them before the colon, so that a drive
// letter does not count.
bool IsAddress(const char* text) {
  size_t n = 0;
  for (; text[n] && text[n] != ':'; ++n) {
    const char c = text[n];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && (n == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return text[n] == ':' && n >= 2;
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

// Splits command into its program (quoted, or up to the first blank; an unquoted
// full path runs on to the first ".exe" that ends a word, as such commands are
// often written without quotes) and the rest.
const char* SplitProgram(const char* command, char* program, size_t capacity) {
  while (*command == ' ') ++command;
  const char* end;
  const char* rest;
  if (*command == '"') {
    ++command;
    end = std::strchr(command, '"');
    if (!end) end = command + std::strlen(command);
    rest = *end ? end + 1 : end;
  } else {
    end = std::strchr(command, ' ');
    if (!end) end = command + std::strlen(command);
    if (IsFullPath(command)) {
      for (const char* p = command; *p; ++p) {
        if (EqualsIgnoringCase(p, 4, ".exe") && (p[4] == ' ' || p[4] == 0)) {
          end = p + 4;
          break;
        }
      }
    }
    rest = end;
  }
  size_t n = size_t(end - command);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(program, command, n);
  program[n] = 0;
  return rest;
}

// Where the program of an open command lives: a full path as it is; a bare name
// ("notepad.exe", "notepad") in the system folder, else the Windows folder, never
// in the current folder or the setup program's; anything else not at all.
bool ResolveHandler(const char* name, char* out) {
  if (IsFullPath(name)) {
    CopyText(out, name, MAX_PATH + 32);
    return true;
  }
  if (!*name || std::strpbrk(name, "\\/:")) return false;
  if (SystemProgramPath(name, out)) return true;
  if (std::strchr(name, '.')) return false;
  char withExtension[MAX_PATH];
  CopyText(withExtension, name, MAX_PATH - 4);
  AppendText(withExtension, ".exe", MAX_PATH);
  return SystemProgramPath(withExtension, out);
}

}  // namespace

bool PrepareOpenCommand(const char* registered, const char* path, char* program, char* arguments, size_t capacity) {
  char command[2 * MAX_PATH];
  DWORD n = ExpandEnvironmentStringsA(registered, command, sizeof command);
  if (n == 0 || n > sizeof command) return false;
  char name[MAX_PATH + 32];
  char* rest = const_cast<char*>(SplitProgram(command, name, sizeof name));
  if (!ResolveHandler(name, program)) return false;
  if (char* at = std::strstr(rest, "\"%1\""))
    *at = 0;
  else if (char* at1 = std::strstr(rest, "%1"))
    *at1 = 0;
  while (*rest == ' ') ++rest;
  size_t kept = std::strlen(rest);
  while (kept > 0 && rest[kept - 1] == ' ') rest[--kept] = 0;
  CopyText(arguments, rest, capacity);
  if (kept) AppendText(arguments, " ", capacity);
  AppendText(arguments, "\"", capacity);
  AppendText(arguments, path, capacity);
  return AppendText(arguments, "\"", capacity);
}

bool OpenDocument(const char* path, const char* extension) {
  // An address without a scheme that starts like a web host gets one, so that the
  // shell never takes it for a file name in the current folder.
  char address[MAX_PATH + 16];
  if (StartsWithNoCase(path, "www.")) {
    CopyText(address, "http://", sizeof address);
    AppendText(address, path, sizeof address);
    path = address;
  }
  // Only full paths and addresses are opened: the shell looks for a bare or
  // relative name in the current folder and may start a program of that name
  // from the setup program's folder.
  const bool web = StartsWithNoCase(path, "http://") || StartsWithNoCase(path, "https://");
  if (!IsFullPath(path) && !IsAddress(path)) return false;
  char folder[MAX_PATH] = "";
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
  char program[MAX_PATH + 32], arguments[kOpenArgumentsSize];
  return PrepareOpenCommand(command, path, program, arguments, sizeof arguments) &&
         RunProgram(program, arguments, false);
}
