// Install groups: the default folder of a newly loaded group header.
#pragma once

#include "startup/engine_state.h"

// Finds the folder of an earlier installation for the group and leaves the result in
// currentInstallDir. (The registry and INI look-ups come with folder variables; for
// now the default folder is kept as it is.)
void DiscoverDefaultFolder(GroupSlot& slot);
