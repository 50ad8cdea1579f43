// The Windows programs every installer is made of besides its package: the engine
// stub in front and the uninstaller inside. Both must be 32-bit x86 programs; a
// project file, a picture or a 64-bit build named by mistake would give an installer
// that cannot start, so the build refuses it and says why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ferry {

// "" when bytes are a 32-bit x86 Windows program, else why not ("it is a 64-bit
// program", "it does not begin with "MZ"", ...).
std::string WindowsProgramProblem(std::span<const uint8_t> bytes);

// Reads the program at path, which plays `role` ("the engine stub", "Ferry's
// uninstaller"). Throws a UserError naming it and the reason when it is missing or
// not a 32-bit Windows program; `remedy` says what to do instead.
std::vector<uint8_t> ReadWindowsProgram(const std::filesystem::path& path, const std::string& role,
                                        const std::string& remedy);

}  // namespace ferry
