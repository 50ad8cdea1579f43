// ferry: the build tool. `ferry build` makes an installer from a project file,
// `ferry inspect` shows what an installer holds, `ferry extract` writes its files out,
// `ferry diff` writes and applies the patches that patch entries store; `ferry verify` runs an
// installer under Wine and reports what it did.
#include <algorithm>
#include <cstdio>
#include <iostream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <CLI/CLI.hpp>

#include "builder/build_progress.h"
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
#include "builder/volumes.h"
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

// How ferry build packs, from its command line.
struct BuildSwitches {
  unsigned jobs = 0;
  bool fast = false;
  bool quiet = false;
};

int Build(const std::string& projectPath, const std::string& output, const std::string& stubPath,
          const std::string& uninstallerPath, const std::string& volumeSize, const std::string& dataDir,
          const BuildSwitches& switches) {
  using ferry::platform::PathFromUtf8;
  const std::filesystem::path out = PathFromUtf8(output);
  ferry::Project project = ferry::ReadProject(PathFromUtf8(projectPath), projectPath);
  for (const std::string& warning : project.warnings) std::fprintf(stderr, "ferry: warning: %s\n", warning.c_str());
  if (!volumeSize.empty()) {
    // --volume-size wins over the project's volume-size.
    std::string why;
    std::optional<uint64_t> size = ferry::ParseVolumeSize(volumeSize, &why);
    if (!size) throw ferry::UserError("--volume-size: " + why);
    project.volumeSize = *size;
  }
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
  ferry::BuildProgress progress(stderr, ferry::BuildProgress::WantedOn(fileno(stderr), switches.quiet));
  ferry::ExternalDataWriter external;
  ferry::BuildOptions options{switches.jobs, switches.fast, &progress, &external};
  // The data files go in place before the installer: an installer is never there
  // without the data it fetches.
  auto writeDataFiles = [&] {
    if (external.empty()) return;
    const std::filesystem::path folder = dataDir.empty() ? ferry::DefaultDataFolder(out) : PathFromUtf8(dataDir);
    ferry::WriteDataFolder(folder, external);
    std::fprintf(stderr, "ferry: %zu data files written to %s; put them where data-location points: %s\n", external.files().size(),
                 folder.string().c_str(), project.setup.externalDataPrefix.c_str());
  };
  if (!project.signing && !project.volumeSize) {
    ferry::WriteInstaller(project, stub, options, out, writeDataFiles);
    return 0;
  }
  // Splitting and signing take the installer whole. The archive is split before
  // signing: the signature covers setup.exe as it ships.
  std::vector<uint8_t> installer = ferry::BuildInstaller(project, stub, options);
  std::vector<std::vector<uint8_t>> volumes;
  if (project.volumeSize) volumes = ferry::SplitIntoVolumes(installer, project.volumeSize);
  if (project.signing) installer = ferry::SignProgram(*project.signing, installer, "the installer");
  writeDataFiles();
  // The volumes before the installer, so that no installer is ever there without them.
  for (size_t k = 0; k < volumes.size(); ++k)
    ferry::WriteFileAtomically(ferry::VolumePath(out, int(k + 1)), volumes[k], false);
  ferry::WriteFileAtomically(out, installer, true);
  if (!volumes.empty()) {
    const std::string first = ferry::VolumePath(out, 1).filename().string();
    const std::string last = ferry::VolumePath(out, int(volumes.size())).filename().string();
    std::printf("wrote %s and %zu volume%s (%s)\n", output.c_str(), volumes.size(), volumes.size() == 1 ? "" : "s",
                volumes.size() == 1 ? first.c_str() : (first + " to " + last).c_str());
  }
  return 0;
}

// The data folder of an installer: the one given, else "<name>-data" beside it when
// that exists; empty when there is none.
std::filesystem::path DataFolderOf(const std::string& installer, const std::string& given) {
  if (!given.empty()) {
    const std::filesystem::path folder = ferry::platform::PathFromUtf8(given);
    if (!std::filesystem::is_directory(folder)) throw ferry::UserError("the data folder " + given + " does not exist");
    return folder;
  }
  std::filesystem::path beside = ferry::DefaultDataFolder(ferry::platform::PathFromUtf8(installer));
  std::error_code ec;
  return std::filesystem::is_directory(beside, ec) ? beside : std::filesystem::path();
}

