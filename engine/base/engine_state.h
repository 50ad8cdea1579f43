// The one process-wide state object: the run state filled by start-up and the
// command line, and everything the package reader decoded. Plain data; tests reset
// it between cases with ResetEngineState.
#pragma once

#include <cstdint>

#include "base/platform.h"
#include "format/ferry_options.h"
#include "format/package.h"

constexpr int kPathSize = 260;

// One install group's blocks. Every pointer owns its heap block, null when absent.
struct GroupSlot {
  uint8_t* header;
  uint32_t headerLength;
  char* installDirBuffer;  // kPathSize bytes: the folder this group installs to
  uint8_t* fileList;
  uint32_t fileListLength;
  uint8_t* iniEntries;
  uint32_t iniEntriesLength;
  uint8_t* registryEntries;
  uint32_t registryEntriesLength;
  uint8_t* fileEdits;
  uint32_t fileEditsLength;
  uint8_t* preparedLog;
  uint32_t preparedLogLength;
  // The header's eight string offsets and 13 message table offsets turned into
  // pointers into the header (null for offset 0).
  const char* strings[8];
  const uint8_t* messageTables[13];
  uint8_t folderSource;  // InstallFolderSource: where the install folder came from, for the run log
};

// Where a group's install folder came from.
enum InstallFolderSource : uint8_t {
  kFolderFromPackage,      // the package's default folder
  kFolderFromRegistry,     // stored by an earlier installation in the registry
  kFolderFromIni,          // stored by an earlier installation in an INI file
  kFolderFromCommandLine,  // /DIR= or /D=
  kFolderFromWizard,       // typed or browsed on the folder page
};

// Indexes into GroupSlot::strings, in header order.
enum GroupString {
  kGroupFolderName,
  kGroupName,
  kGroupDefaultFolder,
  kGroupRegistrySubkey,
  kGroupRegistryValue,
  kGroupIniFile,
  kGroupIniSection,
  kGroupIniKey,
};

struct PackageState {
  char packagePath[kPathSize];
  uint64_t packageStart;

  uint8_t* setupRecord;
  uint32_t setupRecordLength;
  const uint8_t* pageLayouts[13];  // into the setup record, null when absent

  uint8_t* pageImages;
  uint32_t pageImagesLength;
  uint8_t* screenImage;
  uint32_t screenImageLength;
  char* caption;
  uint32_t captionLength;
  uint8_t* captionStyle;
  uint32_t captionStyleLength;
  uint8_t* uninstallerImage;
  uint32_t uninstallerImageLength;
  uint8_t* magicSearchBuffer;

  uint32_t ferryOptions;   // fmt::options flags of Ferry's own chunk; 0 when the package has none
  bool ferryOptionsRead;
  uint16_t fixedPageKind;  // 0xFFFF = none
  bool fixedPagePackage;

  GroupSlot groups[fmt::kMaxGroups];
  int groupCount;

  uint64_t archiveSizeFieldPosition;
  uint64_t archiveDataPosition;
  uint32_t archiveSize;
  uint32_t volumeStartOffset;  // archive offset at which the current volume begins
  uint32_t volumeLength;       // archive bytes held by the current volume
  uint32_t volumeBytesLeft;    // archive bytes left in the current volume
  int volumeNumber;            // 0 = the package file itself
  // Why the archive reader last failed, when a volume was the cause: 18 (a volume is
  // missing, empty or shorter than it says) or 15 (the user gave up the disk prompt);
  // errorSubject then names the volume. 0 otherwise.
  int volumeError;
  FileRef archiveFile;         // the open file archive during the copy phase, else null
};

struct CurrentGroup {
  int index;  // -1 before the first selection
  const uint8_t* header;
  GroupSlot* slot;
  uint32_t fileCount;
  uint8_t* firstEntry;
};

struct RunState {
  void* instance;
  char* modulePath;
  char* packagePath;
  char* currentInstallDir;
  char* scratchPath;  // 520 bytes
  char* errorSubject;
  char* pathBuffers[3];
  uint8_t* userDetails;  // 670 bytes

  uint32_t pathHash;
  uint16_t osVersionWord;
  uint32_t osClass;
  bool isNT;
  bool isNT4;
  bool isVistaOrLater;

  bool windowLibrariesLoaded;  // LoadWindowLibraries has run
  void* richEditLibrary;
  bool richEdit20;
  void* themeLibrary;
  void* setThemeAppProperties;

  int screenWidth;
  int screenHeight;
  int screenCentreX;
  int screenCentreY;
  void* mainWindow;
  void* frameDialog;
  void* buttonBar;  // the wizard's button bar, disabled while a started program runs

  // Command-line switches.
  bool installedCheck;  // /A
  int resumeGroup;      // /B<n>; resume mode when >= 1
  bool tempCopy;        // /DEL
  bool forceRegistration;  // /F
  bool stayInPlace;     // /H
  bool launchChecked;   // cleared by /N
  bool acceptDamagedData;  // /R
  bool showWizard;      // /V

