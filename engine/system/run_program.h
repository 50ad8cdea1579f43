// Starting other programs.
#pragma once

// Starts program (quoted on the command line) with arguments, from the program's
// own folder. With wait, keeps the windows alive until it ends. False when it could
// not be started, and for a program that is not named by its full path (nothing is
// ever looked up); its exit code is not used.
bool RunProgram(const char* program, const char* arguments, bool wait);
