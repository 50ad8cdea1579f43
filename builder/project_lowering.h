// Lowers a project's model (project_model.h) into the values of the package's
// records (project.h): flag words become bits, destinations, pages and roots their
// numbers, defaults fill what the project leaves out (texts, pages, folder names, the
// uninstaller's entry), and texts go into their group's code page.
//
// What can only be judged here is refused here, as a UserError with the project
// file's line: a text its code page cannot hold, a key path or search pattern that
// grows too long in its code page, two entries installing to one place, a fixed page
// of a group that does not exist, a layout change the default layouts cannot take.
#pragma once

#include "builder/project.h"
#include "builder/project_model.h"

namespace ferry {

Project LowerProject(const model::Project& project);

}  // namespace ferry
