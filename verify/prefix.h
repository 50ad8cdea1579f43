// Throwaway Wine prefixes for `ferry verify`: a clean prefix is made once into a
// cache folder (the slow part, 15-20 s) and each run gets a copy of it; a private
// Xvfb display; waiting for the programs a run left behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ferry::wine {

// The programs verify needs and the Debian packages that bring them; empty when all
// are there.
struct MissingTool {
  std::string program;
  std::string package;
};
std::vector<MissingTool> MissingTools();

// $XDG_CACHE_HOME/ferry, else ~/.cache/ferry.
std::filesystem::path CacheFolder();

// A private X display on Xvfb, ended with the object.
class Display {
 public:
  Display() = default;
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  // Starts Xvfb and sets $DISPLAY for the programs run later; false with *error.
  bool Start(std::string* error);

 private:
  pid_t pid_ = -1;
};

// Makes sure cache/wine-template holds a clean prefix for this Wine version, making it
// when missing (tell, when given, is called first so the user knows why it takes long).
// Another process making it at the same time is waited for.
bool EnsureTemplate(const std::filesystem::path& cache, void (*tell)(const char*), std::string* error);

// A new folder cache/run-XXXXXX holding a copy of the template; false with *error.
// Copies more than a day old (of runs that were killed) are removed first.
bool CloneTemplate(const std::filesystem::path& cache, std::filesystem::path* prefix, std::string* error);

// Takes the Linux root (drive Z:) away from prefix and makes work its drive V: (for
// the installer, the driver and the pictures), so that what runs in it does not reach
// the host's files by a drive letter; false with *error. Wine is no sandbox: a
// program that means harm can still reach them by other ways.
bool SeparateFromHost(const std::filesystem::path& prefix, const std::filesystem::path& work, std::string* error);

// Ends every Wine process of prefix (its wineserver) and removes the prefix.
void DiscardPrefix(const std::filesystem::path& prefix);

// Waits up to `seconds` until no program of prefix runs but Wine's own services;
// returns the names of those still running (empty when all ended).
std::vector<std::string> WaitForPrograms(const std::filesystem::path& prefix, int seconds);

}  // namespace ferry::wine
