// ferry: the build tool. `ferry build` makes an installer from a project file,
// `ferry inspect` shows what an installer holds, `ferry extract` writes its files out,
// `ferry diff` writes and applies the patches that patch entries store; `ferry verify` runs an
// installer under Wine and reports what it did.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "builder/diff_command.h"
#include "builder/errors.h"
#include "builder/extract.h"
#include "builder/init.h"
#include "builder/inspect.h"
#include "builder/output_file.h"
#include "builder/own_files.h"
#include "builder/package_writer.h"
#include "builder/platform.h"
#include "builder/project_reader.h"
#include "builder/signing.h"
#include "builder/setup_resources.h"
#include "builder/text_encoding.h"
#include "builder/windows_program.h"
#ifdef FERRY_VERIFY
#include "verify/verify_command.h"
#endif

#ifndef FERRY_VERSION
#define FERRY_VERSION "unknown"
#endif

namespace {

// Ferry's own file `name` found beside ferry (own_files.h); a UserError naming the
// places looked in when it is not there.
std::filesystem::path OwnFile(std::string_view name, const std::string& option) {
  std::filesystem::path found = ferry::FindOwnFile(name);
  if (!found.empty()) return found;
  std::string places;
  for (const auto& p : ferry::OwnFileCandidates(name)) places += (places.empty() ? "" : ", ") + p.string();
  throw ferry::UserError("cannot find " + std::string(name) + " beside ferry (looked for " +
                         (places.empty() ? std::string("ferry's own folder") : places) + "); pass " + option + " PATH");
}

int Build(const std::string& projectPath, const std::string& output, const std::string& stubPath,
          const std::string& uninstallerPath) {
  using ferry::platform::PathFromUtf8;
  ferry::Project project = ferry::ReadProject(PathFromUtf8(projectPath), projectPath);
  if (project.uninstallerDefault) {
    const std::filesystem::path path =
        uninstallerPath.empty() ? OwnFile("ferry-uninstall.exe", "--uninstaller") : PathFromUtf8(uninstallerPath);
    ferry::ReadWindowsProgram(path, "Ferry's uninstaller",
                              "build it, pass --uninstaller PATH, or write uninstaller = false in the project");
    project.uninstaller = path;
  }
  std::vector<uint8_t> stub = ferry::StampSetupResources(
      ferry::ReadWindowsProgram(stubPath.empty() ? OwnFile("ferry-stub.exe", "--stub") : PathFromUtf8(stubPath),
                                "the engine stub",
                                "build the engine, or pass --stub PATH to ferry-stub.exe"),
      project.details);
  // A per-user product's uninstaller gets its as-invoker manifest first, since any
  // change after signing would break the signature. The uninstaller is signed with its
  // texts behind it before it goes into the package, so that the installed copy is the
  // signed file as it is (its install log goes beside it); the finished installer is
  // signed once it is whole.
  if (!project.uninstaller.empty() && (project.signing || project.perUser)) {
    std::vector<uint8_t> program = ferry::ReadFileBytes(project.uninstaller);
    if (project.perUser) program = ferry::RunAsInvoker(program, "the uninstaller");
    if (project.signing) {
      project.uninstallerProgramSize = program.size();
      const std::vector<uint8_t> texts = ferry::EncodeUninstallerTexts(project.uninstallerTexts);
      program.insert(program.end(), texts.begin(), texts.end());
      program = ferry::SignProgram(*project.signing, program, "the uninstaller");
    }
    project.uninstallerImage = std::move(program);
  }
  std::vector<uint8_t> installer = ferry::BuildInstaller(project, stub);
  if (project.signing) installer = ferry::SignProgram(*project.signing, installer, "the installer");
  ferry::WriteFileAtomically(PathFromUtf8(output), installer, true);
  return 0;
}

int Inspect(const std::string& path, bool json, unsigned codepage) {
  if (codepage && !ferry::KnownCodePage(codepage))
    throw ferry::UserError("code page " + std::to_string(codepage) + " is not known; use a Windows code page such as 1252, 1251 or 932");
  std::vector<uint8_t> file = ferry::ReadFileBytes(ferry::platform::PathFromUtf8(path));
  ferry::Inspection result = ferry::InspectInstaller(file, path);
  std::fputs(json ? result.report.ToJson(codepage ? codepage : result.codepage).c_str() : result.report.ToText().c_str(),
             stdout);
  return result.faults == 0 ? 0 : 2;
}

int Extract(const std::string& path, const ferry::ExtractRequest& request) {
  if (!request.list && request.output.empty())
    throw ferry::UserError("say where the files go (-o FOLDER), or list them with --list");
  std::vector<uint8_t> file = ferry::ReadFileBytes(ferry::platform::PathFromUtf8(path));
  return ferry::ExtractInstaller(file, request, stdout, stderr);
}

int Init(const std::string& folder, const std::string& product) {
  std::vector<std::filesystem::path> written = ferry::InitProject(ferry::platform::PathFromUtf8(folder), product);
  for (const auto& path : written) std::printf("wrote %s\n", path.string().c_str());
  std::printf("build it with: ferry build %s -o setup.exe\n", written.front().string().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ferry: makes one-file Windows installers"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "ferry " FERRY_VERSION);

  std::string project, output, stub, uninstaller;
  CLI::App* build = app.add_subcommand("build", "Make an installer from a project file");
  build->add_option("project", project, "The project file (TOML)")->required();
  build->add_option("-o,--output", output, "The installer to write")->required();
  build->add_option("--stub", stub, "The engine stub to put in front of the package")
      ->default_str("ferry-stub.exe in ../share/ferry beside ferry");
  build->add_option("--uninstaller", uninstaller,
                    "Ferry's uninstaller, for projects that do not name their own (uninstaller = false: none)")
      ->default_str("ferry-uninstall.exe in ../share/ferry beside ferry");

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

  std::string diffOld, diffNew, diffOutput;
  bool diffApply = false;
  CLI::App* diff = app.add_subcommand(
      "diff", "Write the patch that rebuilds NEW from OLD (ferry diff OLD NEW -o PATCH), or rebuild a file from one "
              "(ferry diff --apply OLD PATCH -o NEW)");
  diff->add_option("old", diffOld, "The file the patch starts from")->required();
  diff->add_option("new", diffNew, "The file to reach (with --apply: the patch)")->required();
  diff->add_option("-o,--output", diffOutput, "The patch to write (with --apply: the rebuilt file)")->required();
  diff->add_flag("--apply", diffApply, "Rebuild a file from OLD and a patch instead of writing one");
  std::string initFolder = ".", initProduct = "My Product";
  CLI::App* init = app.add_subcommand("init", "Start a project: a commented ferry.toml, a payload folder, a readme "
                                              "with a shortcut and a licence, ready to build");
  init->add_option("folder", initFolder, "The folder to start it in (made when missing)")->default_str(".");
  init->add_option("--product", initProduct, "The product's name")->default_str("My Product");
#ifdef FERRY_VERIFY
  ferry::wine::VerifyCommand verifyCommand;
  ferry::wine::AddVerifyCommand(app, &verifyCommand);
#else
  // `ferry verify` runs installers under Wine on Linux; this build says so when asked.
  CLI::App* verify = app.add_subcommand("verify", "Only in the Linux build of ferry: run an installer under Wine "
                                                  "and report what it did");
  verify->allow_extras();
#endif

  ferry::platform::PrepareConsole();
  // The words of the command line as UTF-8, in the reverse order CLI11 takes them.
  std::vector<std::string> arguments = ferry::platform::Arguments(argc, argv);
  if (!arguments.empty()) {
    app.name(arguments.front());  // as parse(argc, argv) would, for the usage line
    arguments.erase(arguments.begin());
  }
  std::reverse(arguments.begin(), arguments.end());
  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    // Help and version requests end well; a wrong command line is a user error.
    return app.exit(e) == 0 ? 0 : 1;
  }
  try {
    if (*build) return Build(project, output, stub, uninstaller);
    if (*init) return Init(initFolder, initProduct);
    if (*inspect) return Inspect(installer, json, codepage);
    if (*diff)
    {
      using ferry::platform::PathFromUtf8;
      return diffApply ? ferry::ApplyDiff(PathFromUtf8(diffOld), PathFromUtf8(diffNew), PathFromUtf8(diffOutput), stdout)
                       : ferry::DiffFiles(PathFromUtf8(diffOld), PathFromUtf8(diffNew), PathFromUtf8(diffOutput), stdout);
    }
    if (*extract) {
      extractRequest.output = ferry::platform::PathFromUtf8(extractTo);
      return Extract(extracted, extractRequest);
    }
#ifdef FERRY_VERIFY
    if (*verifyCommand.command) return ferry::wine::RunVerifyCommand(verifyCommand);
#else
    if (*verify)
      throw ferry::UserError("ferry verify runs an installer under Wine in a throwaway prefix, and only the Linux build "
                             "of ferry has it; build the installer here and verify it with ferry on Linux");
#endif
  } catch (const ferry::UserError& e) {
    std::fprintf(stderr, "ferry: %s\n", e.Describe().c_str());
    for (const ferry::UserError& other : e.others()) std::fprintf(stderr, "ferry: %s\n", other.Describe().c_str());
    if (!e.others().empty()) std::fprintf(stderr, "ferry: %zu mistakes; nothing was written\n", e.others().size() + 1);
    return 1;
  } catch (const ferry::InternalError& e) {
    std::fprintf(stderr, "ferry: internal error: %s (a bug in ferry; please report it with the project)\n", e.what());
    return 3;
  }
  return 0;
}
