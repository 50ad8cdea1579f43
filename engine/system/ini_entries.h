// The current install group's INI entries: keys written into INI files.
#pragma once

// Applies the current group's INI entry set once; failures skip the record.
void ApplyIniEntries();
