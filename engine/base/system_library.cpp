#include "base/system_library.h"

#include <cstring>

#include "base/memory.h"

namespace {

// The loader flag of the systems that have SetDefaultDllDirectories; the MinGW
// headers name it only for newer target versions.
constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

FARPROC KernelEntry(const char* name) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? GetProcAddress(kernel, name) : nullptr;
}

// True when the active activation context redirects name (a library named in the
// manifest's dependencies, such as common controls 6). FindActCtxSectionStringA
// exists from Windows XP on; before it there is no redirection.
bool ActivationContextRedirects(const char* name) {
  typedef BOOL(WINAPI * FindSection)(DWORD, const GUID*, ULONG, LPCSTR, PACTCTX_SECTION_KEYED_DATA);
  FindSection find = reinterpret_cast<FindSection>(reinterpret_cast<void*>(KernelEntry("FindActCtxSectionStringA")));
  if (!find) return false;
  ACTCTX_SECTION_KEYED_DATA data;
  ZeroMemory(&data, sizeof data);
  data.cbSize = sizeof data;
  return find(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, name, &data) != FALSE;
}

// out holds a folder of n characters; a backslash and name are added, within
// MAX_PATH + 32 bytes. False when the folder is missing or the whole does not fit.
bool JoinFolder(char* out, UINT n, const char* name) {
  if (n == 0 || n >= MAX_PATH) return false;
  out[n] = 0;
  AppendBackslash(out);
  if (std::strlen(out) + std::strlen(name) >= MAX_PATH + 32) return false;
  std::strcat(out, name);
  return true;
}

}  // namespace

bool RestrictLibrarySearch() {
  typedef BOOL(WINAPI * SetDirectories)(DWORD);
  SetDirectories set =
      reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(KernelEntry("SetDefaultDllDirectories")));
  return set && set(kSearchSystem32);
}

void PreloadSystemLibraries() {
  static const char* const kLibraries[] = {
      "uxtheme.dll",  // themes: loaded by name by user32 and the common controls
      "msimg32.dll",  // alpha blending: delay-loaded by uxtheme when it draws
  };
  for (const char* name : kLibraries) LoadSystemLibrary(name);
}

bool LoaderKnowsSearchFlags() { return KernelEntry("SetDefaultDllDirectories") != nullptr; }

bool SystemFilePath(const char* name, char* out) { return JoinFolder(out, GetSystemDirectoryA(out, MAX_PATH), name); }

bool SystemProgramPath(const char* name, char* out) {
  if (SystemFilePath(name, out) && GetFileAttributesA(out) != INVALID_FILE_ATTRIBUTES) return true;
  return JoinFolder(out, GetWindowsDirectoryA(out, MAX_PATH), name) &&
         GetFileAttributesA(out) != INVALID_FILE_ATTRIBUTES;
}

HMODULE LoadSystemLibrary(const char* name) {
  char path[MAX_PATH + 32];
  if (!SystemFilePath(name, path)) return nullptr;
  if (LoaderKnowsSearchFlags()) return LoadLibraryExA(path, nullptr, kSearchSystem32);
  // The library's own imports are then looked up from its folder first, not from
  // the setup program's.
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadCommonControls() {
  if (LoaderKnowsSearchFlags()) return LoadLibraryExA("comctl32.dll", nullptr, kSearchSystem32);
  if (ActivationContextRedirects("comctl32.dll")) return LoadLibraryA("comctl32.dll");
  return LoadSystemLibrary("comctl32.dll");
}

bool IsFullPath(const char* path) {
  if (!path) return false;
  const char c = path[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (letter && path[1] == ':' && path[2] == '\\') return true;
  return path[0] == '\\' && path[1] == '\\' && path[2] && path[2] != '\\';
}
