// What a Wine prefix holds at one moment, as far as an installer can change it: the
// files of drive C with their sizes and SHA-256 hashes (and the text of INI files),
// and the registry values under the keys installers write. Two snapshots compared
// (changes.h) say what a run added, changed and removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ferry::wine {

// Calls visit for every file and folder below root (drive C), with its path relative
// to root ("windows/win.ini"). The temporary folders, Wine's caches and the Windows
// Installer's cache are passed over: they change with every run of anything.
void WalkDriveC(const std::filesystem::path& root,
                const std::function<void(const std::string& relative, const std::filesystem::directory_entry&)>& visit);

// One file or folder of drive C.
struct FileState {
  bool folder = false;
  uint64_t size = 0;
  // To reuse a hash when nothing of these changed: the time of the contents (which a
  // program may set back), and the time of the last change of the file itself and its
  // inode, which no program can set (0 when not known, as in the template's saved hashes).
  int64_t modified = 0;
  int64_t changed = 0;
  uint64_t inode = 0;
  std::string sha256;    // hex; empty for folders and files that could not be read
  std::string text;      // the contents of an INI file (up to 1 MiB), else empty
};

// One registry value: its type as Windows names it (REG_SZ, REG_DWORD ...) and its
// data as a person reads it (strings as they are, numbers in decimal and hex, lists
// joined with " | ", other data as hex bytes).
struct RegistryValue {
  std::string type;
  std::string data;
  bool operator==(const RegistryValue&) const = default;
};

// Keys (as the registry export names them, "HKEY_CURRENT_USER\Software\...") to their
// values by name ("" is the key's default value). A key without values is present
// with an empty map.
using RegistryState = std::map<std::string, std::map<std::string, RegistryValue>>;

struct Snapshot {
  std::map<std::string, FileState> files;  // by path relative to drive C, '/'-separated
  RegistryState registry;
};

// The registry keys a snapshot holds: both software branches (with the uninstall
// registrations, shared-DLL counts, fonts and run-once commands below them) and the
// pending renames of the session manager (only that value is kept from its key).
extern const char* const kSnapshotKeys[3];

// Wine's own settings (HKCU\Software\Wine, HKLM\Software\Wine), which Wine itself
// changes as it runs; snapshots leave them out.
bool IsWineOwnKey(const std::string& key);

// Reads a registry export (the UTF-16 text "reg export" writes, or UTF-8) into state;
// false with *error when it is not one. Untrusted text: any line it cannot read is
// skipped.
bool ParseRegistryExport(const std::string& bytes, RegistryState* state, std::string* error);

// The files part of a snapshot of root (drive C), reusing previous's hashes as
// TakeSnapshot does.
void SnapshotFiles(const std::filesystem::path& root, const Snapshot* previous,
                   std::map<std::string, FileState>* files);

// Takes a snapshot of the prefix the runner uses now. Hashes of files whose size and
// time are those of previous (when given) are taken from it, not read again. false
// with *error when the registry could not be exported.
bool TakeSnapshot(const Snapshot* previous, Snapshot* out, std::string* error);

// The files of a snapshot saved to and read from a JSON file (the clean template's
// hashes, so a run does not read its 1 GB again); Load returns false when the file is
// missing or not one of these.
void SaveFileStates(const std::map<std::string, FileState>& files, const std::filesystem::path& file);
bool LoadFileStates(const std::filesystem::path& file, Snapshot* out);

// The target, arguments and working folder a shortcut file (.lnk) names; false when
// the file is not a shortcut that can be read.
struct ShortcutTarget {
  std::string target, arguments, folder;
};
bool ReadShortcut(const std::filesystem::path& file, ShortcutTarget* out);

}  // namespace ferry::wine
