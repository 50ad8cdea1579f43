/*
 * Refuses a per-user project that would write to a machine-wide place, throwing a UserError for
 * the first such place found. CheckUserScope hands each group to one ScopeCheck, which holds only
 * the project for its file name and scope line. Group checks the group's own settings (default
 * folder, all-users, folder registry, folder INI, uninstall keys), then each file through File,
 * then the registry and INI entries. The first failing check throws, so later mistakes of the same
 * project are not reported in that run.
 */
#include "builder/project_scope.h"

#include <string>
#include <string_view>

#include "builder/errors.h"
#include "builder/text_encoding.h"

namespace ferry {

namespace {

// Folder variables that stand for machine-wide folders.
constexpr std::string_view kMachineFolders[] = {
    "#Program Files#", "#Program Files (x64)#", "#CommonFiles#", "#Windows#", "#System#",
    "#AllUsersAppData#", "#AllUsersDocuments#", "#AllUsersDesktop#", "#AllUsersDir#",
};

// A path is machine-wide when it starts with one of the variables above, compared through
// StartsWithNoCase, or names a drive. An empty path returns false, so a group with no default
// folder passes.
bool MachineWideFolder(const std::string& path) {
  for (std::string_view v : kMachineFolders)
    if (StartsWithNoCase(path, v)) return true;
  // A drive's own path ("C:\Tools") is outside every user's profile.
  return path.size() >= 2 && path[1] == ':';
}

// The compare is exact: only the text "HKCU" passes, and every other root counts as machine-wide.
bool MachineWideRoot(const std::string& root) { return root != "HKCU"; }

class ScopeCheck {
 public:
  explicit ScopeCheck(const model::Project& p) : p_(p) {}

  // A line of 0 stands for a setting without a known line, and the message then points at the
  // project's scope setting instead.
  [[noreturn]] void Fail(int line, const std::string& what, const std::string& remedy) const {
    throw UserError(p_.file, line ? line : p_.scopeLine,
                    what + ", a machine-wide place that a per-user installation (scope = \"user\") cannot write; " +
                        remedy);
  }

  void Group(const model::Group& g) const {
    const int line = g.origin.line;
    // The line of the default-folder key is used when it is known, else the group's line.
    if (MachineWideFolder(g.defaultFolder))
      Fail(g.defaultFolderLine ? g.defaultFolderLine : line, "default-folder is \"" + g.defaultFolder + "\"",
           "leave it out for #LocalAppData#\\Programs\\<product>, or give a folder below #LocalAppData#, #AppData# "
           "or #UserDir#");
    if (g.flags.IsOn("all-users"))
      Fail(line, "all-users registers the product for every user under HKLM", "leave all-users out");
    // An empty root means the group has no [folder-registry] table.
    if (!g.folderRoot.empty() && g.folderRoot != "HKCU")
      Fail(line, "[folder-registry] stores the folder under " + g.folderRoot, "use root = \"HKCU\"");
    if (!g.iniFile.empty() && IniMachineWide(g, g.iniFile))
      Fail(line, "[folder-ini] writes \"" + g.iniFile + "\"", "name an INI file below the install folder or #AppData#");
    for (const model::KeyPath& k : g.uninstallKeys)
      if (MachineWideRoot(k.root))
        Fail(line, "uninstall-registry-keys names " + k.root + "\\" + k.path, "name keys under HKCU only");
    // Files are checked before registry and INI entries, which decides which mistake is reported
    // when a group has several.
    for (const model::File& f : g.files) File(f);
    for (const model::RegistryEntry& r : g.registryEntries)
      if (MachineWideRoot(r.root))
        Fail(r.origin.line, "the registry entry writes " + r.root + "\\" + r.key,
             "write under HKCU (HKCU\\Software\\Classes for file types)");
    for (const model::IniEntry& i : g.iniEntries)
      if (IniMachineWide(g, i.file))
        Fail(i.origin.line, "the INI entry writes \"" + i.file + "\"",
             "name an installed file or an INI file below #InstallDir# or #AppData#");
  }

 private:
  void File(const model::File& f) const {
    const int line = f.origin.line;
    const std::string& d = f.destination;
    // These destinations are refused outright; "custom" is refused only when its folder is
    // machine-wide.
    if (d == "windows" || d == "system" || d == "fonts" || d == "common-desktop")
      Fail(line, "destination = \"" + d + "\"", "install it below the install folder, or to desktop, documents or app-data");
    if (d == "custom" && MachineWideFolder(f.customFolder))
      Fail(line, "the custom folder \"" + f.customFolder + "\"", "give a folder below #LocalAppData#, #AppData# or #UserDir#");
    if (f.flags.IsOn("shared"))
      Fail(line, "shared = true counts the file in HKLM's SharedDLLs", "leave shared out");
    // Any non-empty registration is refused, whatever its value, as is the self-register flag.
    if (!f.registration.empty() || f.flags.IsOn("self-register"))
      Fail(line, "registering a component writes HKEY_CLASSES_ROOT", "leave registration out");
    if (f.flags.IsOn("start-menu-all-users") || (f.shortcut && f.shortcut->allUsers))
      Fail(line, "the start-menu shortcut is for all users", "leave all-users out of the shortcut");
    if (f.flags.IsOn("desktop-all-users") || (f.shortcut && f.shortcut->desktopAllUsers))
      Fail(line, "the desktop shortcut is for all users", "leave desktop-all-users out of the shortcut");
  }

  // An INI file of the Windows folder (a bare name that is no installed file) or of
  // another machine-wide folder.
  bool IniMachineWide(const model::Group& g, const std::string& file) const {
    if (MachineWideFolder(file)) return true;
    // A path with a backslash or a folder variable that is not machine-wide is taken as the user's
    // own. For example, "#AppData#\app.ini" returns false here.
    if (file.find('\\') != std::string::npos || file.find('#') != std::string::npos) return false;
    // A bare name is the user's own only when a file of the same name goes to the install folder.
    // For example, "app.ini" passes when the group installs "App.ini" there. Any other bare name
    // is taken as a file of the Windows folder.
    for (const model::File& f : g.files)
      if (f.destination == "install-folder" && EqualsNoCase(f.name, file)) return false;
    return true;
  }

  // Equal lengths plus a matching prefix make the whole texts match, so "a.ini" and "A.INI" are
  // equal, but "a.ini" and "a.ini.bak" are not.
  static bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
  }

  const model::Project& p_;
};

}  // namespace

// The scope setting itself is not checked here, and the caller decides when the project is
// per-user. Groups are checked in the project's order.
void CheckUserScope(const model::Project& p) {
  ScopeCheck check(p);
  for (const model::Group& g : p.groups) check.Group(g);
}

}  // namespace ferry
