// What changed between two snapshots of a prefix, in the words of a packager: files
// and folders, registry keys and values, INI entries, shortcuts with their targets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/snapshot.h"

namespace ferry::wine {

enum class Change { Added, Changed, Removed };
const char* ChangeWord(Change c);  // "added", "changed", "removed"

struct FileChange {
  Change change;
  std::string path;  // as Windows names it: "C:\Program Files\Acme\a.txt"
  bool folder = false;
  uint64_t size = 0, oldSize = 0;
  bool allowed = false;  // left behind, but named by an --allow pattern
};

struct KeyChange {
  Change change;  // Added or Removed
  std::string key;
  bool allowed = false;
};

struct ValueChange {
  Change change;
  std::string key, name;  // name "" is the key's default value
  RegistryValue value, oldValue;
  bool allowed = false;
};

struct IniChange {
  Change change;
  std::string file;  // Windows path
  std::string section, key, value, oldValue;
  bool allowed = false;
};

struct ShortcutChange {
  Change change;
  std::string path;  // Windows path of the .lnk file
  ShortcutTarget target;
  bool allowed = false;
};

struct Changes {
  std::vector<FileChange> files;
  std::vector<KeyChange> keys;
  std::vector<ValueChange> values;
  std::vector<IniChange> ini;
  std::vector<ShortcutChange> shortcuts;
  bool Empty() const { return files.empty() && keys.empty() && values.empty() && ini.empty() && shortcuts.empty(); }
};

// The changes from before to after. driveC is where after's files are, to read the
// targets of added shortcuts.
Changes Compare(const Snapshot& before, const Snapshot& after, const std::filesystem::path& driveC);

// "C:\windows\win.ini" for "windows/win.ini".
std::string WindowsName(const std::string& relative);

// The name an --allow pattern is matched against: the path of a file, shortcut or INI
// file, "KEY" for a key, "KEY\NAME" for a value ("KEY\@" for a default value) and
// "FILE [SECTION] KEY" for an INI entry.
std::string AllowName(const FileChange& c);
std::string AllowName(const KeyChange& c);
std::string AllowName(const ValueChange& c);
std::string AllowName(const IniChange& c);

// Marks each change that one of patterns (shell wildcards, * and ?, without regard to
// case; a registry root may be written HKCU, HKLM ...) names as allowed; returns how
// many changes are not.
size_t ApplyAllowPatterns(Changes* changes, const std::vector<std::string>& patterns);

// Whether v is a list of pending renames that only removes files of temporary folders
// at the next restart (as an uninstaller's helper copy removes itself): never counted
// as left behind, since the temporary folders are not compared either.
bool OnlyTemporaryRenames(const ValueChange& v);

// Whether a registry value is one of those that ask for work at the next restart.
bool IsRestartRequest(const ValueChange& c);

}  // namespace ferry::wine
