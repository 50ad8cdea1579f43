#include "verify/prefix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "verify/wine_runner.h"

namespace ferry::wine {

namespace fs = std::filesystem;

namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The text Wine prints for its version: a template made by another Wine is made anew.
std::string WineVersion() {
  Command c = RunCommand("wine --version");
  return c.status == 0 ? c.output : "";
}

// Holds an exclusive lock on file while it lives.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

// "KEY=value" pairs of a process's environment; empty when it cannot be read.
std::string ReadProcFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<MissingTool> MissingTools() {
  std::vector<MissingTool> missing;
  if (!OnPath("wine")) missing.push_back({"wine", "wine wine32:i386 wine64"});
  if (!OnPath("wineserver")) missing.push_back({"wineserver", "wine"});
  if (!OnPath("Xvfb")) missing.push_back({"Xvfb", "xvfb"});
  return missing;
}

fs::path CacheFolder() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') return fs::path(x) / "ferry";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".cache" / "ferry";
}

Display::~Display() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool Display::Start(std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) {
    *error = "cannot start Xvfb: no pipe";
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    *error = "cannot start Xvfb";
    return false;
  }
  // Xvfb writes the number of the display it took once it accepts connections.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    *error = "Xvfb did not start (is the package xvfb complete?)";
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

bool EnsureTemplate(const fs::path& cache, void (*tell)(const char*), std::string* error) {
  std::error_code ec;
  fs::create_directories(cache, ec);
  const fs::path folder = cache / "wine-template";
  const fs::path marker = folder / ".ferry-template";
  // The marker names the way the template is made and the Wine that made it.
  const std::string version = "ferry-template-2\n" + WineVersion();
  FileLock lock(cache / "wine-template.lock");
  if (ReadText(marker) == version && !version.empty()) return true;
  if (tell) tell("making a clean Wine prefix to copy for every run (once per Wine version; 15-30 s)");
  fs::remove_all(folder, ec);
  fs::remove(cache / "wine-template.files.json", ec);
  // The runner script makes the prefix with Ferry's settings (no crash dialogs, no
  // menu entries, folders of its own instead of links into the home folder, window
  // frames drawn by Wine); its server is then ended so that the copy is at rest.
  const std::string saved = std::getenv("FERRY_WINEPREFIX") ? std::getenv("FERRY_WINEPREFIX") : "";
  UsePrefix(folder);
  // The current user's uninstall key, which Windows has and installers only add to.
  Command c = RunWine({"reg", "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/f"});
  RunCommand("WINEPREFIX=" + ShellQuote(folder.string()) + " wineserver -k; WINEPREFIX=" +
             ShellQuote(folder.string()) + " wineserver -w");
  if (saved.empty())
    unsetenv("FERRY_WINEPREFIX");
  else
    UsePrefix(saved);
  if (!fs::exists(folder / "drive_c" / "windows")) {
    *error = "Wine could not make a prefix in " + folder.string() + ": " + c.output;
    return false;
  }
  WriteText(marker, version);
  return true;
}

bool CloneTemplate(const fs::path& cache, fs::path* prefix, std::string* error) {
  // Copies left by runs that were killed before they could remove theirs (a run
  // never takes a day).
  std::error_code ec;
  const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const fs::directory_entry& e : fs::directory_iterator(cache, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("run-", 0) == 0 && name.size() == 10 && e.is_directory(ec) && !e.is_symlink(ec) &&
        e.last_write_time(ec) < dayAgo)
      DiscardPrefix(e.path());
  }
  std::string pattern = (cache / "run-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    *error = "cannot make a folder in " + cache.string() + ": " + std::strerror(errno);
    return false;
  }
  *prefix = pattern;
  // Copies keep links (drive Z:) as links and share blocks where the file system can.
  Command c = RunCommand("/bin/cp -a --reflink=auto " + ShellQuote((cache / "wine-template").string() + "/.") + " " +
                         ShellQuote(pattern));
  if (c.status != 0) {
    *error = "cannot copy the Wine prefix template: " + c.output;
    fs::remove_all(*prefix, ec);
    return false;
  }
  return true;
}

bool SeparateFromHost(const fs::path& prefix, const fs::path& work, std::string* error) {
  const fs::path devices = prefix / "dosdevices";
  std::error_code ec;
  // Every drive letter that leads out of the prefix goes (Z: is the Linux root).
  for (const fs::directory_entry& e : fs::directory_iterator(devices, ec)) {
    const std::string name = Lower(e.path().filename().string());
    if (name.size() != 2 || name[1] != ':' || !e.is_symlink(ec)) continue;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (target == "../drive_c") continue;
    fs::remove(e.path(), ec);
    if (ec) {
      *error = "cannot remove the drive " + name + " of the throwaway prefix: " + ec.message();
      return false;
    }
  }
  fs::create_directory_symlink(work, devices / "v:", ec);
  if (ec) {
    *error = "cannot give the throwaway prefix its drive V: " + ec.message();
    return false;
  }
  MapHostFolder('V', work);
  return true;
}

void DiscardPrefix(const fs::path& prefix) {
  if (prefix.empty()) return;
  RunCommand("WINEPREFIX=" + ShellQuote(prefix.string()) + " wineserver -k >/dev/null 2>&1; WINEPREFIX=" +
             ShellQuote(prefix.string()) + " timeout 20 wineserver -w >/dev/null 2>&1");
  std::error_code ec;
  fs::remove_all(prefix, ec);
}

std::vector<std::string> WaitForPrograms(const fs::path& prefix, int seconds) {
  // Wine's own programs, which run as long as its server does.
  static const std::set<std::string> kWineOwn = {"services.exe", "winedevice.exe", "plugplay.exe", "explorer.exe",
                                                 "rpcss.exe",    "svchost.exe",    "conhost.exe",  "tabtip.exe",
                                                 "wineboot.exe", "start.exe"};
  const std::string wanted = "WINEPREFIX=" + prefix.string();
  std::vector<std::string> running;
  for (int turn = 0; turn <= seconds * 5; ++turn) {
    running.clear();
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
      const std::string pid = e.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string env = ReadProcFile(e.path() / "environ");
      bool ours = false;
      for (size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
        if (env.compare(at, wanted.size() + 1, wanted + '\0') == 0 ||
            (env.compare(at, wanted.size(), wanted) == 0 && at + wanted.size() == env.size()))
          ours = true;
        if (env.find('\0', at) == std::string::npos) break;
      }
      if (!ours) continue;
      std::string cmd = ReadProcFile(e.path() / "cmdline");
      cmd = cmd.substr(0, cmd.find('\0'));
      const size_t slash = cmd.find_last_of("/\\");
      const std::string name = Lower(slash == std::string::npos ? cmd : cmd.substr(slash + 1));
      if (name.empty() || name.find(".exe") == std::string::npos || kWineOwn.count(name)) continue;
      running.push_back(name);
    }
    if (running.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return running;
}

}  // namespace ferry::wine
