/*
 * Runs shell commands and Windows programs under Wine, and reads back what they printed. Driver
 * runs build one quoted command line for the runner script and the driver, then parse the driver's
 * "box:", "timeout", "window: seen" and "exit:" lines into an InstallerRun. WindowsPath reads the
 * mapping that MapHostFolder stores, so a mapping must be set before the paths it should affect
 * are translated. Registry queries, drive C snapshots and tool lookups all go through RunCommand.
 */
#include "verify/wine_runner.h"

#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>
#include <chrono>
#include <set>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "builder/own_files.h"
#include "verify/snapshot.h"

namespace ferry::wine {

namespace fs = std::filesystem;

// The status is -1 when the temporary file cannot be made, the fork fails or the shell is ended by
// a signal.
Command RunCommand(const std::string& commandLine) {
  // The output goes to a file, not a pipe, and the command counts as ended when its
  // shell has: a program it started may leave children behind (a Windows program's
  // helpers, a hung installer's own programs) that keep a pipe open for as long as
  // they run, and reading to the end of the pipe would wait for them.
  Command c{-1, {}};
  // TMPDIR counts only when it is set and not empty.
  const char* base = std::getenv("TMPDIR");
  std::string name = std::string(base && *base ? base : "/tmp") + "/ferry-output-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return c;
  // Unlinked at once, the file has no name left and vanishes when its last descriptor closes, so
  // no run leaves output files behind.
  unlink(name.c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    // Both streams share one descriptor, so stdout and stderr are interleaved in the order they
    // were written.
    dup2(fd, 2);
    close(fd);
    execl("/bin/sh", "sh", "-c", commandLine.c_str(), static_cast<char*>(nullptr));
    // 127 is the status the shell itself gives a command it cannot run.
    _exit(127);
  }
  int status = 0;
  if (pid > 0) {
    // A signal arriving during the wait makes waitpid fail with EINTR; the wait is simply retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::array<char, 4096> buf;
  ssize_t n;
  // pread starts from offset 0 because the child's writes moved the shared file offset to the end,
  // where a plain read would find nothing.
  for (off_t at = 0; (n = pread(fd, buf.data(), buf.size(), at)) > 0; at += n) c.output.append(buf.data(), size_t(n));
  close(fd);
  return c;
}

// Each quote becomes '\'' (close, escaped quote, reopen), so it's gives 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char ch : s) {
    if (ch == '\'')
      q += "'\\''";
    else
      q += ch;
  }
  return q + "'";
}

namespace {
// The host folder given a drive of its own by MapHostFolder, and its letter.
std::filesystem::path mappedFolder;
// Zero means no folder is mapped, and every path goes through Z:.
char mappedLetter = 0;
}  // namespace

void MapHostFolder(char letter, const std::filesystem::path& folder) {
  mappedLetter = letter;
  // The folder is stored absolute and normalized, matching the form WindowsPath compares against.
  mappedFolder = folder.empty() ? folder : std::filesystem::absolute(folder).lexically_normal();
}

std::filesystem::path ScratchFolder() { return mappedLetter ? mappedFolder : PrefixPath(); }

std::string WindowsPath(const std::filesystem::path& p) {
  const std::filesystem::path full = std::filesystem::absolute(p).lexically_normal();
  std::string s;
  if (mappedLetter) {
    const std::filesystem::path rel = full.lexically_relative(mappedFolder);
    // With W mapped to /work, /work/a/b gives "W:/a/b" and /work gives "W:/" (rel is "."), while
    // /other gives "../other" and falls through to Z:.
    if (!rel.empty() && *rel.begin() != "..") s = std::string(1, mappedLetter) + ":/" + (rel == "." ? "" : rel.string());
  }
  if (s.empty()) s = "Z:" + full.string();
  // Every slash becomes a backslash, so /work/a/b ends as W:\a\b.
  for (char& ch : s)
    if (ch == '/') ch = '\\';
  return s;
}

namespace {

// Runs program (a path as Windows sees it) through the driver with its options. The
// driver ends the program when its time is up; the whole Wine command gets a minute
// more before it is killed from outside, so a Wine that hangs never hangs the caller.
InstallerRun Drive(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& options, int timeoutMs) {
  // A 60000 ms run gets 120 outer seconds; timeout sends KILL 10 seconds after its TERM if the
  // command is still alive.
  const int outerSeconds = timeoutMs / 1000 + 60;
  std::string cmd = "/usr/bin/timeout -k 10 " + std::to_string(outerSeconds) + " " + ShellQuote(RunnerScript()) +
                    " " + ShellQuote(DriverProgram()) + " --timeout " + std::to_string(timeoutMs) + " " + options;
  // The options string already ends with a space, so the program follows it directly.
  cmd += ShellQuote(program);
  for (const std::string& a : arguments) cmd += " " + ShellQuote(a);
  Command c = RunCommand(cmd);
  // The exit code starts as kKilled and is replaced only when the driver prints an "exit:" line.
  InstallerRun run{kKilled, false, {}, c.output};
  std::istringstream lines(c.output);
  std::string line;
  bool sawExit = false;
  while (std::getline(lines, line)) {
    // A carriage return left at a line's end would break the exact comparisons below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("box: ", 0) == 0) run.boxes.push_back(line.substr(5));
    if (line == "timeout") run.timedOut = true;
    if (line == "window: seen") run.sawWindow = true;
    if (line.rfind("exit: ", 0) == 0) {
      // The number starts after the six characters of "exit: ".
      run.exitCode = std::strtol(line.c_str() + 6, nullptr, 10);
      sawExit = true;
    }
  }
  // Output without an "exit:" line, as when the outer timeout cut the run short, counts as timed
  // out.
  if (!sawExit) run.timedOut = true;
  return run;
}

InstallerRun Answering(const std::string& program, const std::vector<std::string>& arguments, Answer answer,
                       int timeoutMs, const std::vector<std::string>& hold, bool keepWizard) {
  // Indexed by the enum's value, so this list must keep the order Ok, Yes, No, Cancel.
  static const char* words[] = {"ok", "yes", "no", "cancel"};
  std::string options = std::string("--answer ") + words[int(answer)] + " ";
  if (keepWizard) options += "--keep-wizard ";
  for (const std::string& h : hold) options += "--hold " + ShellQuote(h) + " ";
  return Drive(program, arguments, options, timeoutMs);
}

}  // namespace

