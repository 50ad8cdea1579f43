#include "wine_harness.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>

namespace harness {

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

std::string WindowsPath(const std::filesystem::path& p) {
  std::string s = std::filesystem::absolute(p).lexically_normal().string();
  for (char& ch : s)
    if (ch == '/') ch = '\\';
  return "Z:" + s;
}

InstallerRun RunUnderWine(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          Answer answer, int timeoutMs) {
  static const char* words[] = {"ok", "yes", "no", "cancel"};
  std::string cmd = ShellQuote(FERRY_WINE_RUN) + " " + ShellQuote(FERRY_DRIVER) + " --answer " +
                    words[int(answer)] + " --timeout " + std::to_string(timeoutMs) + " " +
                    ShellQuote(WindowsPath(program));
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
    if (line.rfind("exit: ", 0) == 0) {
      run.exitCode = std::stol(line.substr(6));
      sawExit = true;
    }
  }
  if (!sawExit) run.timedOut = true;
  return run;
}

}  // namespace harness
