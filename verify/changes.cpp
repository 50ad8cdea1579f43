/*
 * Compares two snapshots of files and registry keys and lists what was added, changed or removed.
 * Compare walks the after entries against the before ones, then the before entries alone, so each
 * change is found once. INI files also get a section-by-key comparison of their text, and
 * shortcuts get their targets read. ApplyAllowPatterns then sets allowed on every listed change
 * and counts the ones left; AllowName gives the text a pattern is matched against.
 */
#include "verify/changes.h"

#include <fnmatch.h>

#include <map>
#include <sstream>

#include "verify/wine_runner.h"

namespace ferry::wine {

namespace {

bool EndsWithNoCase(const std::string& s, const std::string& end) {
  // Example: "A.INI" ends with ".ini".
  return s.size() >= end.size() && EqualsNoCase(s.substr(s.size() - end.size()), end);
}

std::string Trim(const std::string& s) {
  // Only spaces, tabs and carriage returns are trimmed, so CRLF files parse like LF ones; an
  // all-blank line gives "".
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// An INI file's entries: "section" -> "key" -> value, names in lower case (Windows
// compares them without regard to case), with the names as written kept beside.
struct IniEntries {
  // The mapped pair joins the section and key as written, separated by a newline, with the trimmed
  // value; a later duplicate of the same names overwrites the earlier one.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> byName;  // -> names, value
};

IniEntries ReadIni(const std::string& text) {
  IniEntries out;
  std::istringstream lines(text);
  std::string line, section;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header with no closing bracket takes the rest of the line: "[Main" gives "Main", and "[
      // Main ]x" also gives "Main".
      section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      continue;
    }
    const size_t eq = line.find('=');
    // Lines without '=' are ignored; entries before any header go under the empty section name.
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    // Example: "Path = C:\x" under [Main] is stored at {"main","path"} as {"Main\nPath","C:\x"}.
    out.byName[{Lower(section), Lower(key)}] = {section + "\n" + key, Trim(line.substr(eq + 1))};
  }
  return out;
}

void CompareIni(const std::string& file, const std::string& before, const std::string& after,
                std::vector<IniChange>* out) {
  const IniEntries a = ReadIni(before), b = ReadIni(after);
  auto split = [](const std::string& names, IniChange* c) {
    // The names are split at the first newline, and neither part can hold one, because getline
    // ends each line there.
    const size_t nl = names.find('\n');
    c->section = names.substr(0, nl);
    c->key = names.substr(nl + 1);
  };
  for (const auto& [name, entry] : b.byName) {
    auto old = a.byName.find(name);
    // Values compare as exact strings, so a value that changes only in case counts as Changed,
    // while names ignore case.
    if (old != a.byName.end() && old->second.second == entry.second) continue;
    IniChange c{old == a.byName.end() ? Change::Added : Change::Changed, file};
    split(entry.first, &c);
    c.value = entry.second;
    if (old != a.byName.end()) c.oldValue = old->second.second;
    out->push_back(c);
  }
  for (const auto& [name, entry] : a.byName) {
    if (b.byName.count(name)) continue;
    IniChange c{Change::Removed, file};
    split(entry.first, &c);
    c.oldValue = entry.second;
    out->push_back(c);
  }
}

bool Matches(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& p : patterns)
    if (fnmatch(p.c_str(), name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0) return true;
  return false;
}


}  // namespace

