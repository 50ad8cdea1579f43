// The main window and the wizard's part of the process entry: creating the window
// and its frame, theming, the restart prompt and the closing steps.
#pragma once

// Window class of the main window; a second engine finds the first through it.
#define FERRY_MAIN_WINDOW_CLASS "WendalClass"

// Message of the single-instance probe, answered with pathHash for wParam 1, lParam 2.
constexpr unsigned kInstanceProbeMessage = 0x8001;

// Creates mainWindow (full screen in framed mode, else sized so that its client area
// is the wizard's size, centred) and the frame dialog inside it; 1 on success.
int CreateMainWindow();

// Asks the theme library, when there is one, to theme only the windows' frames.
void RestrictThemingToFrame();

// The run with a wizard: theming, the main window and the wizard. false when the
// window could not be created.
bool RunWithWizard();

// The restart question after the wizard (template 131 owned by the frame); true when
// the user chose to restart now.
bool AskToRestart();

// The closing steps of a run with a window: hides mainWindow, offers the restart when
// one is pending, destroys the window and runs the message loop until it is gone.
void CloseWizard();
