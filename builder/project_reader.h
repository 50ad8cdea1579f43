// Reads a TOML project file into its model (project_model.h): checks every key and
// value, finds the source files, reads the pictures and the version resources the
// project needs, all in the packager's words. Every problem is a UserError naming the
// project file and line, what is wrong and what would be right.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "builder/project.h"
#include "builder/project_model.h"

namespace ferry {

// `displayName` is how messages name the file (as the user typed it).
model::Project ReadProjectModel(const std::filesystem::path& file, const std::string& displayName);

// The same from text already in memory; sources are found relative to baseDir.
model::Project ReadProjectModelText(std::string_view text, const std::string& displayName,
                                    const std::filesystem::path& baseDir);

// Read and lowered into the package's values (LowerProject), ready for the writer.
Project ReadProject(const std::filesystem::path& file, const std::string& displayName);
Project ReadProjectText(std::string_view text, const std::string& displayName,
                        const std::filesystem::path& baseDir);

}  // namespace ferry
