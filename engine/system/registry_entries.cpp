/*
 * Applies the current install group's registry records. Each record's key and name are expanded
 * first. The record then either writes a value (number, binary or string, optionally only when the
 * value is absent) or deletes a value or a whole key tree, and each result goes to the run log.
 * ApplyRegistryEntries takes the group's entry set, reads its count and records in order, and
 * passes each record to ApplyRecord, which chooses between delete and write. Key trees are removed
 * bottom-up by the recursive DeleteTree, with RegDeleteKeyExA looked up at run time for the 64-bit
 * view.
 */
#include "system/registry_entries.h"

#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "base/root_keys.h"
#include "base/run_log.h"
#include "base/system_library.h"
#include "format/system_entries.h"
#include "system/entry_rules.h"
#include "system/entry_sets.h"
#include "text/folder_variables.h"
#include "text/path_text.h"

namespace {

namespace S = fmt::entries;

// Signature of RegDeleteKeyExA, which is only reached through a pointer found with GetProcAddress.
typedef LONG(WINAPI* RegDeleteKeyExFunction)(HKEY, LPCSTR, REGSAM, DWORD);

constexpr DWORD kSubkeyNameSize = 1024;

// The 64-bit view needs RegDeleteKeyExA; without it, or outside that view, RegDeleteKeyA deletes
// the key.
LONG DeleteKey(HKEY parent, const char* path, bool view64, RegDeleteKeyExFunction deleteEx) {
  if (view64 && deleteEx) return deleteEx(parent, path, KEY_WOW64_64KEY, 0);
  return RegDeleteKeyA(parent, path);
}

// Always enumerates index 0, because each deleted subkey shifts the others down. The loop empties
// the key from the front until ERROR_NO_MORE_ITEMS, then deletes the key itself through parent. It
// stops at the first error, and whatever is left stays.
LONG DeleteTree(HKEY parent, const char* path, bool view64, RegDeleteKeyExFunction deleteEx) {
  if (!*path) return ERROR_BADKEY;
  HKEY key;
  REGSAM access = DELETE | KEY_ENUMERATE_SUB_KEYS | (view64 ? KEY_WOW64_64KEY : 0);
  LONG result = RegOpenKeyExA(parent, path, 0, access, &key);
  if (result != ERROR_SUCCESS) return result;
  char name[kSubkeyNameSize];
  for (;;) {
    DWORD size = kSubkeyNameSize;
    result = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) {
      result = DeleteKey(parent, path, view64, deleteEx);
      break;
    }
    if (result != ERROR_SUCCESS) break;
    result = DeleteTree(key, name, view64, deleteEx);
    if (result != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return result;
}

// Any root other than the four named ones falls through to HKCC; the name is only used in log
// text.
const char* RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKLM";
  if (root == HKEY_CURRENT_USER) return "HKCU";
  if (root == HKEY_CLASSES_ROOT) return "HKCR";
  if (root == HKEY_USERS) return "HKU";
  return "HKCC";
}

// The run log's line about one registry entry; error 0 = done.
void LogRegistry(const char* what, HKEY root, const char* path, const char* name, LONG error) {
  // Returns before anything is formatted, so no error text is built while the run log is off.
  if (!RunLogOn()) return;
  char text[256];
  LogLine("Registry %s %s\\%s value \"%s\": %s", what, RootName(root), path, name,
          error == ERROR_SUCCESS ? "done" : SystemErrorText(uint32_t(error), text, sizeof text));
}

// A text of the record with its folder variables expanded, in its own block.
struct Expanded {
  char* text = nullptr;
  ~Expanded() { Release(text); }
};

// A non-empty name deletes only that value; an empty name deletes the key at path together with
// its subkeys.
void DeleteEntry(HKEY root, const char* path, const char* name, REGSAM view) {
  if (*name) {
    HKEY key;
    LONG result = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS | view, &key);
    if (result == ERROR_SUCCESS) {
      result = RegDeleteValueA(key, name);
      RegCloseKey(key);
    }
    LogRegistry("delete", root, path, name, result);
    return;
  }
  // An empty path would name the root itself: it is never deleted.
  if (!*path) return;
  LONG result;
  if (gEngine.run.isNT)
    result = DeleteKeyTree(root, path, view != 0);
  else
    result = RegDeleteKeyA(root, path);  // removes the subkeys too on Windows 95/98/Me
  LogRegistry("delete key", root, path, "", result);
}

