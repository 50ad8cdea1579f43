#include "wine_harness.h"

#include <sys/wait.h>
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

namespace harness {

namespace fs = std::filesystem;

Command RunCommand(const std::string& commandLine) {
  Command c{-1, {}};
  std::string full = commandLine + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return c;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) c.output.append(buf.data(), n);
  int status = pclose(pipe);
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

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

Command BuildInstaller(const std::filesystem::path& project, const std::filesystem::path& out) {
  return RunCommand(ShellQuote(FERRY_EXE) + " build " + ShellQuote(project.string()) + " -o " +
                    ShellQuote(out.string()) + " --stub " + ShellQuote(FERRY_STUB_FILE));
}

std::string WindowsPath(const std::filesystem::path& p) {
  std::string s = std::filesystem::absolute(p).lexically_normal().string();
  for (char& ch : s)
    if (ch == '/') ch = '\\';
  return "Z:" + s;
}

namespace {

// Runs program (a path as Windows sees it) through the test driver.
InstallerRun Drive(const std::string& program, const std::vector<std::string>& arguments, Answer answer,
                   int timeoutMs, const std::vector<std::string>& hold, bool keepWizard) {
  static const char* words[] = {"ok", "yes", "no", "cancel"};
  std::string cmd = ShellQuote(FERRY_WINE_RUN) + " " + ShellQuote(FERRY_DRIVER) + " --answer " +
                    words[int(answer)] + " --timeout " + std::to_string(timeoutMs) + " ";
  if (keepWizard) cmd += "--keep-wizard ";
  for (const std::string& h : hold) cmd += "--hold " + ShellQuote(h) + " ";
  cmd += ShellQuote(program);
  for (const std::string& a : arguments) cmd += " " + ShellQuote(a);
  Command c = RunCommand(cmd);
  InstallerRun run{0x7FFFFFFF, false, {}, c.output};
  std::istringstream lines(c.output);
  std::string line;
  bool sawExit = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("box: ", 0) == 0) run.boxes.push_back(line.substr(5));
    if (line == "timeout") run.timedOut = true;
    if (line == "window: seen") run.sawWindow = true;
    if (line.rfind("exit: ", 0) == 0) {
      run.exitCode = std::stol(line.substr(6));
      sawExit = true;
    }
  }
  if (!sawExit) run.timedOut = true;
  return run;
}

}  // namespace

InstallerRun RunUnderWine(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          Answer answer, int timeoutMs, const std::vector<std::string>& hold) {
  return Drive(WindowsPath(program), arguments, answer, timeoutMs, hold, false);
}

InstallerRun RunWindowsProgram(const std::string& program, const std::vector<std::string>& arguments, Answer answer,
                               int timeoutMs, const std::vector<std::string>& hold) {
  return Drive(program, arguments, answer, timeoutMs, hold, false);
}

InstallerRun RunUnattended(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           Answer answer, int timeoutMs) {
  return Drive(WindowsPath(program), arguments, answer, timeoutMs, {}, true);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::filesystem::path TestFolder(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(base && *base ? base : "/tmp") /
                              ("ferry-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path PrefixPath() {
  if (const char* p = std::getenv("FERRY_WINEPREFIX")) return p;
  if (const char* b = std::getenv("FERRY_BUILD_DIR")) return std::filesystem::path(b) / "wineprefix";
  return std::filesystem::path(FERRY_WINE_RUN).parent_path().parent_path() / "build" / "wineprefix";
}

std::filesystem::path DriveC() { return PrefixPath() / "drive_c"; }

Command RunWine(const std::vector<std::string>& arguments) {
  std::string cmd = ShellQuote(FERRY_WINE_RUN);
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

Command BuildProject(const std::filesystem::path& dir, const std::string& project) {
  WriteText(dir / "ferry.toml", project);
  return BuildInstaller(dir / "ferry.toml", dir / "setup.exe");
}

std::string TomlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool QueryRegistry(const std::string& key, const std::string& name, std::string* type, std::string* data,
                   const std::string& view) {
  std::vector<std::string> arguments = {"reg", "query", key, "/v", name};
  if (!view.empty()) arguments.push_back(view);
  Command c = RunWine(arguments);
  if (c.status != 0) return false;
  std::istringstream lines(c.output);
  std::string line;
  while (std::getline(lines, line)) {
    // "    NAME    REG_SZ    DATA"
    size_t at = line.find(name);
    size_t reg = line.find("REG_");
    if (at == std::string::npos || reg == std::string::npos || reg < at) continue;
    size_t typeEnd = line.find_first_of(" \t", reg);
    if (type) *type = line.substr(reg, typeEnd - reg);
    size_t dataStart = typeEnd == std::string::npos ? line.size() : line.find_first_not_of(" \t", typeEnd);
    if (data) *data = dataStart == std::string::npos ? "" : line.substr(dataStart);
    return true;
  }
  return false;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::set<std::string> SnapshotDriveC() {
  std::set<std::string> all;
  const fs::path root = harness::DriveC();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string rel = Lower(fs::relative(it->path(), root, ec).generic_string());
    const std::string name = Lower(it->path().filename().string());
    if (name == "temp" || name == "cache" || rel.rfind("windows/installer", 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    all.insert(rel);
  }
  return all;
}

std::vector<std::string> Difference(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

bool KeyExists(const std::string& key) {
  return harness::RunWine({"reg", "query", key}).status == 0;
}

bool WaitGone(const fs::path& path, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (!fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !fs::exists(path);
}

}  // namespace harness
