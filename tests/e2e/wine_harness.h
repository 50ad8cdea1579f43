// The end-to-end tests' view of the Wine runner that `ferry verify` uses (one
// implementation, verify/wine_runner.h), with the helpers only tests need: building
// installers with this build's ferry and a fresh folder per test.
#pragma once

#include <filesystem>
#include <string>

#include "verify/wine_runner.h"

namespace harness {

using namespace ferry::wine;

// Builds project into the installer out with ferry and the engine stub of this build.
Command BuildInstaller(const std::filesystem::path& project, const std::filesystem::path& out);
// Writes the project text as dir/ferry.toml and builds dir/setup.exe from it.
Command BuildProject(const std::filesystem::path& dir, const std::string& project);
// text with its backslashes and double quotes escaped for a TOML string.
std::string TomlEscaped(const std::string& text);

// A fresh folder for one test's projects and installers, unique to this process so
// that two test runs on one machine never share it.
std::filesystem::path TestFolder(const std::string& name);

}  // namespace harness
