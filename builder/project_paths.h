// Rules for the project texts that become places on the target machine: folders
// below the install folder, names of installed files and links, whole folders with
// folder variables, shortcut folders. The installer writes wherever such a text
// leads, so a name that climbs out with "..", names a drive, or holds a folder
// variable the installer does not know would put files where the packager never
// meant them to go.
//
// Each check takes a text with backslashes as separators and returns "" when it is
// sound, else the reason it is not, as a clause that follows "must be ..., not
// "TEXT": " in the project reader's messages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ferry::paths {

// A path below some folder ("docs\manual"): no drive, no root, no network path, no
// ".." component, no name Windows refuses or changes ("." and empty components are
// harmless; Tidy drops them). Empty is sound.
std::string BelowFolderProblem(std::string_view path);

// One file or folder name, without separators.
std::string NameProblem(std::string_view name);

// The installer does not expand variables in texts such as "into": a known #Name#
// there is a mistake.
std::string LiteralVariableProblem(std::string_view text);

// Every '#' pairs with the next into a #Name# that the installer knows.
std::string VariablesProblem(std::string_view text);

// A whole folder or file of the target machine: a folder variable ("#AppData#\Acme"),
// a drive root ("C:\Acme") or a network path ("\\server\share\Acme") first, then
// components as BelowFolderProblem allows them (with * and ? when wildcards is set).
std::string WholePathProblem(std::string_view path, bool wildcards = false);

// A path whose folder variables are sound and which does not climb with "..".
// For texts that are either a path or the name of an installed file.
std::string TargetFileProblem(std::string_view path);

// A start-menu folder of a shortcut: a folder below Programs, "#Start Menu#" or
// "#Desktop#" with an optional folder below it, or "#Startup#" or "#QuickLaunch#".
std::string ShortcutFolderProblem(std::string_view folder);

// The path without "." and empty components ("./docs\\x\\" -> "docs\x").
std::string Tidy(std::string_view path);

}  // namespace ferry::paths

namespace ferry {

// Source patterns: a file, a folder (everything below it) or a glob with *, ? and **.
// Returns files with their names relative to the pattern's fixed part, sorted.
// Links are followed, and what lies behind a link is named by the link's own path
// inside the folder, never by where it points. A folder that cannot be read, a link
// that leads back into a folder it lies in, a link to nothing and anything that is
// neither a file nor a folder (where the pattern would take it) leave *problem set
// and the matches incomplete.
struct SourceMatch {
  std::filesystem::path path;
  std::string relative;  // '/'-separated
};
std::vector<SourceMatch> ExpandSource(const std::filesystem::path& baseDir, const std::string& pattern,
                                      std::string* problem);

// Glob match of a '/'-separated relative path: * and ? stay within one component,
// ** matches any number of whole components.
bool GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace ferry
