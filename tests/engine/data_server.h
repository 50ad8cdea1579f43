// The test web server of the external data tests (tests/data/data_server.py) seen
// from a Windows test program: started through Wine, which runs the Unix program as it
// is; ended on /quit, and by itself after its life time however the tests end.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "win_test_util.h"

namespace datatest {

// Unix paths (Wine shows / as drive Z:) shared with the server process.
inline std::string WindowsPathOf(const std::string& unix) {
  std::string out = "Z:" + unix;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The server: a Unix process started through Wine, which runs it as it is. It ends on
// /quit, and by itself after its life time however the tests end.
class DataServer {
 public:
  std::string rootUnix, root;  // where the served data files are written
  int port = 0;

  bool Start() {
    const std::string base = std::string(FERRY_EXTERNAL_DATA_DIR) + "/run-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(GetTickCount());
    rootUnix = base + "/root";
    root = WindowsPathOf(rootUnix) + "\\";
    CreateDirectoryA(WindowsPathOf(FERRY_EXTERNAL_DATA_DIR).c_str(), nullptr);
    CreateDirectoryA(WindowsPathOf(base).c_str(), nullptr);
    CreateDirectoryA(root.c_str(), nullptr);
    base_ = WindowsPathOf(base) + "\\";
    portFile_ = WindowsPathOf(base + "/port");
    log_ = WindowsPathOf(base + "/requests.log");
    std::string command = "Z:\\usr\\bin\\python3 " FERRY_DATA_SERVER " --root " + rootUnix + " --port-file " +
                          base + "/port --log " + base + "/requests.log --life 300";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (int i = 0; i < 200 && !port; ++i) {
      const std::vector<unsigned char> text = wintest::ReadBytes(portFile_);
      if (!text.empty()) port = std::atoi(std::string(text.begin(), text.end()).c_str());
      if (!port) Sleep(50);
    }
    return port != 0;
  }

  void Stop() {
    if (!port) return;
    HINTERNET session = InternetOpenA("ferry tests", 0, nullptr, nullptr, 0);
    if (HINTERNET r = InternetOpenUrlA(session, Url("quit").c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0))
      InternetCloseHandle(r);
    InternetCloseHandle(session);
    port = 0;
    // What this run served goes with it.
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((root + "*.bin").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do DeleteFileA((root + found.cFileName).c_str());
      while (FindNextFileA(h, &found));
      FindClose(h);
    }
    RemoveDirectoryA(root.c_str());
    DeleteFileA(portFile_.c_str());
    DeleteFileA(log_.c_str());
    RemoveDirectoryA(base_.c_str());
  }

  // http://127.0.0.1:PORT/MODE/ : the location prefix of one way of serving.
  std::string Url(const std::string& mode) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + mode + (mode == "quit" ? "" : "/");
  }

  // How many requests asked for path so far.
  int Requests(const std::string& path) const {
    const std::vector<unsigned char> log = wintest::ReadBytes(log_);
    const std::string text(log.begin(), log.end());
    int n = 0;
    for (size_t at = text.find(path + "\n"); at != std::string::npos; at = text.find(path + "\n", at + 1)) ++n;
    return n;
  }

 private:
  std::string base_, portFile_, log_;
};

}  // namespace datatest
