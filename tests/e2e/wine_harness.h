// Runs Windows programs from Linux for end-to-end tests (and, later, for checking
// an installer in a throwaway prefix): the Wine runner, the driver that answers
// message boxes, and the translation of paths.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace harness {

// Runs a command line through /bin/sh; returns its exit status and what it printed
// on stdout and stderr together.
struct Command {
  int status;
  std::string output;
};
Command RunCommand(const std::string& commandLine);

// Quotes one argument for /bin/sh.
std::string ShellQuote(const std::string& s);

// Builds project into the installer out with ferry and the engine stub of this build.
Command BuildInstaller(const std::filesystem::path& project, const std::filesystem::path& out);
// Writes the project text as dir/ferry.toml and builds dir/setup.exe from it.
Command BuildProject(const std::filesystem::path& dir, const std::string& project);
// text with its backslashes and double quotes escaped for a TOML string.
std::string TomlEscaped(const std::string& text);

// The Windows name of a Linux path under Wine (drive Z: is the Linux root).
std::string WindowsPath(const std::filesystem::path& p);

// What happened when an installer ran.
struct InstallerRun {
  long exitCode;                    // full signed exit code
  bool timedOut;
  std::vector<std::string> boxes;   // "TITLE | TEXT" of each message box, in order
  std::string output;               // everything the driver printed
  bool sawWindow = false;           // the program's main window came up
};

enum class Answer { Ok, Yes, No, Cancel };

// Starts program under Wine with arguments, answering each message box it shows.
// Files named in hold (Windows paths) are kept open for reading, without sharing
// write or delete access, while the program runs.
InstallerRun RunUnderWine(const std::filesystem::path& program, const std::vector<std::string>& arguments = {},
                          Answer answer = Answer::Ok, int timeoutMs = 60000,
                          const std::vector<std::string>& hold = {});
// As RunUnderWine, but a window that comes up is left alone to end by itself (for runs
// that show only their progress).
InstallerRun RunUnattended(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           Answer answer = Answer::Ok, int timeoutMs = 60000);

// The same for a program named by its Windows path, such as "C:\\Acme\\uninstall.exe"
// (a program started the way the system would start it, not through drive Z:).
InstallerRun RunWindowsProgram(const std::string& program, const std::vector<std::string>& arguments = {},
                               Answer answer = Answer::Ok, int timeoutMs = 60000,
                               const std::vector<std::string>& hold = {});

// The private Wine prefix the runner uses, and the Linux folder behind its C: drive.
std::filesystem::path PrefixPath();
std::filesystem::path DriveC();

// Runs a Windows command-line program (reg, cmd, attrib ...) under Wine; returns its
// output with carriage returns removed.
Command RunWine(const std::vector<std::string>& arguments);

// The data of a registry value as "reg query" prints it, or nullopt-like empty
// optional when the value does not exist. type receives REG_SZ, REG_DWORD, ...
// view: "" for the default view, or "/reg:32" or "/reg:64".
bool QueryRegistry(const std::string& key, const std::string& name, std::string* type, std::string* data,
                   const std::string& view = "");

// A fresh folder for one test's projects and installers, unique to this process so
// that two test runs on one machine never share it.
std::filesystem::path TestFolder(const std::string& name);

// A whole file as text ("" when it cannot be read), and a file written with its
// folders made first.
std::string ReadText(const std::filesystem::path& p);
void WriteText(const std::filesystem::path& p, const std::string& text);

// ASCII comparison without regard to case.
bool EqualsNoCase(const std::string& a, const std::string& b);

// ASCII lower case.
std::string Lower(std::string s);

// Every file and folder of the prefix's drive C as lower-case relative paths; the
// temporary folders (where an uninstaller's helper copy waits for the restart) and
// Wine's own caches are left out. Two snapshots compared show what a run left.
std::set<std::string> SnapshotDriveC();

// What a holds that b does not, in order.
std::vector<std::string> Difference(const std::set<std::string>& a, const std::set<std::string>& b);

// Whether the registry key exists.
bool KeyExists(const std::string& key);

// Waits up to `seconds` until path is gone (an uninstaller's helper removes the
// uninstaller after it has ended); whether it is.
bool WaitGone(const std::filesystem::path& path, int seconds = 20);

// Where the current user's uninstall registrations and shell folders are.
inline constexpr char kUninstallKeys[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr char kShellFolders[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

}  // namespace harness
