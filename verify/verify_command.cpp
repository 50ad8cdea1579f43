/*
 * Adds the verify subcommand to a CLI11 app, with each option writing straight into a
 * VerifyCommand field. RunVerifyCommand, called after parsing, hands those options to Verify,
 * prints the chosen report, writes the HTML page when one was asked for, and returns the
 * VerifyStatus as the exit code.
 */
#include "verify/verify_command.h"

#include <cstdio>

#include "builder/output_file.h"

namespace ferry::wine {

void AddVerifyCommand(CLI::App& app, VerifyCommand* c) {
  // The exit codes named in this help text are the VerifyStatus values.
  c->command = app.add_subcommand(
      "verify",
      "Run an installer in a throwaway Wine prefix, report everything it changed, uninstall it and report what "
      "is left (exit code 0: clean; 2: the installation failed; 4: the uninstallation failed or left something)");
  CLI::App* v = c->command;
  v->add_option("installer", c->options.installer, "The installer to verify")->required();
  v->add_option("--group", c->options.group, "The install group to choose on the wizard's group page, from 0");
  v->add_flag("--wizard", c->options.wizard,
              "Walk the wizard with Next to the end (accepting a licence) and keep a picture of every page");
  v->add_option("--args", c->options.arguments, "More switches for the installer, as one string");
  v->add_option("--report", c->report, "Write the report as one self-contained HTML page");
  v->add_flag("--json", c->json, "Print the report as JSON instead of text");
  // Bound to a vector, so the option may be given several times and each pattern is appended.
  v->add_option("--allow", c->options.allow,
                "What the uninstallation may leave: a pattern with * and ? for a path, a registry key or "
                "KEY\\VALUE, or an INI entry 'FILE [SECTION] KEY' (may be repeated)");
  // CLI11 applies the default and checks the range while parsing, so Verify never sees a timeout
  // outside 5..86400.
  v->add_option("--timeout", c->options.timeoutSeconds,
                "Seconds the installer and the uninstaller each get before they are stopped")
      ->default_val(300)
      ->check(CLI::Range(5, 86400));
  v->add_flag("--keep-prefix", c->options.keepPrefix, "Keep the throwaway Wine prefix and say where it is");
}

int RunVerifyCommand(const VerifyCommand& c) {
  // The lambda captures nothing, so it converts to the plain function pointer Verify takes. Each
  // line is flushed at once so progress shows while Wine is running.
  VerifyResult r = Verify(c.options, [](const char* line) {
    std::fprintf(stderr, "verify: %s\n", line);
    std::fflush(stderr);
  });
  const std::string out = c.json ? ReportJson(r) : ReportText(r);
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  if (!c.report.empty()) {
    const std::string html = ReportHtml(r);
    WriteFileAtomically(c.report, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(html.data()), html.size()),
                        false);
    std::fprintf(stderr, "verify: report written to %s\n", c.report.c_str());
  }
  if (c.options.keepPrefix) std::fprintf(stderr, "verify: the Wine prefix is kept in %s\n", r.prefix.c_str());
  // 0, 2 or 4, passed on as the process's exit code.
  return r.status;
}

}  // namespace ferry::wine
