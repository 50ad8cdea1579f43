// The engine stub's entry: everything else lives in the engine library.
#include <windows.h>

#include "startup/engine_main.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
  HardenLibrarySearch();
  return RunEngine(instance, commandLine, showCommand);
}
