// `ferry init`: a starter project that builds at once and shows the usual parts of an
// installation with a comment on each: the product and its version, a payload folder
// with one file, a Start-menu shortcut, a licence page and Ferry's uninstaller.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ferry {

// The files a starter project consists of, relative to its folder, with their text.
struct StarterFile {
  std::string path;
  std::string text;
};
std::vector<StarterFile> StarterProject(const std::string& product);

// Writes the starter project into folder (made when missing). Nothing is written when
// any of its files already exists there (a UserError names them), and each file is
// created only when nothing of its name exists, so an existing file or link is never
// written over or through. Returns the paths written, project file first.
std::vector<std::filesystem::path> InitProject(const std::filesystem::path& folder, const std::string& product);

}  // namespace ferry
