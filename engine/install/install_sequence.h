// The installation from start to end: checks and preparation, the copy phase, and
// what follows it (install log, registrations, the group's system entries).
#pragma once

// Prepares the copy phase; false leaves the reason in installStatus.
bool PreInstall();

// Finishes the installation after the copy phase. flag is 1 when the wizard's page
// sequence started the installation without showing the installation page.
void PostInstall(int flag);

// PreInstall, then ExtractNext until it returns 0 (window messages are dispatched
// between entries), then PostInstall.
void RunInstallation(int flag);

// The uninstall registration ("DisplayName", "UninstallString") of the current group.
void RegisterUninstall();

// Stores the install folder where the group's header says, so a later run finds it.
void RegisterInstallFolder();
