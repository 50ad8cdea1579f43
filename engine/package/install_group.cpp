#include "package/install_group.h"

void DiscoverDefaultFolder(GroupSlot& slot) {
  (void)slot;  // currentInstallDir stays as it is until folder discovery lands
}
