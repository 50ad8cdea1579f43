// Default folder discovery on Windows: the folder of an earlier installation from the
// registry or an INI file, checked on disk.
#include <windows.h>

#include <cstring>

#include "base/memory.h"
#include "base/root_keys.h"
#include "format/bytes.h"
#include "format/install_group.h"
#include "package/install_group.h"
#include "text/folder_variables.h"
#include "text/path_text.h"

namespace {

constexpr REGSAM kView64 = 0x100;  // KEY_WOW64_64KEY

// Reads a value as text into out (kPathSize + 1 bytes): at most kPathSize bytes of
// data, always terminated. True when the value could be read, even when it is empty.
bool ReadRegistryText(HKEY root, const char* subkey, const char* name, REGSAM access, char* out) {
  out[0] = 0;
  HKEY key = nullptr;
  if (!root || RegOpenKeyExA(root, subkey, 0, access, &key) != ERROR_SUCCESS) return false;
  DWORD size = kPathSize;
  LONG status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    out[0] = 0;
    return false;
  }
  out[size < DWORD(kPathSize) ? size : kPathSize] = 0;
  return true;
}

// The registry location of the header. With root index 4 the value name may hold two
// names, "machine\user": the first is read under the local machine, and when that
// fails the second (or the whole name) under the current user.
void ReadFolderFromRegistry(const GroupSlot& slot, char* found) {
  const char* subkey = slot.strings[kGroupRegistrySubkey];
  if (!subkey) return;
  uint16_t flags = fmt::LoadU16(slot.header + fmt::group::kGroupFlags);
  uint32_t index = fmt::LoadU32(slot.header + fmt::group::kRootIndex);
  REGSAM access = KEY_READ;
  if (gEngine.run.isNT && (flags & fmt::group::kRegistry64)) access |= kView64;

  const char* valueName = slot.strings[kGroupRegistryValue];
  if (index != fmt::group::kRootMachineThenUser) {
    ReadRegistryText(RootKeyFromIndex(index), subkey, valueName, access, found);
    return;
  }
  // Root index 4: split the value name in a copy; the header stays as it is.
  const char* whole = valueName ? valueName : "";
  char* machineName = nullptr;
  if (!Allocate(std::strlen(whole) + 1, &machineName)) return;
  std::strcpy(machineName, whole);
  const char* userName = whole;
  if (char* slash = std::strchr(machineName, '\\')) {
    *slash = 0;
    userName = whole + (slash - machineName) + 1;
  }
  if (!ReadRegistryText(RootKeyFromIndex(index), subkey, valueName ? machineName : nullptr, access, found))
    ReadRegistryText(HKEY_CURRENT_USER, subkey, valueName ? userName : nullptr, KEY_READ, found);
  Release(machineName);
}

void ReadFolderFromIni(const GroupSlot& slot, char* found) {
  const char* file = slot.strings[kGroupIniFile];
  const char* section = slot.strings[kGroupIniSection];
  const char* key = slot.strings[kGroupIniKey];
  if (!file || !section || !key) return;
  char* path = nullptr;
  if (!ExpandIntoNewBlock(file, &path)) return;
  GetPrivateProfileStringA(section, key, "", found, kPathSize, path);
  Release(path);
}

bool IsFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Keeps text when it names an existing folder; a path whose last component has a '.'
// is taken as a file and its folder is tried instead. False when neither exists.
bool KeepExistingFolder(char* text) {
  if (!text[0]) return false;
  if (IsFolder(text)) return true;
  const char* name = FileNamePart(text);
  if (name == text || !std::strchr(name, '.')) return false;
  CutAtLastBackslash(text, true);
  return IsFolder(text);
}

bool FindOnDisk(const char* soFar, char* name, void*) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(soFar, &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  data.cFileName[MAX_PATH - 1] = 0;
  std::strcpy(name, data.cFileName);
  return true;
}

}  // namespace

void CanonicaliseFolderPath(char* path) { CanonicalisePathWith(path, FindOnDisk, nullptr); }

void DiscoverDefaultFolder(GroupSlot& slot) {
  char* installDir = gEngine.run.currentInstallDir;
  if (!installDir || !slot.header) return;

  // The default folder is expanded as it is taken, so "#InstallDir#" in it means the
  // folder of the group before. A folder found on disk is taken as it is: a name with
  // two '#' characters must not be read as a folder variable.
  bool takeParent = false;
  if (const char* folder = slot.strings[kGroupDefaultFolder]) {
    if (IsParentToken(folder))
      takeParent = true;
    else
      ExpandVariables(installDir, folder, kPathSize);
  }

  // Cleared: a group with neither a registry nor an INI rule reads nothing into it,
  // and its bytes must not be taken for a folder.
  char found[kPathSize + 1] = {};
  ReadFolderFromRegistry(slot, found);
  uint8_t source = kFolderFromRegistry;
  if (!found[0]) {
    ReadFolderFromIni(slot, found);
    source = kFolderFromIni;
  }
  slot.folderSource = kFolderFromPackage;
  if (found[0]) {
    TakeQuotedText(found);
    if (KeepExistingFolder(found)) {
      slot.folderSource = source;
      if (takeParent) CutAtLastBackslash(found, true);
      CopyText(installDir, found, kPathSize);
      if (installDir[0]) CanonicaliseFolderPath(installDir);
    }
  }
}
