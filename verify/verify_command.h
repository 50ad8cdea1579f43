// The command line of `ferry verify`: its options on the ferry command, and the run
// that prints the report and gives the exit status.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "verify/verify.h"

namespace ferry::wine {

struct VerifyCommand {
  VerifyOptions options;
  std::string report;  // the HTML page to write, or empty
  bool json = false;   // JSON on stdout instead of text
  CLI::App* command = nullptr;
};

// Adds the verify subcommand to app, filling c when it is given.
void AddVerifyCommand(CLI::App& app, VerifyCommand* c);

// Runs it: the report on stdout (text or JSON), the HTML page when asked, progress on
// stderr. Returns the exit status (VerifyStatus). Throws UserError as Verify does.
int RunVerifyCommand(const VerifyCommand& c);

}  // namespace ferry::wine
