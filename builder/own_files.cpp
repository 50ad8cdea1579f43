#include "builder/own_files.h"

#include "builder/platform.h"

namespace ferry {

namespace fs = std::filesystem;

fs::path OwnFolder() {
  // The executable itself, its links resolved: a link to ferry in another folder
  // still finds the files beside the real program.
  return platform::OwnExecutable().parent_path();
}

std::vector<fs::path> OwnFileCandidates(std::string_view name) {
  const fs::path folder = OwnFolder();
  if (folder.empty()) return {};
  std::vector<fs::path> out{(folder / ".." / "share" / "ferry" / name).lexically_normal()};
#ifdef _WIN32
  out.push_back(folder / name);
#endif
  return out;
}

fs::path FindOwnFile(std::string_view name) {
  std::error_code ec;
  for (const fs::path& p : OwnFileCandidates(name))
    if (fs::is_regular_file(p, ec)) return p;
  return {};
}

}  // namespace ferry