bool ValueExists(HKEY root, const char* path, const char* name, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExA(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  // Queried with no buffer and a size of 0, so success only shows that the value exists; its data
  // is never read.
  bool exists = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return exists;
}

void WriteEntry(HKEY root, const char* path, const char* name, uint8_t flags, const char* dataText, REGSAM view) {
  if ((flags & S::kWriteIfAbsent) && ValueExists(root, path, name, view)) {
    LogLine("Registry keep %s\\%s value \"%s\": it exists and is written only when absent", RootName(root), path, name);
    return;
  }
  Expanded data;
  if (!ExpandIntoNewBlock(dataText, &data.text)) return;
  size_t length = std::strlen(data.text);

  DWORD type;
  const BYTE* bytes;
  DWORD size;
  uint8_t number[4];
  uint8_t* binary = nullptr;
  if (flags & S::kDecimalNumber) {
    uint32_t v = DecimalToDword(data.text);
    std::memcpy(number, &v, 4);  // REG_DWORD is little-endian, as is the machine
    type = REG_DWORD;
    bytes = number;
    size = 4;
  } else if (EqualsIgnoringCase(data.text, S::kBinaryPrefixLength, S::kBinaryPrefix)) {
    // At most one byte per character of the text.
    if (!Allocate(length - S::kBinaryPrefixLength + 1, &binary)) return;
    size = DWORD(ParseBinaryText(data.text + S::kBinaryPrefixLength, binary));
    type = REG_BINARY;
    bytes = binary;
  } else {
    type = REG_SZ;
    bytes = reinterpret_cast<const BYTE*>(data.text);
    // The terminating zero is stored too, so "abc" is written as 4 bytes.
    size = DWORD(length + 1);
  }
  HKEY key;
  // Creates any missing keys along path before the value is set.
  LONG result = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | view, nullptr, &key,
                                nullptr);
  if (result == ERROR_SUCCESS) {
    result = RegSetValueExA(key, name, 0, type, bytes, size);
    RegCloseKey(key);
  }
  LogRegistry("write", root, path, name, result);
  // binary stays null outside the binary branch, so this one release covers every path that
  // reaches here.
  Release(binary);
}

void ApplyRecord(const S::RegistryRecord& r) {
  // An index that names no root key gives null, and the record is skipped.
  HKEY root = RootKeyFromIndex(r.root);
  if (!root) return;
  Expanded path, name;
  if (!ExpandIntoNewBlock(r.key, &path.text) || !ExpandIntoNewBlock(r.name, &name.text)) return;
  REGSAM view = 0;
  // TakeView64Prefix is evaluated before the NT test, so it runs on every HKLM path; the 64-bit
  // view itself is used only on NT.
  if (root == HKEY_LOCAL_MACHINE && TakeView64Prefix(path.text) && gEngine.run.isNT) view = KEY_WOW64_64KEY;
  // The write data is passed unexpanded; WriteEntry expands it only after its write-if-absent
  // check.
  if (r.flags & S::kDelete)
    DeleteEntry(root, path.text, name.text, view);
  else
    WriteEntry(root, path.text, name.text, r.flags, r.data, view);
}

}  // namespace

LONG DeleteKeyTree(HKEY root, const char* path, bool view64) {
  if (!*path) return ERROR_BADKEY;
  // advapi32 is loaded only for the 64-bit view, the one case that needs RegDeleteKeyExA, and it
  // is freed once the deletion is done.
  HMODULE advapi = view64 ? LoadSystemLibrary("advapi32.dll") : nullptr;
  RegDeleteKeyExFunction deleteEx = nullptr;
  if (advapi)
    deleteEx = reinterpret_cast<RegDeleteKeyExFunction>(reinterpret_cast<void*>(GetProcAddress(advapi, "RegDeleteKeyExA")));
  LONG result = DeleteTree(root, path, view64, deleteEx);
  if (advapi) FreeLibrary(advapi);
  return result;
}

void ApplyRegistryEntries() {
  GroupSlot* slot = gEngine.current.slot;
  if (!slot) return;
  fmt::Block set;
  // Takes the group's set using its scramble key and check function; when this fails, no record is
  // applied.
  if (TakeEntrySet(&slot->registryEntries, &slot->registryEntriesLength, S::kRegistryScrambleKey,
                   fmt::entries::CheckRegistryEntries, &set)) {
    uint16_t count = 0;
    fmt::entries::ReadCount(set, &count);
    // Records start right after the count; each successful read moves at past the record.
    size_t at = S::kCountSize;
    for (uint32_t i = 0; i < count; ++i) {
      S::RegistryRecord r;
      // The first unreadable record ends the loop, so no later record is applied.
      if (!S::ReadRegistryRecord(set, &at, &r)) break;
      ApplyRecord(r);
    }
  }
  // Runs whether or not the set could be taken.
  FinishEntrySet(&slot->registryEntries, &slot->registryEntriesLength);
}
