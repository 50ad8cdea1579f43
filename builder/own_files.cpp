#include "builder/own_files.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ferry {

namespace fs = std::filesystem;

fs::path OwnFolder() {
  std::error_code ec;
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  fs::path self(buffer);
#else
  // The executable itself, its links resolved: a link to ferry in another folder
  // still finds the files beside the real program.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
#endif
  return self.parent_path();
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
