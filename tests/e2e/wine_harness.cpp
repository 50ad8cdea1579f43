/*
 * Drives this build's ferry for the tests. BuildInstaller runs `ferry build` with the stub and
 * each path shell-quoted, and BuildProject writes the project text to dir/ferry.toml before
 * building dir/setup.exe. TomlEscaped readies text for TOML strings, and TestFolder makes the
 * scratch folder.
 */
#include "wine_harness.h"

#include <unistd.h>

#include <cstdlib>

namespace harness {

Command BuildInstaller(const std::filesystem::path& project, const std::filesystem::path& out) {
  return RunCommand(ShellQuote(FERRY_EXE) + " build " + ShellQuote(project.string()) + " -o " +
                    ShellQuote(out.string()) + " --stub " + ShellQuote(FERRY_STUB_FILE));
}

Command BuildProject(const std::filesystem::path& dir, const std::string& project) {
  WriteText(dir / "ferry.toml", project);
  return BuildInstaller(dir / "ferry.toml", dir / "setup.exe");
}

std::string TomlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Each backslash or double quote gets one backslash in front, so C:\A"B becomes C:\\A\"B.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::filesystem::path TestFolder(const std::string& name) {
  // An empty TMPDIR counts as unset. The pid suffix keeps concurrent runs apart, and remove_all
  // clears whatever an earlier process with the same pid left.
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(base && *base ? base : "/tmp") /
                              ("ferry-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace harness
