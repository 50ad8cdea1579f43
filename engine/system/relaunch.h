// Running from a temporary copy of the setup program: started from a removable disk
// or a CD-ROM, the program copies itself to the temporary folder and lets the copy
// read the package from the medium; after an installation whose event actions wait
// for a restart, a copy is registered to run once after it.
#pragma once

// Writes the setup program (modulePath) up to and including its file archive's size
// field to the first free name "_inst1.exe" ... "_inst998.exe" of the temporary
// folder; copyPath (kPathSize bytes) receives the name. packageRead: the package was
// loaded, so its archive position is known. False when no copy could be made (a copy
// file created before the failure stays, empty or short).
bool MakeTempCopy(bool packageRead, char* copyPath);

// Starts a temporary copy that reads the package from this program file and deletes
// itself at the next restart. True when the copy was started: the caller ends.
bool RelaunchFromTemp(int showCommand);

// Registers a temporary copy to run once after the restart, in resume mode for the
// current install group (with /N when the launch box was cleared). When the command
// goes under the machine's run-once key (it then runs elevated), the copy lies in a
// new folder "FerryRestart<n>" of the Windows folder's Temp that only administrators
// and the system may write; otherwise in the user's temporary folder.
void ScheduleRelaunchAfterRestart();

// /DEL: the running copy removes itself at the next restart, and its "FerryRestart<n>"
// folder with it.
void ScheduleCopyRemoval();

// The name that starts the folders of elevated copies, and their access list.
extern const char kRestartFolderPrefix[];
extern const char kAdministratorsOnly[];
