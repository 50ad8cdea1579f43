// The engine's switches, each with '/' or '-': the single letters /A /B<n> /DEL /F /H
// /N /R /S<path> /V, and the whole words /SILENT /VERYSILENT /SUPPRESSMSGBOXES
// /DIR=folder /D=folder /NORESTART /HELP /? (any case), which are tried first.
#pragma once

#include <cstddef>

// Sets the run-mode flags of gEngine.run from the command-line tail (without the
// program name). Null or empty text does nothing. /S replaces modulePath, which must
// be allocated (260 bytes) when the text may hold /S.
void ParseCommandLine(const char* text);

// Reads one argument, quoted or up to the next blank, into destination (always
// terminated; characters beyond capacity - 1 are skipped). Returns the position after
// the argument: after the closing quote, or at the blank or end.
const char* ReadArgument(const char* text, char* destination, size_t capacity);

// The process's whole command line past the program's own name, as the engine takes
// it: the name may be quoted and hold blanks (a quote switches quoting on and off);
// the blanks after it are skipped.
const char* ArgumentsAfterProgramName(const char* commandLine);