  // Whole-word switches, recognised before the single letters.
  bool progressWindow;  // /SILENT: no questions, only the installation's progress
  bool suppressBoxes;   // /SUPPRESSMSGBOXES: every message box takes its default answer
  bool noRestart;       // /NORESTART: a needed restart is only reported by the exit code
  bool showHelp;        // /HELP, /?
  bool folderTooLong;   // /DIR= or /D= named a folder longer than a path buffer holds
  char folderOverride[kPathSize];  // /DIR= or /D=: the install folder; empty = discovered
  bool logRequested;    // /LOG, /LOG="file" (or the FERRY_LOG environment variable)
  char logFile[kPathSize];  // the log's file or folder; empty = the default name in the temporary folder

  bool silent;  // the package asks for a silent run and /V was not given, or a silent switch

  int restartState;  // 0, 1 restart needed, 16 agreed to restart now
  int installStatus;
  bool cancelled;  // the user stopped the wizard (also set when the finish page shows a failure)
  int pageResult;  // the wizard's page result; 2 = the user asked to cancel
  const uint8_t* screensaverEntry;
  int runOnceCounter;  // numbers this run's run-once values; never passes 100

  uint32_t detailedStatus;  // decompressor failure detail, shown as " (error %4.4X)"
  int32_t pumpCountdown;    // bytes to read before the next look at the clock for a pump
  uint32_t lastPump;        // MillisecondsNow() at the last message pump of a long copy
};

// State of one installation's copy phase (set up by PreInstall).
struct CopyPhase {
  uint8_t* cursor;      // the next FileEntry of the current group
  int index;            // entry index, -1 before the first
  uint32_t count;
  char tempPath[kPathSize];  // the file being written, empty when none
  char uninstallerPath[kPathSize];
  char uninstallerFolder[kPathSize];
  int progressBase;
  int progress;
  void* progressPage;   // the installation page's window, null in a silent run
  bool noCancel;        // an entry with the no-cancel flag has been processed
  bool installing;      // between a successful PreInstall and PostInstall
  bool requiredFileChecked;
  bool folderChecksPassed;
  char** pendingTempNames;  // per entry: the staged temporary file of state 502
  uint32_t pendingTempCount;  // entries pendingTempNames has room for
  uint16_t entryKind;       // the stored kind bits of the entry being processed
  bool readOnlyFiles;       // an existing destination file is read-only
  uint32_t lastError;       // the system's error code behind status 1000
  uint8_t* keptNewer;       // per entry, while a run log is kept: 1 = kept because the installed version is newer
  char cleanFolder[kPathSize];  // a folder found to hold no temporary file names in this run
  char madeFolder[kPathSize];   // the folder (with its backslash) the previous file went into
  // Folders (with their backslash) this copy phase created, the highest of each path
  // made; nothing below them is left from an earlier run. The oldest makes room.
  char newFolders[4][kPathSize];
  uint32_t newFolderCount;
};

// Data files outside the package: the entries to fetch before copying, the run's
// fetch folder in the temporary folder, and the download library with its session.
struct ExternalDataState {
  uint8_t** prefetch;       // entries to fetch before the copy phase; null until the first
  uint32_t prefetchRoom;    // references the array has room for
  uint32_t prefetchCount;   // references in it
  uint32_t prefetchCursor;  // the next one to fetch
  uint64_t prefetchTotal;   // storedSize of every listed entry
  uint64_t prefetchDone;    // storedSize of the entries fetched so far
  bool prefetchPending;     // set by PreInstall; cleared when the list has been fetched
  char* fetchFolder;        // kPathSize bytes, with its trailing backslash; null until made
  void* library;            // the download library, loaded at the first download
  bool libraryUnusable;     // it could not be loaded or lacks a function: no download is tried again
  void* session;            // the download session, open from the first download to the end
  void* functions[7];       // the library's functions, in the order they are looked up
  // Called when the prefetch phase is over, so the installation page can show its
  // ordinary texts again; null without a page.
  void (*prefetchEnded)();
};

struct EngineState {
  RunState run;
  PackageState package;
  CurrentGroup current;
  CopyPhase copy;
  ExternalDataState external;
};

extern EngineState gEngine;

// Clears the whole state to its start values (frees nothing; see FreePackage and
// ReleaseRunBuffers).
void ResetEngineState();

// Allocates the zero-filled path buffers of the run state (1 on success).
int AllocateRunBuffers();
void ReleaseRunBuffers();

inline bool InResumeMode() { return gEngine.run.resumeGroup >= 1; }
// scope = "user": the package installs for the current user only (format/ferry_options.h).
inline bool PerUserInstall() { return (gEngine.package.ferryOptions & fmt::options::kPerUser) != 0; }

// Pump countdown start value: once per this many bytes read, the reader asks whether
// a message pump is due.
constexpr int32_t kPumpInterval = 4096;
// A pump is due when this many milliseconds have passed since the last one: often
// enough that the window repaints and Cancel answers at once, rarely enough that a
// copy does not spend its time in the system's message queue (each look at the queue
// is a call into the window system, costly under Wine and on a busy machine).
constexpr uint32_t kPumpDelay = 30;

// True, and the pump time noted, when a message pump is due (kPumpDelay passed).
bool PumpIsDue();
