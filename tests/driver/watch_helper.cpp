// ferry-watch: runs a program the way ferry-driver does (message boxes answered and
// reported, a wizard cancelled, a time limit) and reports what it changed in the
// places of the registry where an installer could write: the roots and their first
// levels, the software keys of both registry views, the uninstall, run and run-once
// keys, shared-DLL counts, fonts and the pending renames. The corruption campaign
// (fuzz/corrupt_campaign.py) runs every damaged installer through it.
//   ferry-watch [--timeout MS] [--answer ok|yes|no|cancel] [--delete-key ROOT\KEY]...
//               PROGRAM [ARGS...]
// --delete-key removes a key (both registry views) before the run, so that each run
// starts from the same registry; KEY is written as this program prints keys.
// Prints "box: TITLE | TEXT" per message box, "wizard" when the program's main window
// came up, "registry: + KEY" (new key), "registry: - KEY" (key gone),
// "registry: ~ KEY [VALUE]" (new or changed value), "registry: x KEY [VALUE]" (value
// gone), "timeout" when the program was killed at the limit, and "exit: CODE" (full
// signed exit code); exits with 0 (2 on a usage error). Names are printed with %NN
// for control characters, bytes above 126 and "%".
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "win_test_util.h"

namespace {

// One place to watch: a key, the registry view, and how many levels below it to read.
struct WatchPoint {
  HKEY root;
  const char* rootName;
  const char* path;
  REGSAM view;  // KEY_WOW64_32KEY or KEY_WOW64_64KEY
  int depth;
  bool values;  // read the values of every key visited (false: names of keys only)
};

const WatchPoint kWatchPoints[] = {
    {HKEY_CURRENT_USER, "HKCU", "", KEY_WOW64_64KEY, 2, true},
    {HKEY_USERS, "HKU", "", KEY_WOW64_64KEY, 2, true},
    {HKEY_LOCAL_MACHINE, "HKLM", "", KEY_WOW64_64KEY, 1, true},
    {HKEY_LOCAL_MACHINE, "HKLM32", "Software", KEY_WOW64_32KEY, 1, true},
    {HKEY_LOCAL_MACHINE, "HKLM", "Software", KEY_WOW64_64KEY, 1, true},
    {HKEY_LOCAL_MACHINE, "HKLM32", "Software\\Classes", KEY_WOW64_32KEY, 1, false},
    {HKEY_LOCAL_MACHINE, "HKLM", "Software\\Classes", KEY_WOW64_64KEY, 1, false},
    {HKEY_CURRENT_USER, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion", KEY_WOW64_64KEY, 2, true},
    {HKEY_LOCAL_MACHINE, "HKLM32", "Software\\Microsoft\\Windows\\CurrentVersion", KEY_WOW64_32KEY, 2, true},
    {HKEY_LOCAL_MACHINE, "HKLM", "Software\\Microsoft\\Windows\\CurrentVersion", KEY_WOW64_64KEY, 2, true},
    {HKEY_LOCAL_MACHINE, "HKLM32", "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", KEY_WOW64_32KEY, 0, true},
    {HKEY_LOCAL_MACHINE, "HKLM", "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", KEY_WOW64_64KEY, 0, true},
    {HKEY_LOCAL_MACHINE, "HKLM", "System\\CurrentControlSet\\Control\\Session Manager", KEY_WOW64_64KEY, 0, true},
};

// Key path -> value name -> hash of type and data ("" for the key itself).
using Snapshot = std::map<std::string, std::map<std::string, uint64_t>>;

uint64_t Hash(DWORD type, const BYTE* data, DWORD size) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  for (int i = 0; i < 4; ++i) mix(uint8_t(type >> (8 * i)));
  for (DWORD i = 0; i < size; ++i) mix(data[i]);
  return h;
}

void Read(HKEY key, const std::string& name, int depth, bool values, Snapshot& out) {
  auto& entry = out[name];
  entry[""] = 0;
  if (values) {
    std::vector<char> valueName(16384);
    std::vector<BYTE> data(65536);
    for (DWORD i = 0;; ++i) {
      DWORD nameSize = DWORD(valueName.size()), dataSize = DWORD(data.size()), type = 0;
      LONG r = RegEnumValueA(key, i, valueName.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r == ERROR_MORE_DATA) {
        entry["[" + std::string(valueName.data(), nameSize) + "]"] = 1;  // a very large value: present
        continue;
      }
      if (r != ERROR_SUCCESS) break;
      entry["[" + std::string(valueName.data(), nameSize) + "]"] = Hash(type, data.data(), dataSize);
    }
  }
  if (depth <= 0) return;
  std::vector<std::string> children;
  char childName[512];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof childName;
    if (RegEnumKeyExA(key, i, childName, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(childName, size);
  }
  for (const std::string& child : children) {
    const std::string path = name + "\\" + child;
    HKEY sub;
    if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) {
      out[path][""] = 0;
      continue;
    }
    Read(sub, path, depth - 1, values, out);
    RegCloseKey(sub);
  }
}

Snapshot Take() {
  Snapshot s;
  for (const WatchPoint& w : kWatchPoints) {
    HKEY key;
    if (RegOpenKeyExA(w.root, w.path, 0, KEY_READ | w.view, &key) != ERROR_SUCCESS) continue;
    std::string name = std::string(w.rootName) + (*w.path ? "\\" : "") + w.path;
    Read(key, name, w.depth, w.values, s);
    RegCloseKey(key);
  }
  return s;
}

// A name as printed: control characters, bytes above 126 and "%" as %NN, so that the
// printed name can be given back to --delete-key.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '%') {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The name Printable printed.
std::string Unprintable(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void Compare(const Snapshot& before, const Snapshot& after) {
  for (const auto& [key, values] : after) {
    auto old = before.find(key);
    if (old == before.end()) {
      std::printf("registry: + %s\n", Printable(key).c_str());
      for (const auto& [name, hash] : values)
        if (!name.empty()) std::printf("registry: ~ %s %s\n", Printable(key).c_str(), Printable(name).c_str());
      continue;
    }
    for (const auto& [name, hash] : values) {
      auto was = old->second.find(name);
      if (!name.empty() && (was == old->second.end() || was->second != hash))
        std::printf("registry: ~ %s %s\n", Printable(key).c_str(), Printable(name).c_str());
    }
    for (const auto& [name, hash] : old->second)
      if (!name.empty() && !values.count(name))
        std::printf("registry: x %s %s\n", Printable(key).c_str(), Printable(name).c_str());
  }
  for (const auto& [key, values] : before)
    if (!after.count(key)) std::printf("registry: - %s\n", Printable(key).c_str());
}

// "HKCU\Software\X" -> root handle and path; false for an unknown root.
bool SplitKey(const std::string& full, HKEY* root, std::string* path) {
  const size_t slash = full.find('\\');
  const std::string head = full.substr(0, slash);
  *path = slash == std::string::npos ? "" : full.substr(slash + 1);
  if (head == "HKCU") *root = HKEY_CURRENT_USER;
  else if (head == "HKLM") *root = HKEY_LOCAL_MACHINE;
  else if (head == "HKU") *root = HKEY_USERS;
  else if (head == "HKCR") *root = HKEY_CLASSES_ROOT;
  else return false;
  return !path->empty();
}

// Deletes a key and everything below it in one registry view; true when it is gone.
bool DeleteTree(HKEY root, const std::string& path, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return true;
  std::vector<std::string> children;
  char child[512];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof child;
    if (RegEnumKeyExA(key, i, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(child, size);
  }
  RegCloseKey(key);
  for (const std::string& c : children) DeleteTree(root, path + "\\" + c, view);
  const size_t slash = path.rfind('\\');
  HKEY parent = root;
  if (slash != std::string::npos &&
      RegOpenKeyExA(root, path.substr(0, slash).c_str(), 0, KEY_ALL_ACCESS | view, &parent) != ERROR_SUCCESS)
    return false;
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  typedef LONG(WINAPI * DeleteKeyEx)(HKEY, LPCSTR, REGSAM, DWORD);
  HMODULE advapi = GetModuleHandleA("advapi32.dll");
  DeleteKeyEx deleteKeyEx =
      advapi ? reinterpret_cast<DeleteKeyEx>(reinterpret_cast<void*>(GetProcAddress(advapi, "RegDeleteKeyExA"))) : nullptr;
  LONG r = deleteKeyEx ? deleteKeyEx(parent, leaf.c_str(), view, 0) : RegDeleteKeyA(parent, leaf.c_str());
  if (parent != root) RegCloseKey(parent);
  return r == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  int answer = IDNO;
  DWORD timeout = 30000;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (!std::strcmp(argv[i], "--answer") && i + 1 < argc) {
      std::string a = argv[++i];
      answer = a == "yes" ? IDYES : a == "ok" ? IDOK : a == "cancel" ? IDCANCEL : IDNO;
    } else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) {
      timeout = DWORD(std::strtoul(argv[++i], nullptr, 10));
    } else if (!std::strcmp(argv[i], "--delete-key") && i + 1 < argc) {
      HKEY root;
      std::string path;
      if (!SplitKey(Unprintable(argv[++i]), &root, &path)) {
        std::fprintf(stderr, "ferry-watch: not a key: %s\n", argv[i]);
        return 2;
      }
      DeleteTree(root, path, KEY_WOW64_32KEY);
      DeleteTree(root, path, KEY_WOW64_64KEY);
    } else {
      std::fprintf(stderr, "ferry-watch: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: ferry-watch [--timeout MS] [--answer WORD] [--delete-key KEY]... PROGRAM [ARGS...]\n");
    return 2;
  }
  std::string program = argv[i++];
  std::string arguments;
  for (; i < argc; ++i) arguments += (arguments.empty() ? "" : " ") + std::string(argv[i]);

  const Snapshot before = Take();
  std::vector<wintest::SeenBox> boxes;
  bool sawWizard = false;
  const DWORD code = wintest::RunProgram(program, arguments, &boxes, answer, timeout, true, &sawWizard);
  const Snapshot after = Take();
  for (const wintest::SeenBox& b : boxes)
    std::printf("box: %s | %s\n", Printable(b.title).c_str(), Printable(b.text).c_str());
  if (sawWizard) std::printf("wizard\n");
  Compare(before, after);
  if (code == 0x7FFFFFFF) std::printf("timeout\n");
  std::printf("exit: %ld\n", long(int32_t(code)));
  std::fflush(stdout);
  return 0;
}
