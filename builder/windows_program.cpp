/*
 * Checks bytes as a 32-bit x86 Windows program through the image parser and reads such a program
 * from disk, turning a missing file or failed check into a UserError naming role and remedy.
 */
#include "builder/windows_program.h"

#include "builder/errors.h"
#include "builder/output_file.h"
#include "format/pe_image.h"

namespace ferry {

std::string WindowsProgramProblem(std::span<const uint8_t> bytes) {
  const char* problem = fmt::pe::Windows32ProgramProblem(fmt::Block{bytes.data(), bytes.size()});
  // A null problem means the image passed, and it becomes the empty string callers test for.
  return problem ? problem : "";
}

std::vector<uint8_t> ReadWindowsProgram(const std::filesystem::path& path, const std::string& role,
                                        const std::string& remedy) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw UserError("cannot find " + role + " " + path.string() + " (" + remedy + ")");
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (std::string problem = WindowsProgramProblem(bytes); !problem.empty())
    throw UserError(role + " " + path.string() + " is not a 32-bit Windows program: " + problem + " (" + remedy + ")");
  return bytes;
}

}  // namespace ferry
