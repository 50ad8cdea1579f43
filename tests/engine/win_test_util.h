// Helpers of the Windows tests: temporary files, running the stub, answering its
// message boxes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace wintest {

std::string TempFolder();  // a fresh folder for one test, with a trailing backslash
bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReadBytes(const std::string& path);

// A message box seen and answered by the watcher.
struct SeenBox {
  std::string title;
  std::string text;
};

// Starts program with arguments, answers each message box it shows by pressing
// button `answer` (IDOK, IDYES, IDNO ...; a box without it gets Yes, OK or Cancel)
// and recording it, and returns the exit code (or 0x7FFFFFFF when the program did not
// end within timeoutMs and was killed). With cancelWizard, a wizard that comes up is
// ended once with its Cancel button.
// sawWizard, when given, tells whether the program's main window came up.
DWORD RunProgram(const std::string& program, const std::string& arguments, std::vector<SeenBox>* boxes,
                 int answer = IDOK, DWORD timeoutMs = 30000, bool cancelWizard = true, bool* sawWizard = nullptr);

// The engine's main window (class "WendalClass") of process pid, or null.
HWND MainWindowOf(DWORD pid);

// Saves the part of the screen under area as a 24-bit BMP file.
bool SaveScreenArea(const RECT& area, const std::string& path);

// Starts program and walks its wizard to the end: before each press of Next (id 1)
// the wizard's window is saved as PREFIX01.bmp, PREFIX02.bmp ..., and the places of its
// visible controls as PREFIX01.txt ... (parent, id, class, rectangle, parent's client
// rectangle, in pixels from the window's top left); questions are answered with Yes
// (notices with OK). With group >= 0, the group page's button of that install group
// (counted from 0) is chosen before Next. Returns the exit code as RunProgram does.
DWORD WalkWizard(const std::string& program, const std::string& arguments, const std::string& screenshotPrefix,
                 std::vector<SeenBox>* boxes, DWORD timeoutMs = 60000, int group = -1);

}  // namespace wintest