int Inspect(const std::string& path, bool json, unsigned codepage, const std::string& dataDir) {
  if (codepage && !ferry::KnownCodePage(codepage))
    throw ferry::UserError("code page " + std::to_string(codepage) + " is not known; use a Windows code page such as 1252, 1251 or 932");
  std::vector<uint8_t> file = ferry::ReadFileBytes(ferry::platform::PathFromUtf8(path));
  const ferry::JoinedVolumes volumes = ferry::JoinVolumes(file, path);
  ferry::Inspection result = ferry::InspectInstaller(file, path, &volumes, DataFolderOf(path, dataDir));
  std::fputs(json ? result.report.ToJson(codepage ? codepage : result.codepage).c_str() : result.report.ToText().c_str(),
             stdout);
  return result.faults == 0 ? 0 : 2;
}

int Extract(const std::string& path, const ferry::ExtractRequest& request, const std::string& dataDir) {
  if (!request.list && request.output.empty())
    throw ferry::UserError("say where the files go (-o FOLDER), or list them with --list");
  std::vector<uint8_t> file = ferry::ReadFileBytes(ferry::platform::PathFromUtf8(path));
  const ferry::JoinedVolumes volumes = ferry::JoinVolumes(file, path);
  for (const std::string& fault : volumes.faults) std::fprintf(stderr, "ferry: %s\n", fault.c_str());
  ferry::ExtractRequest withData = request;
  withData.dataFolder = DataFolderOf(path, dataDir);
  const int result = ferry::ExtractInstaller(file, withData, stdout, stderr);
  return volumes.faults.empty() ? result : 2;
}

int Init(const std::string& folder, const std::string& product) {
  std::vector<std::filesystem::path> written = ferry::InitProject(ferry::platform::PathFromUtf8(folder), product);
  for (const auto& path : written) std::printf("wrote %s\n", path.string().c_str());
  std::printf("build it with: ferry build %s -o setup.exe\n", written.front().string().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Packing threads allocate and free file-sized buffers all the time. A fixed mmap
  // threshold hands every large one back to the system when it is freed, instead of
  // letting the threshold grow and the freed blocks stay in each thread's heap, which
  // would let the builder's memory grow with the files it has seen.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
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
  std::string dataDir;
  build->add_option("--data-dir", dataDir,
                    "Where the data files of files that go out of the package are written (their data-location)")
      ->default_str("<output name>-data beside the installer");

  std::string volumeSize;
  build->add_option("--volume-size", volumeSize,
                    "Spread the installer over files of at most SIZE (650M, 1G, 100K, or bytes): setup.exe, then "
                    "setup.D01, setup.D02 ... beside it (overrides the project's volume-size)");

  BuildSwitches buildSwitches;
  build->add_option("-j,--jobs", buildSwitches.jobs,
                    "Files packed at once (the installer is the same whatever the number)")
      ->default_str("the number of cores")
      ->check(CLI::Range(1u, 1024u));
  build->add_flag("--fast", buildSwitches.fast,
                  "Pack with a fast zlib level and try nothing else: a quick build for tests, a larger installer");
  build->add_flag("-q,--quiet", buildSwitches.quiet, "Show no progress (none is shown when stderr is not a terminal)");

  std::string installer;
  bool json = false;
  CLI::App* inspect = app.add_subcommand("inspect", "Show what an installer holds (exit code 2 when it is damaged)");
  inspect->add_option("installer", installer, "The installer to read")->required();
  inspect->add_flag("--json", json, "Print JSON for tools");
  unsigned codepage = 0;
  std::string inspectDataDir, extractDataDir;
  inspect->add_option("--data-dir", inspectDataDir, "The folder of the installer's data files, checked with it")
      ->default_str("<installer name>-data beside it, when there");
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
  extract->add_option("--data-dir", extractDataDir, "The folder of the installer's data files")
      ->default_str("<installer name>-data beside it, when there");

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
    if (*build) return Build(project, output, stub, uninstaller, volumeSize, dataDir, buildSwitches);
    if (*init) return Init(initFolder, initProduct);
    if (*inspect) return Inspect(installer, json, codepage, inspectDataDir);
    if (*diff)
    {
      using ferry::platform::PathFromUtf8;
      return diffApply ? ferry::ApplyDiff(PathFromUtf8(diffOld), PathFromUtf8(diffNew), PathFromUtf8(diffOutput), stdout)
                       : ferry::DiffFiles(PathFromUtf8(diffOld), PathFromUtf8(diffNew), PathFromUtf8(diffOutput), stdout);
    }
    if (*extract) {
      extractRequest.output = ferry::platform::PathFromUtf8(extractTo);
      return Extract(extracted, extractRequest, extractDataDir);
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
