// Files planted beside an installer and in its current folder, under Wine. The
// engine runs elevated, often from a Downloads folder that web pages and other
// programs can write to: a library named like one that the engine (or a system
// library it uses) loads by name, or a program named like a system program that it
// starts, must never be taken from there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "wine_harness.h"

namespace fs = std::filesystem;

namespace {

using harness::ReadText;
using harness::WriteText;

// The test programs of the Windows build, beside the recorder.
fs::path DriverFile(const std::string& name) { return fs::path(FERRY_RECORDER).parent_path() / name; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += "  " + l + "\n";
  return all.empty() ? "  (nothing)\n" : all;
}

// An environment variable for the programs started under Wine, set while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// The current folder of this process, which Wine gives the programs it starts as
// theirs, while it lives.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedCurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// --- planted libraries ------------------------------------------------------------

// Libraries planted beside the installer: those the engine loads by name at run
// time, and those that the system libraries it uses load by name after it (as Wine
// shows them loading in an installer's process, or as Windows does).
const char* const kPlanted[] = {
    "uxtheme",  "comctl32", "riched20", "riched32", "msftedit", "oleaut32", "version",  "msi",
    "msimg32",  "usp10",    "imm32",    "shlwapi",  "shcore",   "combase",  "rpcrt4",   "sechost",
    "ucrtbase", "zlib1",    "dwmapi",   "propsys",  "userenv",  "setupapi", "apphelp",  "cryptbase",
    "oleacc",   "clbcatq",  "comdlg32", "urlmon",   "wininet",  "profapi",  "ntmarta",  "secur32",
};

// The engine's own: the libraries it loads itself, and the one that uxtheme draws
// through. The test must be able to see each of these planted.
const char* const kEngineLoads[] = {"uxtheme", "comctl32", "riched20", "riched32", "oleaut32", "msimg32"};

// The libraries the marker log shows loaded into program (a file name), lower case.
std::set<std::string> LoadedInto(const std::vector<std::string>& log, const std::string& program) {
  std::set<std::string> out;
  for (const std::string& line : log) {
    size_t bar = line.find(" | ");
    if (bar != std::string::npos && harness::EqualsNoCase(line.substr(bar + 3), program))
      out.insert(Lower(line.substr(0, bar)));
  }
  return out;
}

TEST(PlantedLibraries, NoneIsLoadedIntoTheInstaller) {
  const fs::path dir = harness::TestFolder("attack-libraries");
  const fs::path downloads = dir / "Downloads";
  const fs::path target = harness::DriveC() / "FerryE2E" / "Planted";
  fs::remove_all(target);
  // The prefix and its server are up before the overrides below are in force.
  harness::RunWine({"cmd", "/c", "exit"});

  const std::string marker = ReadText(DriverFile("ferry-load-marker.dll"));
  ASSERT_FALSE(marker.empty());
  fs::create_directories(downloads);
  std::string names;
  for (const char* name : kPlanted) {
    WriteText(downloads / (std::string(name) + ".dll"), marker);
    names += (names.empty() ? "" : ",") + std::string(name);
  }
  fs::copy_file(DriverFile("ferry-plain-loader.exe"), downloads / "ferry-plain-loader.exe");
  const fs::path log = dir / "loads.log";
  ScopedVariable logVariable("FERRY_LOAD_LOG", harness::WindowsPath(log));
  // Wine prefers its own built-in libraries; these names are looked for as files first.
  ScopedVariable overrides("WINEDLLOVERRIDES", names + "=n,b;winemenubuilder.exe=d;mscoree=;mshtml=");
  const std::string loader = harness::WindowsPath(downloads / "ferry-plain-loader.exe");

  // Control: a program that only imports the libraries the engine may import (and
  // calls none of them) shows what Wine's own loader maps from the program's folder
  // by itself. Windows keeps those in the system folder; Wine does not, and a marker
  // in their place breaks any program, so they are taken away again. A marker stands
  // in for the imports of the library it replaces: the program runs again until no
  // further one is mapped.
  std::set<std::string> wines;
  for (int round = 0; round < 5; ++round) {
    harness::RunWine({loader});
    const std::set<std::string> more = LoadedInto(Lines(ReadText(log)), "ferry-plain-loader.exe");
    fs::remove(log);
    for (const std::string& name : more) fs::remove(downloads / name);
    wines.insert(more.begin(), more.end());
    if (more.empty()) break;
  }
  for (const char* name : kEngineLoads)
    ASSERT_EQ(wines.count(std::string(name) + ".dll"), 0u)
        << "Wine's own loader maps " << name << " from the program's folder: this test cannot check it";

  // Control: loaded by plain name, as a program that never fixed its search order
  // does, each of the engine's libraries is taken from beside the program.
  std::vector<std::string> plain = {loader};
  for (const char* name : kEngineLoads) plain.push_back(std::string(name) + ".dll");
  harness::RunWine(plain);
  std::set<std::string> seen = LoadedInto(Lines(ReadText(log)), "ferry-plain-loader.exe");
  for (const char* name : kEngineLoads)
    EXPECT_EQ(seen.count(std::string(name) + ".dll"), 1u) << name << " planted but not seen:\n"
                                                          << Joined(Lines(ReadText(log)));
  fs::remove(log);

  // The installers: one shows its wizard (themes, common controls, rich edit), which
  // the driver cancels; one installs silently and registers a type library.
  WriteText(dir / "payload" / "readme.txt", "planted\n");
  fs::copy_file(fs::path(FERRY_RECORDER).parent_path().parent_path() / "engine" / "ferry_test_library.tlb",
                dir / "payload" / "library.tlb");
  const std::string common = "register-uninstall = false\ndefault-folder = \"C:\\\\FerryE2E\\\\Planted\"\n"
                             "[[files]]\nsource = \"payload/readme.txt\"\n";
  WriteText(dir / "wizard.toml", "product = \"Ferry Planted Libraries\"\n" + common);
  WriteText(dir / "silent.toml", "product = \"Ferry Planted Libraries\"\nsilent = true\n" + common +
                                     "[[files]]\nsource = \"payload/library.tlb\"\nself-register = true\n"
                                     "registration = \"type-library\"\n");
  for (const char* name : {"wizard", "silent"}) {
    harness::Command built =
        harness::BuildInstaller(dir / (std::string(name) + ".toml"), downloads / (std::string(name) + ".exe"));
    ASSERT_EQ(built.status, 0) << built.output;
  }
  // Without a window manager, Wine waits two seconds for every window it hides;
  // unmanaged, the wizard's windows go at once.
  const std::string appDefaults = "HKCU\\Software\\Wine\\AppDefaults\\wizard.exe";
  harness::RunWine({"reg", "add", appDefaults + "\\X11 Driver", "/v", "Managed", "/d", "N", "/f"});
  harness::InstallerRun wizard;
  {
    ScopedVariable trace("WINEDEBUG", "-all,+loaddll");
    wizard = harness::RunUnderWine(downloads / "wizard.exe");
  }
  harness::RunWine({"reg", "delete", appDefaults, "/f"});
  EXPECT_FALSE(wizard.timedOut) << wizard.output;
  EXPECT_FALSE(wizard.boxes.empty()) << "the wizard came up and was cancelled\n" << wizard.output;
  // Loaded at run time, the common controls are still those of the side-by-side
  // store that the manifest asks for: version 6.
  bool version6 = false;
  for (const std::string& line : Lines(wizard.output))
    version6 = version6 || (line.find("Loaded") != std::string::npos &&
                            Lower(line).find("microsoft.windows.common-controls_6595b64144ccf1df_6.") !=
                                std::string::npos &&
                            Lower(line).find("comctl32.dll") != std::string::npos);
  EXPECT_TRUE(version6) << wizard.output;
  harness::InstallerRun silent = harness::RunUnderWine(downloads / "silent.exe");
  EXPECT_EQ(silent.exitCode, 0) << silent.output;
  EXPECT_TRUE(fs::exists(target / "library.tlb"));

  const std::vector<std::string> loads = Lines(ReadText(log));
  EXPECT_TRUE(LoadedInto(loads, "wizard.exe").empty()) << "loaded from beside the installer:\n" << Joined(loads);
  EXPECT_TRUE(LoadedInto(loads, "silent.exe").empty()) << "loaded from beside the installer:\n" << Joined(loads);

  harness::RunWine({"reg", "delete", "HKCR\\TypeLib\\{6B1D3C5A-7E2F-4C1B-9A0D-3F5E8C2B1A77}", "/f"});
  fs::remove_all(target);
  fs::remove_all(dir);
}

// --- decoy programs ---------------------------------------------------------------

// Programs named like the system programs the engine starts (and cmd, which starts
// scripts), planted beside the installer and in its current folder.
const char* const kDecoys[] = {"regsvr32.exe", "regedit.exe", "rundll32.exe", "msiexec.exe", "regtlib.exe", "cmd.exe"};

const char kRunOnce[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const char kServerKey[] = "HKCU\\Software\\FerryTest\\ComServer";
const char kRegFileKey[] = "HKCU\\Software\\FerryTest\\Decoys";

class DecoyPrograms : public testing::Test {
 protected:
  fs::path dir, downloads, current, target;
  const std::string windowsTarget = "C:\\FerryE2E\\Decoys";

  void SetUp() override {
    dir = harness::TestFolder("attack-programs");
    downloads = dir / "Downloads";
    current = dir / "Current";
    target = harness::DriveC() / "FerryE2E" / "Decoys";
    Clean();
    const std::string recorder = ReadText(FERRY_RECORDER);
    ASSERT_FALSE(recorder.empty());
    for (const char* name : kDecoys) {
      WriteText(downloads / name, recorder);
      WriteText(current / name, recorder);
    }
  }
  void TearDown() override {
    Clean();
    fs::remove_all(dir);
  }
  // Removes what the installation writes, in one start of Wine's reg: the run-once
  // commands, the replacements pending at restart, and the keys of the COM server
  // and the registry file.
  void Clean() {
    fs::remove_all(target);
    const fs::path file = dir / "clean.reg";
    WriteText(file, "REGEDIT4\r\n\r\n"
                    "[-HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce]\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager]\r\n"
                    "\"PendingFileRenameOperations\"=-\r\n\r\n"
                    "[-HKEY_CURRENT_USER\\Software\\FerryTest\\ComServer]\r\n\r\n"
                    "[-HKEY_CURRENT_USER\\Software\\FerryTest\\Decoys]\r\n\r\n");
    // The 32-bit view, as the 32-bit engine sees HKLM\Software.
    harness::RunWine({"reg", "import", harness::WindowsPath(file), "/reg:32"});
    fs::remove(file);
  }
  // The run-once commands as "NAME    REG_SZ    DATA" lines, in the 32-bit view.
  std::string RunOnceValues() { return harness::RunWine({"reg", "query", kRunOnce, "/reg:32"}).output; }
};

TEST_F(DecoyPrograms, NoneRunsAndRunOnceCommandsNameFullPaths) {
  const fs::path log = dir / "decoys.log";
  ScopedVariable logVariable("FERRY_RECORDER_LOG", harness::WindowsPath(log));

  // Control: started by bare name from a command prompt in the current folder, a
  // decoy runs and records itself.
  {
    ScopedCurrentFolder inCurrent(current);
    harness::RunWine({"C:\\windows\\system32\\cmd.exe", "/c", "regsvr32 /s control.dll"});
  }
  ASSERT_EQ(Lines(ReadText(log)).size(), 1u) << ReadText(log);
  EXPECT_EQ(Lines(ReadText(log))[0].rfind("regsvr32.exe | /s control.dll | ", 0), 0u) << ReadText(log);
  fs::remove(log);

  // A package that registers two COM servers (one of them in use, so that its
  // replacement and registration wait for the restart), merges a registry file,
  // registers two type libraries that do not load (one of them in use), runs a
  // Windows Installer package and installs a screen saver.
  const std::string server = ReadText(DriverFile("ferry-test-com-server.dll"));
  ASSERT_FALSE(server.empty());
  WriteText(dir / "payload" / "server.dll", server);
  WriteText(dir / "payload" / "held.dll", server);
  WriteText(dir / "payload" / "settings.reg",
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\FerryTest\\Decoys]\r\n\"Merged\"=\"yes\"\r\n\r\n");
  WriteText(dir / "payload" / "broken.tlb", "no type library");
  WriteText(dir / "payload" / "held.tlb", "no type library either");
  WriteText(dir / "payload" / "package.msi", "no installer package");
  WriteText(dir / "payload" / "ferry.scr", "no screen saver");
  auto registered = [](const std::string& file, const std::string& how) {
    return "[[files]]\nsource = \"payload/" + file + "\"\nself-register = true\nregistration = \"" + how + "\"\n";
  };
  const std::string project =
      "product = \"Ferry Decoy Programs\"\nsilent = true\nregister-uninstall = false\n"
      "default-folder = \"" + harness::TomlEscaped(windowsTarget) + "\"\n" +
      registered("server.dll", "entry-points") + registered("held.dll", "entry-points") +
      registered("settings.reg", "registry-file") + registered("broken.tlb", "type-library") +
      registered("held.tlb", "type-library") +
      "[[files]]\nsource = \"payload/package.msi\"\naction = { when = \"after-install\", wait = true, "
      "arguments = \"/qn\" }\n"
      "[[files]]\nsource = \"payload/ferry.scr\"\nscreen-saver = true\n";
  WriteText(dir / "ferry.toml", project);
  harness::Command built = harness::BuildInstaller(dir / "ferry.toml", downloads / "setup.exe");
  ASSERT_EQ(built.status, 0) << built.output << "\n" << project;

  // Older versions of two files are in place and in use.
  WriteText(target / "held.dll", "old server");
  WriteText(target / "held.tlb", "old library");
  harness::InstallerRun run;
  {
    ScopedCurrentFolder inCurrent(current);
    run = harness::RunUnderWine(downloads / "setup.exe", {}, harness::Answer::Ok, 60000,
                                {windowsTarget + "\\held.dll", windowsTarget + "\\held.tlb"});
  }
  EXPECT_EQ(run.exitCode, -2) << "the replacements wait for the restart\n" << run.output;

  // The system's own programs did their work.
  std::string type, host, merged;
  ASSERT_TRUE(harness::QueryRegistry(kServerKey, "Host", &type, &host));
  EXPECT_TRUE(harness::EqualsNoCase(host.substr(0, 11), "C:\\windows\\")) << host;
  EXPECT_TRUE(harness::EqualsNoCase(host.substr(host.size() - 13), "\\regsvr32.exe")) << host;
  EXPECT_TRUE(harness::QueryRegistry(kRegFileKey, "Merged", &type, &merged)) << "regedit merged the file";

  // The commands for the next start name their programs by quoted full paths.
  std::vector<std::string> values;
  for (const std::string& line : Lines(RunOnceValues()))
    if (line.find("REG_SZ") != std::string::npos) values.push_back(Lower(line));
  const std::string system = "\"c:\\windows\\system32\\", folder = Lower(windowsTarget);
  EXPECT_EQ(values, (std::vector<std::string>{
                        "    zqlaunch000    reg_sz    " + system + "regsvr32.exe\" /s \"" + folder + "\\held.dll\"",
                        "    zqlaunch001    reg_sz    " + system + "regtlib.exe\" -q \"" + folder + "\\held.tlb\""}));

  // Checked last: the screen saver's program is not waited for.
  EXPECT_EQ(ReadText(log), "") << "a planted program ran";
}

}  // namespace
