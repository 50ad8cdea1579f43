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
struct SourceMatch {
  std::filesystem::path path;
  std::string relative;  // '/'-separated
};
std::vector<SourceMatch> ExpandSource(const std::filesystem::path& baseDir, const std::string& pattern);

// Glob match of a '/'-separated relative path: * and ? stay within one component,
// ** matches any number of whole components.
bool GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace ferry
