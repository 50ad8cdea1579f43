// ferry: the build tool. `ferry build` makes an installer from a project file,
// `ferry inspect` shows what an installer holds, `ferry extract` writes its files out,
// `ferry verify` runs an installer under Wine and reports what it did.
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "builder/errors.h"
#include "builder/extract.h"
#include "builder/inspect.h"
#include "builder/output_file.h"
#include "builder/package_writer.h"
#include "builder/project_reader.h"
#include "builder/text_encoding.h"
#include "verify/verify_command.h"

#ifndef FERRY_VERSION
#define FERRY_VERSION "unknown"
#endif
#ifndef FERRY_DEFAULT_STUB
#define FERRY_DEFAULT_STUB ""
#endif
#ifndef FERRY_DEFAULT_UNINSTALLER
#define FERRY_DEFAULT_UNINSTALLER ""
#endif

namespace {

int Build(const std::string& projectPath, const std::string& output, const std::string& stubPath,
          const std::string& uninstallerPath) {
  ferry::Project project = ferry::ReadProject(projectPath, projectPath);
  if (project.uninstallerDefault) {
    if (uninstallerPath.empty())
      throw ferry::UserError("no uninstaller: pass --uninstaller PATH (this ferry was built without Ferry's "
                             "uninstaller), or write uninstaller = false in the project");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(uninstallerPath, ec))
      throw ferry::UserError("cannot find Ferry's uninstaller " + uninstallerPath +
                             " (build it, pass --uninstaller PATH, or write uninstaller = false in the project)");
    project.uninstaller = uninstallerPath;
  }
  if (stubPath.empty())
    throw ferry::UserError("no engine stub: pass --stub PATH (this ferry was built without a default stub)");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(stubPath, ec))
    throw ferry::UserError("cannot find the engine stub " + stubPath + " (build the engine, or pass --stub PATH)");
  std::vector<uint8_t> stub = ferry::ReadFileBytes(stubPath);
  std::vector<uint8_t> installer = ferry::BuildInstaller(project, stub);
  ferry::WriteFileAtomically(output, installer, true);
  return 0;
}

int Inspect(const std::string& path, bool json, unsigned codepage) {
  if (codepage && !ferry::KnownCodePage(codepage))
    throw ferry::UserError("code page " + std::to_string(codepage) + " is not known; use a Windows code page such as 1252, 1251 or 932");
  std::vector<uint8_t> file = ferry::ReadFileBytes(path);
  ferry::Inspection result = ferry::InspectInstaller(file, path);
  std::fputs(json ? result.report.ToJson(codepage ? codepage : result.codepage).c_str() : result.report.ToText().c_str(),
             stdout);
  return result.faults == 0 ? 0 : 2;
}

int Extract(const std::string& path, const ferry::ExtractRequest& request) {
  if (!request.list && request.output.empty())
    throw ferry::UserError("say where the files go (-o FOLDER), or list them with --list");
  std::vector<uint8_t> file = ferry::ReadFileBytes(path);
  return ferry::ExtractInstaller(file, request, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ferry: makes one-file Windows installers"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "ferry " FERRY_VERSION);

  std::string project, output, stub = FERRY_DEFAULT_STUB, uninstaller = FERRY_DEFAULT_UNINSTALLER;
  CLI::App* build = app.add_subcommand("build", "Make an installer from a project file");
  build->add_option("project", project, "The project file (TOML)")->required();
  build->add_option("-o,--output", output, "The installer to write")->required();
  build->add_option("--stub", stub, "The engine stub to put in front of the package")
      ->default_str(FERRY_DEFAULT_STUB);
  build->add_option("--uninstaller", uninstaller,
                    "Ferry's uninstaller, for projects that do not name their own (uninstaller = false: none)")
      ->default_str(FERRY_DEFAULT_UNINSTALLER);

  std::string installer;
  bool json = false;
  CLI::App* inspect = app.add_subcommand("inspect", "Show what an installer holds (exit code 2 when it is damaged)");
  inspect->add_option("installer", installer, "The installer to read")->required();
  inspect->add_flag("--json", json, "Print JSON for tools");
  unsigned codepage = 0;
  inspect->add_option("--codepage", codepage,
                      "The code page of the package's texts, for JSON's UTF-8 (default: the one the dialog font's "
                      "character set names, else 1252)");

  std::string extracted;
  std::string extractTo;
  ferry::ExtractRequest extractRequest;
  CLI::App* extract = app.add_subcommand(
      "extract", "Write the files of an install group out of an installer, as the installation would place them "
                 "below its install folder (exit code 2 when some could not be)");
  extract->add_option("installer", extracted, "The installer to read")->required();
  extract->add_option("-o,--output", extractTo, "The folder to write into (made when missing; files are never "
                                                "written over)");
  extract->add_option("--group", extractRequest.group, "The install group, counted from 0")->default_val(0);
  extract->add_flag("--list", extractRequest.list, "List the files instead of writing them");

  ferry::wine::VerifyCommand verifyCommand;
  ferry::wine::AddVerifyCommand(app, &verifyCommand);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests end well; a wrong command line is a user error.
    return app.exit(e) == 0 ? 0 : 1;
  }
  try {
    if (*build) return Build(project, output, stub, uninstaller);
    if (*inspect) return Inspect(installer, json, codepage);
    if (*extract) {
      extractRequest.output = extractTo;
      return Extract(extracted, extractRequest);
    }
    if (*verifyCommand.command) return ferry::wine::RunVerifyCommand(verifyCommand);
  } catch (const ferry::UserError& e) {
    std::fprintf(stderr, "ferry: %s\n", e.Describe().c_str());
    return 1;
  } catch (const ferry::InternalError& e) {
    std::fprintf(stderr, "ferry: internal error: %s (a bug in ferry; please report it with the project)\n", e.what());
    return 3;
  }
  return 0;
}
