// Checks before the copy phase: required file, install folder, disk space and locked
// files, versions of existing files, earlier installations.
#pragma once

#include <cstdint>

// Free space of the volume of path in KiB; kSpaceUnknown or kSpaceHuge (4 TiB or
// more) in the two edge cases. clusterKB, when given, receives the cluster size in
// KiB (1 when unknown).
constexpr uint32_t kSpaceUnknown = 0xFFFFFFFF;
constexpr uint32_t kSpaceHuge = 0xFFFFFFFE;
uint32_t FreeSpaceKB(const char* path, uint32_t* clusterKB);

// Bit 0: not enough space in the install folder; bit 1: a file that must not be in
// use is in use (errorSubject = that file). Sets the read-only-files flag.
int CheckSpaceAndLocks();

// Fills the folder page's available (1019) and required (1016) space figures.
void ShowSpaceFigures(void* page);

// 0, 5 (the folder is invalid or cannot be created) or -1 (the user declined to
// create it). The folder becomes the current directory and gets one trailing
// backslash.
int CheckInstallFolder();

// For an entry with the version or language check, whose destination is in
// scratchPath: true installs the packaged file, false keeps the existing one.
bool CheckExistingVersion(const uint8_t* entry);

// True when the package's required-file condition holds (or there is none).
bool CheckRequiredFile();

// Runs the uninstaller of an earlier installation of group `group`. True when one ran.
// A per-user registration (which any program of the user can write) is followed by an
// elevated run only when it names a program with the uninstaller's dialog lying in
// the group's install folder; anything else is neither started nor deleted.
bool RemovePreviousVersion(int group, bool otherGroup);
bool RemoveOtherGroupVersions();
bool RemoveOwnPreviousVersion();

// True when the process runs with an administrator's rights in force: on NT, its
// token holds the Administrators group enabled (NT 4, which cannot tell, counts as
// elevated); never on Windows 9x.
bool IsElevated();

