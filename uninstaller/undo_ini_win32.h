// Undoing the INI entries of one installation (the prepared block's INI value list).
#pragma once

#include "uninstaller/log_reader.h"
#include "uninstaller/undo_win32.h"

namespace uninstall {

// Removes every INI value the run lists, a section left without values, and an INI
// file left empty; what stays is counted and listed.
void UndoIniValues(Removal* r, const LogRun& run);

}  // namespace uninstall
