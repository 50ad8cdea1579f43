// Runs Windows programs from Linux under Wine: the Wine runner script, the driver
// that answers message boxes and walks wizards, registry queries, and the
// translation of paths. `ferry verify` and the end-to-end tests both run installers
// through it.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace ferry::wine {

// Runs a command line through /bin/sh; returns its exit status and what it printed
// on stdout and stderr together.
struct Command {
  int status;
  std::string output;
};
Command RunCommand(const std::string& commandLine);

// Quotes one argument for /bin/sh.
std::string ShellQuote(const std::string& s);

// The Windows name of a Linux path under Wine: on the drive MapHostFolder gave its
// folder, else on drive Z: (the Linux root, in prefixes that have it).
std::string WindowsPath(const std::filesystem::path& p);

// Tells WindowsPath that folder is drive letter of the prefix (a throwaway prefix that
// sees only its work folder, not the whole Linux file system); letter 0 undoes it.
void MapHostFolder(char letter, const std::filesystem::path& folder);

// A Linux folder that Windows programs of the prefix can write to, outside drive C:
// the mapped folder, else the prefix's own folder (through drive Z:).
std::filesystem::path ScratchFolder();

// What happened when an installer ran.
struct InstallerRun {
  long exitCode;                    // full signed exit code
  bool timedOut;
  std::vector<std::string> boxes;   // "TITLE | TEXT" of each message box, in order
  std::string output;               // everything the driver printed
  bool sawWindow = false;           // the program's main window came up
};

// The driver's exit code for a program it could not start, and for one it killed
// after its time was up.
constexpr long kNotStarted = 0x7FFFFFFE;
constexpr long kKilled = 0x7FFFFFFF;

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

// Starts program and walks its wizard with Next to the end, accepting a licence and
// choosing install group `group` (counted from 0; -1 keeps the package's choice) on
// the group page. Each page is saved as a picture PICTURES01.bmp, PICTURES02.bmp ...
// where pictures is a Linux path prefix.
InstallerRun WalkWizard(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& pictures, int group = -1, int timeoutMs = 120000);

// The Wine prefix the runner uses, and the Linux folder behind its C: drive: the one
// UsePrefix named, else $FERRY_WINEPREFIX, else the build folder's private prefix.
std::filesystem::path PrefixPath();
std::filesystem::path DriveC();
// Makes every later run of this process use prefix (through $FERRY_WINEPREFIX, which
// the runner script reads too).
void UsePrefix(const std::filesystem::path& prefix);

// The runner script and the Windows driver: $FERRY_WINE_RUN and $FERRY_DRIVER when
// set, else the ones installed with ferry in share/ferry beside its bin/ folder (as the
// stub is found), else the ones of the build ferry was made in.
std::string RunnerScript();
std::string DriverProgram();

// Runs a Windows command-line program (reg, cmd, attrib ...) under Wine; returns its
// output with carriage returns removed.
Command RunWine(const std::vector<std::string>& arguments);

// The data of a registry value as "reg query" prints it; false when the value does
// not exist. type receives REG_SZ, REG_DWORD, ...
// view: "" for the default view, or "/reg:32" or "/reg:64".
bool QueryRegistry(const std::string& key, const std::string& name, std::string* type, std::string* data,
                   const std::string& view = "");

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

}  // namespace ferry::wine
