// scope = "user": a product installed for the current user only, without
// administrator rights. Everything it writes must then be the user's own: its folder
// under the user's profile, its registry values under HKEY_CURRENT_USER, its shortcuts
// in the user's start menu and desktop. Writing to a machine-wide place would fail for
// an unelevated installer (or silently land elsewhere), so the project is refused at
// build time, with the line of the setting and what would be right.
#pragma once

#include "builder/project_model.h"

namespace ferry {

// Throws UserError naming the first machine-wide place the per-user project writes to.
void CheckUserScope(const model::Project& p);

}  // namespace ferry
