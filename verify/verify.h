// `ferry verify setup.exe`: runs an installer in a throwaway Wine prefix, records
// everything it changed, saves its wizard's pages, runs the uninstaller it registered
// and records what that left behind. The result feeds three reports (text, JSON,
// HTML) and the exit status that CI steps test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "verify/changes.h"

namespace ferry::wine {

struct VerifyOptions {
  std::filesystem::path installer;
  int group = -1;                     // install group chosen on the group page; -1: the package's
  bool wizard = false;                // walk the wizard with Next, saving each page
  std::string arguments;              // more switches for setup.exe, split at blanks outside quotes
  std::vector<std::string> allow;     // patterns of what the uninstaller may leave
  int timeoutSeconds = 300;           // for each of the installer and the uninstaller
  bool keepPrefix = false;            // leave the throwaway prefix for a look afterwards
};

// A page of the wizard as the user saw it.
struct PagePicture {
  std::string name;          // "page-01"
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> png;  // the picture as a PNG file
};

// One program run: the installer or an uninstaller.
struct ProgramRun {
  std::string command;  // what was run, as Windows would see it
  long exitCode = 0;
  bool timedOut = false;
  std::vector<std::string> boxes;  // message boxes answered, "TITLE | TEXT"
  std::string meaning;             // the exit code in words
  std::vector<std::string> stillRunning;  // programs it left running
};

// Exit statuses of verify.
enum VerifyStatus {
  kVerifyClean = 0,          // installed, and the uninstaller left nothing (but what --allow names)
  kVerifyInstallFailed = 2,  // the installer failed, hung or could not be run
  kVerifyLeftovers = 4,      // the uninstall failed, is missing, or left something behind
};

struct VerifyResult {
  std::string installer;     // as given
  std::string mode;          // "silent" or "wizard"
  std::string prefix;        // the throwaway prefix (gone unless kept)
  ProgramRun install;
  Changes installed;         // before -> after the installation
  std::vector<PagePicture> pages;
  std::vector<ProgramRun> uninstalls;  // one per registration the installation added
  Changes leftovers;         // before -> after the uninstallation
  size_t leftoverCount = 0;  // leftovers not allowed
  double seconds = 0;
  int status = kVerifyClean;
  std::vector<std::string> reasons;  // why status is not 0, one line each
};

// Runs the whole verification. Throws ferry::UserError when it cannot run at all (no
// such installer, Wine or Xvfb missing: the message names the Debian packages).
// progress receives one line per step.
VerifyResult Verify(const VerifyOptions& options, void (*progress)(const char*));

// The exit code of setup.exe or an uninstaller in words.
std::string ExitMeaning(long code, bool uninstaller);

// Splits a command line at blanks outside double quotes; quotes stay in the words.
std::vector<std::string> SplitArguments(const std::string& text);

// The three reports.
std::string ReportText(const VerifyResult& r);
std::string ReportJson(const VerifyResult& r);
std::string ReportHtml(const VerifyResult& r);

// Text for an HTML page: & < > " ' written as references.
std::string HtmlEscaped(const std::string& text);

// A 24-bit BMP file (as the driver saves pages) as a PNG file; false when the BMP is
// not one that can be read.
bool PngFromBmp(const std::vector<uint8_t>& bmp, PagePicture* out);

}  // namespace ferry::wine
