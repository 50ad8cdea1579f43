// The few things ferry asks of the operating system that differ between Linux and
// Windows: code page conversion, making files and folders that never go through an
// existing file or link, putting a file in place, starting a program, the command
// line and the program's own path. platform_posix.cpp and platform_windows.cpp each
// give one side; the rest of the builder is the same on both.
//
// Strings are UTF-8 on both sides. On Windows a std::filesystem::path made from a
// char string would read it in the machine's ANSI code page, so paths that come from
// the command line or a project file are made with PathFromUtf8, and shown with Utf8Of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferry::platform {

// The program's arguments as UTF-8 (on Windows from the wide command line, so that
// names outside the ANSI code page arrive whole), argv[0] included.
std::vector<std::string> Arguments(int argc, char** argv);

// Sets up the standard streams: a Windows console is told that ferry writes UTF-8.
void PrepareConsole();

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path& path);

// The running executable's own path, links resolved; empty when the system does not say.
std::filesystem::path OwnExecutable();

// The value of environment variable `name` as UTF-8, or nullopt when it is not set.
std::optional<std::string> Environment(const std::string& name);

// Whether the system converts text to and from Windows code page `codepage`.
bool KnownCodePage(unsigned codepage);

// utf8 in code page `codepage`, or nullopt when a character has no place in it (or the
// code page is unknown).
std::optional<std::string> EncodeCodePage(std::string_view utf8, unsigned codepage);

// Code page text as UTF-8; each byte (or byte pair) without a character becomes
// `replacement`. nullopt when the code page is unknown.
std::optional<std::string> DecodeCodePage(std::string_view text, unsigned codepage, std::string_view replacement);

// Makes folder `path` when it is missing. Returns "" when it is (now) a folder, or why
// not; a file or a link of that name is left alone and reported as in the way.
std::string MakeFolder(const std::filesystem::path& path);

// Writes bytes to a new file `path`; an existing file or link of that name is never
// written through. Returns "" or why not ("... already exists" when the name is taken).
std::string WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool executable);

// Renames `from` over `to` in one step, replacing a file of that name. "" or why not.
std::string RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Runs words[0] (found on PATH when it names no folder) with the other words as its
// arguments, each passed as one argument whatever it holds, in folder `folder`; its
// standard output goes to ferry's standard error. Returns its exit code, or -1 (with
// *error) when it could not be started or did not end normally.
int RunProgram(const std::vector<std::string>& words, const std::filesystem::path& folder, std::string* error);

}  // namespace ferry::platform
