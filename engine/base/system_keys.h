// Registry keys of the system that installations write and the uninstaller undoes:
// where uninstall registrations live, the shared-DLL use counts, the fonts list and
// the commands run once at the next start. One copy, for the engine and the
// uninstaller alike. Portable (names only).
#pragma once

// Plain constexpr (one copy per file that uses it) rather than inline variables: the
// engine is compiled for link-time optimisation and the tests are not, and the two
// kinds of object cannot share one inline definition.

// Below HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER; the product's key name follows.
constexpr char kUninstallKeyPrefix[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Below HKEY_LOCAL_MACHINE: one value per shared file, named by its full path.
constexpr char kSharedDllsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// Below HKEY_LOCAL_MACHINE (else HKEY_CURRENT_USER).
constexpr char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Below HKEY_LOCAL_MACHINE: the fonts list of the NT family, or of Windows 95/98/Me.
inline const char* FontsKeyFor(bool nt) {
  return nt ? "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts"
            : "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";
}
