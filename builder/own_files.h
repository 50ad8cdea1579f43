// The files that come with ferry: the engine stub and the uninstaller every installer
// is made of. They lie in share/ferry/ beside the bin/ folder of ferry's own
// executable, wherever ferry was installed or moved to; the build tree keeps the same
// layout (build/native/builder/ferry finds build/native/share/ferry/), and a Windows
// ferry.exe may also have them in its own folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace ferry {

// The folder of the running ferry executable; empty when the system does not say.
std::filesystem::path OwnFolder();

// The places `name` is looked for, in order.
std::vector<std::filesystem::path> OwnFileCandidates(std::string_view name);

// The first candidate that is a file, or empty.
std::filesystem::path FindOwnFile(std::string_view name);

}  // namespace ferry