const char* ChangeWord(Change c) {
  switch (c) {
    case Change::Added: return "added";
    case Change::Changed: return "changed";
    case Change::Removed: return "removed";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

std::string WindowsName(const std::string& relative) {
  // Example: "windows/win.ini" becomes "C:\windows\win.ini".
  std::string out = "C:\\" + relative;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

Changes Compare(const Snapshot& before, const Snapshot& after, const std::filesystem::path& driveC) {
  Changes out;
  for (const auto& [rel, f] : after.files) {
    auto old = before.files.find(rel);
    const bool added = old == before.files.end();
    // A change between file and folder, a different size or a different SHA-256 each count as a
    // change.
    const bool changed = !added && (old->second.folder != f.folder || old->second.size != f.size ||
                                    old->second.sha256 != f.sha256);
    if (!added && !changed) continue;
    FileChange c{added ? Change::Added : Change::Changed, WindowsName(rel), f.folder, f.size};
    if (!added) c.oldSize = old->second.size;
    // This test comes after c is built, so a folder that stays a folder is never listed, even if
    // its recorded size differs.
    if (!added && old->second.folder && f.folder) continue;  // a folder is a folder
    out.files.push_back(c);
    if (!f.folder && EndsWithNoCase(rel, ".ini"))
      CompareIni(c.path, added ? "" : old->second.text, f.text, &out.ini);
    if (!f.folder && EndsWithNoCase(rel, ".lnk")) {
      ShortcutChange s{c.change, c.path};
      // driveC / rel is the shortcut file as it now lies on the drive.
      ReadShortcut(driveC / rel, &s.target);
      out.shortcuts.push_back(s);
    }
  }
  for (const auto& [rel, f] : before.files) {
    if (after.files.count(rel)) continue;
    // A removed entry carries a new size of 0 and its old size.
    out.files.push_back({Change::Removed, WindowsName(rel), f.folder, 0, f.size});
    if (!f.folder && EndsWithNoCase(rel, ".ini")) CompareIni(WindowsName(rel), f.text, "", &out.ini);
    // No target is read for a removed shortcut, since its file is no longer on the drive.
    if (!f.folder && EndsWithNoCase(rel, ".lnk")) out.shortcuts.push_back({Change::Removed, WindowsName(rel)});
  }

  // An empty map for keys that did not exist before, so every value of a new key comes out Added.
  static const std::map<std::string, RegistryValue> kNone;
  for (const auto& [key, values] : after.registry) {
    auto old = before.registry.find(key);
    if (old == before.registry.end()) out.keys.push_back({Change::Added, key});
    const auto& was = old == before.registry.end() ? kNone : old->second;
    for (const auto& [name, v] : values) {
      auto o = was.find(name);
      if (o != was.end() && o->second == v) continue;
      ValueChange c{o == was.end() ? Change::Added : Change::Changed, key, name, v};
      if (o != was.end()) c.oldValue = o->second;
      out.values.push_back(c);
    }
    for (const auto& [name, v] : was)
      if (!values.count(name)) out.values.push_back({Change::Removed, key, name, {}, v});
  }
  for (const auto& [key, values] : before.registry) {
    if (after.registry.count(key)) continue;
    out.keys.push_back({Change::Removed, key});
    for (const auto& [name, v] : values) out.values.push_back({Change::Removed, key, name, {}, v});
  }
  return out;
}

std::string AllowName(const FileChange& c) { return c.path; }
std::string AllowName(const KeyChange& c) { return c.key; }
// The unnamed default value is matched as "@", as reg.exe writes it.
std::string AllowName(const ValueChange& c) { return c.key + "\\" + (c.name.empty() ? "@" : c.name); }
// Example: "C:\windows\win.ini [Main] Path".
std::string AllowName(const IniChange& c) { return c.file + " [" + c.section + "] " + c.key; }

size_t ApplyAllowPatterns(Changes* changes, const std::vector<std::string>& given) {
  // Registry roots may be written short, as reg.exe takes them.
  std::vector<std::string> patterns = given;
  for (const std::string& p : given) {
    for (const auto& [shortName, longName] : {std::pair<const char*, const char*>{"HKCU\\", "HKEY_CURRENT_USER\\"},
                                              {"HKLM\\", "HKEY_LOCAL_MACHINE\\"},
                                              {"HKCR\\", "HKEY_CLASSES_ROOT\\"},
                                              {"HKU\\", "HKEY_USERS\\"}}) {
      const std::string s = shortName;
      // Example: "HKCU\Software\*" also adds "HKEY_CURRENT_USER\Software\*"; the size test
      // requires text after the short root.
      if (p.size() > s.size() && EqualsNoCase(p.substr(0, s.size()), s)) patterns.push_back(longName + p.substr(s.size()));
    }
  }
  size_t left = 0;
  auto mark = [&](auto& list) {
    for (auto& c : list) {
      c.allowed = Matches(patterns, AllowName(c));
      if (!c.allowed) ++left;
    }
  };
  mark(changes->files);
  mark(changes->keys);
  for (ValueChange& v : changes->values) {
    // Pending renames that touch only temp paths are allowed even without a matching pattern.
    v.allowed = Matches(patterns, AllowName(v)) || OnlyTemporaryRenames(v);
    if (!v.allowed) ++left;
  }
  mark(changes->ini);
  // A shortcut is a file too: allowed with its file, counted once.
  for (ShortcutChange& s : changes->shortcuts) s.allowed = Matches(patterns, s.path);
  return left;
}

bool OnlyTemporaryRenames(const ValueChange& v) {
  // Only added or changed values whose name begins with PendingFileRenameOperations can qualify.
  if (v.change == Change::Removed || v.name.rfind("PendingFileRenameOperations", 0) != 0) return false;
  const std::string data = Lower(v.value.data);
  size_t start = 0;
  bool any = false;
  // Entries are split at " | ". Example: "c:\temp\a | c:\app\b" fails at its second entry, while
  // "c:\windows\temp\x | " passes, because its trailing empty entry is skipped.
  while (start <= data.size()) {
    size_t end = data.find(" | ", start);
    if (end == std::string::npos) end = data.size();
    const std::string entry = data.substr(start, end - start);
    if (!entry.empty()) {
      if (entry.find("\\temp\\") == std::string::npos && !EndsWithNoCase(entry, "\\temp")) return false;
      any = true;
    }
    start = end + 3;
  }
  // False when every entry was empty, so an empty value is not allowed this way.
  return any;
}

bool IsRestartRequest(const ValueChange& c) {
  // Pending renames and RunOnce or RunOnceEx keys are what cause work at the next start.
  return c.name.rfind("PendingFileRenameOperations", 0) == 0 || EndsWithNoCase(c.key, "\\RunOnce") ||
         EndsWithNoCase(c.key, "\\RunOnceEx");
}

}  // namespace ferry::wine
