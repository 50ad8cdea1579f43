// Code signing at build time: the project's [signing] command (osslsigncode on Linux,
// signtool on Windows) is run on the uninstaller before it goes into the package, so
// that the installed copy carries a signature, and on the finished installer.
//
// The command is a template of words. {in} and {out} stand for the unsigned program
// and the file the signed one is to be written to (osslsigncode's -in and -out); a
// command that signs in place (signtool) names the file as {file}. {env:NAME} is the
// value of environment variable NAME, so that a password stays out of the project.
// The words are split like a shell's (blanks separate, quotes group, a backslash
// escapes the next character), but no shell runs: the program is started directly,
// each placeholder fills a word of its own however many blanks its value holds, and
// nothing in a path or a variable is read as a command. The command runs in the
// project's folder, so a certificate may be named relative to the project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ferry {

struct SigningCommand {
  std::vector<std::string> words;  // split, placeholders still in them
  std::filesystem::path folder;    // where it runs: the project's folder
  std::string file;                // the project file and the line of the command, for messages
  int line = 0;
};

// Splits a command template into words. Returns "" or what is wrong: unbalanced
// quotes, an unknown placeholder, no program, or neither {in} and {out} nor {file}.
std::string ParseSigningCommand(const std::string& text, std::vector<std::string>* words);

// The words with the placeholders filled in (a UserError for an unset variable).
std::vector<std::string> FillSigningCommand(const SigningCommand& command, const std::string& in,
                                            const std::string& out);

// Runs the command on a copy of program in a private temporary folder and returns the
// signed bytes; `what` names the program in messages ("the uninstaller"). A command
// that cannot start, fails, or leaves no sound 32-bit Windows program is a UserError;
// nothing is left behind.
std::vector<uint8_t> SignProgram(const SigningCommand& command, std::span<const uint8_t> program,
                                 const std::string& what);

}  // namespace ferry
