// External data entries: entries whose stored data lies in a separate file named
// after the entry's data offset ("<dataOffset>.bin"), fetched from the setup record's
// location into the run's fetch folder in the temporary folder. Before the copy phase
// every such file that will be needed is fetched (the prefetch list, with progress in
// bytes); one still missing in the copy phase is fetched then.
#pragma once

#include <cstdint>

#include "base/platform.h"

// Adds entry to the prefetch list (once), with room for 2 x the group's entry count
// + 2 references; when that cannot be allocated nothing is listed and the data is
// fetched during the copy phase instead.
void AddToPrefetchList(uint8_t* entry);

// PreInstall's end of the list: the prefetch phase is pending when it holds an entry.
void ClosePrefetchList();

// One step of the prefetch phase, called by ExtractNext while a prefetch is pending:
// 1 when one file was fetched, 0 on a failure (installStatus says why); -1 when the
// list is used up (the pending flag is cleared and the copy phase goes on).
int PrefetchStep();

// The entry's data file, fetched when it is not in the fetch folder yet, open for
// reading at its first byte, its size checked against the entry's storedSize; the
// progress bar ends at `to`. Null with installStatus set on failure (12 memory, 16 a
// location that cannot be fetched or a fetched file that cannot be opened, 17 the
// fetch folder), or with installStatus 0 after a cancel request.
FileRef FetchExternalData(const uint8_t* entry, int from, int to);

// Deletes the fetch folder with the data files in it (once, at shutdown), and frees
// the prefetch list.
void RemoveFetchFolder();
void ReleasePrefetchList();
