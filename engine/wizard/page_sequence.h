// The walk through the current install group's page sequence: which page comes
// next, in which direction, and when the installation runs without its own page.
#pragma once

// Shows the pages until the wizard ends. frameDialog must exist.
void RunWizard();
