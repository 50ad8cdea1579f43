// The current install group's registry entries: values written (string, number,
// binary), values and key trees deleted, in the 64-bit view when asked.
#pragma once

#include <windows.h>

// Applies the current group's registry entry set once; failures skip the record.
void ApplyRegistryEntries();

// Deletes path below root with all its subkeys, bottom-up, in the 64-bit registry
// view when view64 is set (RegDeleteKeyExA, looked up at run time; RegDeleteKeyA
// where it is missing). An empty path is refused with 1010 (ERROR_BADKEY) and nothing
// is deleted. Returns 0 or the first error.
LONG DeleteKeyTree(HKEY root, const char* path, bool view64);
