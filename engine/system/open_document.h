// Opening a document or web address with its registered program.
#pragma once

#include <cstddef>

// Opens path through the shell; when the shell cannot, runs the open command that
// is registered for extension (".htm", ".txt" ...) with the path. True on success.
bool OpenDocument(const char* path, const char* extension);

// The program and arguments that the open command registered for a document type
// (registered, from HKEY_CLASSES_ROOT) runs for path. Environment strings are
// expanded; the program is the quoted first word, or the first word, or an
// unquoted full path up to ".exe"; a full path is kept, a bare name ("notepad.exe",
// "notepad") is looked for in the system folder, then the Windows folder, and
// anything else is refused: nothing is looked up in the current folder or the setup
// program's. The arguments are the rest of the command up to its first %1 (quoted
// or not; what follows is dropped), then path in double quotes. program receives
// MAX_PATH + 32 bytes, arguments capacity bytes (kOpenArgumentsSize is enough).
// False when the command names no program that may be started, or the arguments do
// not fit.
constexpr size_t kOpenArgumentsSize = 3 * 260 + 32;
bool PrepareOpenCommand(const char* registered, const char* path, char* program, char* arguments, size_t capacity);
