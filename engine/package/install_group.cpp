#include "package/install_group.h"

#include "text/memory.h"

namespace {

bool IsParentToken(const char* s) {
  const char* token = "#parent#";
  for (; *s && *token; ++s, ++token) {
    char c = (*s >= 'A' && *s <= 'Z') ? char(*s - 'A' + 'a') : *s;
    if (c != *token) return false;
  }
  return *s == 0 && *token == 0;
}

}  // namespace

void DiscoverDefaultFolder(GroupSlot& slot) {
  // The group's own default folder, as written (folder variables stay unexpanded
  // until expansion lands). A group without one, or with "#parent#", inherits the
  // folder of the group before it. Looking up an earlier installation in the
  // registry or an INI file comes with folder variables.
  const char* folder = slot.strings[kGroupDefaultFolder];
  if (folder && !IsParentToken(folder) && gEngine.run.currentInstallDir)
    CopyText(gEngine.run.currentInstallDir, folder, kPathSize);
}
