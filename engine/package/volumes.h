// Volumes of a file archive that goes on beyond the package file: setup.D01,
// setup.D02 ... beside it, each a u32 length and then that many archive bytes. The
// archive reader (stream_reader.h) moves from one to the next in the middle of a
// stream; SeekArchive (install/archive.h) moves to any offset.
#pragma once

#include "base/platform.h"

// Installation errors the volumes report (entries of message table 7).
constexpr int kVolumeDeclined = 15;  // the user gave up the disk prompt
constexpr int kVolumeMissing = 18;   // a volume is missing or damaged; errorSubject names it

// The path of volume `number` (0 = the package itself): the package path with its
// extension replaced by ".D01", ".D02" ... (".D100" past 99). out holds kPathSize bytes.
void VolumePath(char* out, int number);

// Closes the current volume and opens the next one, positioned at its first archive
// byte; the archive reader state follows. A volume that cannot be opened, or whose
// length field cannot be read, is missing: in a temporary copy (/DEL) the user is
// asked for its disk until it can be read or the user gives up; the give-up cancels
// the installation (installStatus 15; the caller stops and the installation is
// abandoned once the current entry's files are closed). Without a prompt, or with
// message boxes suppressed, volumeError becomes 18 and errorSubject names the volume.
// Returns the new handle, or null with volumeError set.
FileRef OpenNextVolume();

// Reports the current volume as damaged (it ended before the length it announces):
// volumeError 18, errorSubject = its path.
void ReportShortVolume();
