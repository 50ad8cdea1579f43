// Fetching one external data file: copied from a local-file location or downloaded
// through the system's internet library (wininet.dll from the system folder, loaded
// at the first download). The file is written under a temporary name in the fetch
// folder and given its final name only when it is whole: a transfer that ends early,
// brings more bytes than the entry stores, answers with anything but 200 or is
// redirected leaves nothing behind that a later step could take for the data.
#pragma once

#include <cstdint>

// Fetches location into localPath (which must not exist), expecting exactly
// expectedSize bytes; the progress bar moves from `from` to `to` percent. Pending
// window messages are dispatched after every block, and a cancel request (pageResult
// not 0) stops the transfer. True when localPath now holds the whole file.
bool DownloadFile(const char* localPath, const char* location, uint32_t expectedSize, int from, int to);

// The open download session, opened on the first call (agent text: message 7/0);
// null when the library or one of its functions is missing, or the session cannot
// be opened.
void* OpenDownloadSession();

// Closes the session and releases the library (after the copy phase, and when the
// installation is abandoned).
void CloseDownloadSession();
