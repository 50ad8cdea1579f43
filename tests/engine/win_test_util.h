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
DWORD RunProgram(const std::string& program, const std::string& arguments, std::vector<SeenBox>* boxes,
                 int answer = IDOK, DWORD timeoutMs = 30000, bool cancelWizard = true);

}  // namespace wintest
