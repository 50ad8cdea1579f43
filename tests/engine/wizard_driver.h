// Drives the wizard of this process from a second thread, as a user would: finds the
// wizard's windows, reads control texts by id, presses buttons by id, answers message
// boxes and saves pictures of the screen.
#pragma once

#include <windows.h>

#include <string>

namespace wizdriver {

// The wizard window of the thread guiThread (the thread that runs the wizard).
class Driver {
 public:
  explicit Driver(DWORD guiThread) : thread_(guiThread) {}

  // Waits until the header title (control 1046) reads title; false after timeoutMs.
  bool WaitForTitle(const std::string& title, DWORD timeoutMs = 10000);
  // The text of the first control with this id below the wizard frame ("" if none).
  std::string Text(int id);
  // Whether the control exists, is visible, is enabled; -1 when it does not exist.
  int Enabled(int id);
  int Visible(int id);
  // The check state of a check box or radio button (BST_*), -1 when missing.
  int Checked(int id);
  // Presses a button the way a click does; false when it is missing, hidden or
  // disabled.
  bool Press(int id);
  // Replaces the text of an edit control (its change notification follows).
  bool Type(int id, const std::string& text);
  // Waits for a message box (or the restart prompt when prompt is set) of the wizard's
  // thread, records its text and answers it with button `answer`.
  bool Answer(int answer, std::string* text, DWORD timeoutMs = 10000, bool prompt = false);
  // Saves the wizard's window as a bitmap file (24 bits per pixel).
  bool Screenshot(const std::string& path);
  // Ends the wizard's page loop (as when the session ends): a last resort after a
  // failed step, so that a test never hangs.
  void Abort();

  HWND MainWindow();
  HWND Find(int id);

 private:
  DWORD thread_;
};

}  // namespace wizdriver