InstallerRun RunUnderWine(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          Answer answer, int timeoutMs, const std::vector<std::string>& hold) {
  return Answering(WindowsPath(program), arguments, answer, timeoutMs, hold, false);
}

InstallerRun RunWindowsProgram(const std::string& program, const std::vector<std::string>& arguments, Answer answer,
                               int timeoutMs, const std::vector<std::string>& hold) {
  return Answering(program, arguments, answer, timeoutMs, hold, false);
}

InstallerRun RunUnattended(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           Answer answer, int timeoutMs) {
  // Only this entry point passes keepWizard, and it holds no files.
  return Answering(WindowsPath(program), arguments, answer, timeoutMs, {}, true);
}

InstallerRun WalkWizard(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& pictures, int group, int timeoutMs) {
  std::string options = "--walk " + ShellQuote(WindowsPath(pictures)) + " ";
  // A group of -1 or below leaves out --group, so the package keeps its own choice.
  if (group >= 0) options += "--group " + std::to_string(group) + " ";
  return Drive(WindowsPath(program), arguments, options, timeoutMs);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// $variable when set, else `name` among ferry's own files (share/ferry beside an
// installed ferry), else the build's own copy.
std::string ToolOf(const char* variable, std::string_view name, const char* built) {
  // An empty variable counts as unset.
  if (const char* s = std::getenv(variable); s && *s) return s;
  if (std::filesystem::path own = FindOwnFile(name); !own.empty()) return own.string();
  return built;
}

std::string RunnerScript() { return ToolOf("FERRY_WINE_RUN", "wine-run", FERRY_WINE_RUN); }

std::string DriverProgram() { return ToolOf("FERRY_DRIVER", "ferry-driver.exe", FERRY_DRIVER); }

void UsePrefix(const std::filesystem::path& prefix) { setenv("FERRY_WINEPREFIX", prefix.c_str(), 1); }

std::filesystem::path PrefixPath() {
  if (const char* p = std::getenv("FERRY_WINEPREFIX"); p && *p) return p;
  if (const char* b = std::getenv("FERRY_BUILD_DIR")) return std::filesystem::path(b) / "wineprefix";
  // Two folders above the build's runner script: /src/tools/wine-run gives /src/build/wineprefix.
  return std::filesystem::path(FERRY_WINE_RUN).parent_path().parent_path() / "build" / "wineprefix";
}

std::filesystem::path DriveC() { return PrefixPath() / "drive_c"; }

Command RunWine(const std::vector<std::string>& arguments) {
  std::string cmd = ShellQuote(RunnerScript());
  for (const std::string& a : arguments) cmd += " " + ShellQuote(a);
  Command c = RunCommand(cmd);
  std::string clean;
  for (char ch : c.output)
    if (ch != '\r') clean += ch;
  c.output = clean;
  return c;
}

std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool QueryRegistry(const std::string& key, const std::string& name, std::string* type, std::string* data,
                   const std::string& view) {
  std::vector<std::string> arguments = {"reg", "query", key, "/v", name};
  // A view such as "/reg:32" is passed as the last argument.
  if (!view.empty()) arguments.push_back(view);
  Command c = RunWine(arguments);
  if (c.status != 0) return false;
  std::istringstream lines(c.output);
  std::string line;
  while (std::getline(lines, line)) {
    // "    NAME    REG_SZ    DATA"
    size_t at = line.find(name);
    size_t reg = line.find("REG_");
    // Only a line holding the name followed later by a REG_ type counts; the first such line wins.
    if (at == std::string::npos || reg == std::string::npos || reg < at) continue;
    size_t typeEnd = line.find_first_of(" \t", reg);
    if (type) *type = line.substr(reg, typeEnd - reg);
    // "    Path    REG_SZ    C:\x" gives type REG_SZ and data "C:\x"; a line ending after its type
    // gives empty data.
    size_t dataStart = typeEnd == std::string::npos ? line.size() : line.find_first_not_of(" \t", typeEnd);
    if (data) *data = dataStart == std::string::npos ? "" : line.substr(dataStart);
    return true;
  }
  // reg succeeded but printed no line in the expected form.
  return false;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::set<std::string> SnapshotDriveC() {
  std::set<std::string> all;
  // Paths are lower-cased so that snapshots compare without regard to case, as Windows names do.
  WalkDriveC(DriveC(), [&](const std::string& rel, const fs::directory_entry&) { all.insert(Lower(rel)); });
  return all;
}

std::vector<std::string> Difference(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  // set_difference needs both ranges sorted, which std::set keeps them.
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

bool KeyExists(const std::string& key) {
  return RunWine({"reg", "query", key}).status == 0;
}

bool WaitGone(const fs::path& path, int seconds) {
  // Checks every 100 ms, ten times a second; with 0 seconds only the final check runs.
  for (int i = 0; i < seconds * 10; ++i) {
    if (!fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !fs::exists(path);
}

}  // namespace ferry::wine
