// Host stand-in for the system queries behind the folder variables: the host build
// (native tests, fuzzers) has no Windows folders, so every folder query fails and the
// registry key is absent; the date is the local date of the host.
#include <ctime>

#include "text/folder_variables.h"

namespace {

bool NoFolder(char* out) {
  out[0] = 0;
  return false;
}
bool NoShellFolder(int, char* out) { return NoFolder(out); }
int NoKey(const char*, bool, char* out) {
  out[0] = 0;
  return -1;
}
void HostDate(int* year, int* month, int* day) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  *year = parts.tm_year + 1900;
  *month = parts.tm_mon + 1;
  *day = parts.tm_mday;
}

constexpr FolderSource kHost = {NoFolder, NoFolder, NoFolder, NoShellFolder, NoKey, HostDate};

}  // namespace

const FolderSource& SystemFolderSource() { return kHost; }
