// Host stand-in for default folder discovery: the host build (native tests, fuzzers)
// has no registry and no Windows file names, so the group's default folder is taken
// and expanded; a group without one, or with "#parent#", keeps the folder of the group
// before it.
#include "package/install_group.h"
#include "text/folder_variables.h"

void CanonicaliseFolderPath(char*) {}

void DiscoverDefaultFolder(GroupSlot& slot) {
  char* installDir = gEngine.run.currentInstallDir;
  if (!installDir) return;
  const char* folder = slot.strings[kGroupDefaultFolder];
  if (folder && !IsParentToken(folder)) ExpandVariables(installDir, folder, kPathSize);
}
