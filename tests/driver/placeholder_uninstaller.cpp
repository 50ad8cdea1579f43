// A stand-in uninstaller for tests until Ferry's own uninstaller exists: it carries
// the dialog resource that identifies the uninstaller and does nothing else.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
