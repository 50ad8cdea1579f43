// Reads a TOML project file into a Project: fills every default, turns the
// packager's words into package numbers, finds the source files. Every problem is a
// UserError naming the project file and line, what is wrong and what would be right.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "builder/project.h"

namespace ferry {

// `displayName` is how messages name the file (as the user typed it).
Project ReadProject(const std::filesystem::path& file, const std::string& displayName);

// The same from text already in memory; sources are found relative to baseDir.
Project ReadProjectText(std::string_view text, const std::string& displayName,
                        const std::filesystem::path& baseDir);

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
