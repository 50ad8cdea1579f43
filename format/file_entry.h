// FileList (chunk 0x143A): u32 count, then count FileEntry records back to back.
#pragma once

#include <cstdint>

#include "format/version_block.h"

namespace fmt::entry {

// FileEntry field offsets.
constexpr uint32_t kEntrySize = 0;        // u16, the whole record with its strings
constexpr uint32_t kKindBits = 2;         // u16; the copy phase reuses it as installState
constexpr uint32_t kIconIndex = 4;        // u16
constexpr uint32_t kDataOffset = 6;       // u32, global archive offset
constexpr uint32_t kStoredSize = 10;      // u32, method byte included
constexpr uint32_t kPendingTempName = 14; // u32, 0 as stored
constexpr uint32_t kFileSize = 18;        // u32
constexpr uint32_t kChecksum = 22;        // u32, rolling checksum of the finished file
constexpr uint32_t kFlags = 26;           // u32 entryFlags
constexpr uint32_t kFlags2 = 30;          // u32 entryFlags2
constexpr uint32_t kDestinationKind = 34; // u32
constexpr uint32_t kBaseGroup = 38;       // u16
constexpr uint32_t kBaseIndex = 40;       // u32
constexpr uint32_t kFixedSize = 44;       // optional blocks and strings follow

constexpr uint32_t kVersionBlockSize = version::kSize;  // format/version_block.h
constexpr uint32_t kTimeBlockSize = 24;     // creation, last access, last write (FILETIME each)

// entryKindBits as stored
constexpr uint16_t kKindPatch = 0x1;
constexpr uint16_t kKindUninstaller = 0x2;

// String slots; 0..8 always present, 9 only for destination kind 8.
enum Slot : int {
  kSlotRelativeName = 0,
  kSlotStartMenuFolders = 1,
  kSlotStartMenuLinkName = 2,
  kSlotStartMenuArguments = 3,
  kSlotStartMenuIcon = 4,
  kSlotDesktopLinkName = 5,
  kSlotDesktopArguments = 6,
  kSlotDesktopIcon = 7,
  kSlotEventArguments = 8,
  kSlotCustomFolder = 9,
};
constexpr int kAlwaysPresentSlots = 9;
constexpr int kMaxSlots = 10;

enum DestinationKind : uint32_t {
  kDestInstallDir = 0,
  kDestWindows = 1,
  kDestSharedSystem = 2,
  kDestFonts = 3,
  kDestInstallDirAlt = 4,
  kDestUserDesktop = 5,
  kDestCommonDesktop = 6,
  kDestTemp = 7,
  kDestCustomFolder = 8,
  kDestDocuments = 9,
  kDestAppData = 10,
};

// entryFlags
enum Flag : uint32_t {
  kMustNotBeInUse = 0x1,
  kVersionCheck = 0x2,
  kLanguageCheck = 0x4,
  kHasTimeBlock = 0x8,
  kNoCancelAfter = 0x10,
  kFromSourceFolder = 0x20,
  kNeverOverwrite = 0x40,
  kNeverUninstall = 0x80,
  kUsedInPlace = 0x100,
  kFolderEntry = 0x200,
  kSharedFile = 0x400,
  kScreenSaver = 0x800,
  kSelfRegister = 0x1000,
  kExternalData = 0x200000,
  kStartMenuAllUsers = 0x400000,
  kDesktopAllUsers = 0x800000,
  kEventActionMask = 0xFF000000,
};
constexpr uint32_t kOsMaskBits = 0x000FE000;
// The event action of an entry: its code (the point of the run), what it is and how
// it runs.
constexpr uint32_t kEventCodeShift = 24;
constexpr uint32_t kEventCodeMask = 0x07000000;
constexpr uint32_t kEventDocument = 0x08000000;     // open with the shell instead of running
constexpr uint32_t kEventWait = 0x10000000;         // wait until the program has ended
constexpr uint32_t kEventDeleteAfter = 0x20000000;  // delete the file afterwards (with kEventWait)
constexpr uint32_t kEventAskFirst = 0x40000000;     // ask the user before the action
constexpr uint32_t kEventAfterRestart = 0x80000000; // put off until after a pending restart
// entryFlags2: the action's prerequisite, 1..7 = .NET Framework check n - 1.
constexpr uint32_t kPrerequisiteShift = 20;
// What is left of entryFlags for an entry that does not apply to this system.
constexpr uint32_t kNotApplicableMask = 0x00FFE7FE;
// An entry has a version block when any of these bits is set.
constexpr uint32_t kHasVersionBlock = kVersionCheck | kLanguageCheck;

// entryFlags2
enum Flag2 : uint32_t {
  kStartMenuShowMask = 0x3,
  kDesktopShowMask = 0xC,
  kKeepFoldersInCustom = 0x10,
  kHidden = 0x800,
  kReadOnly = 0x1000,
  kRegistrationMethodMask = 0x6000,
  kPrerequisiteMask = 0x700000,
};

// installState values set by the copy phase.
enum InstallState : uint16_t {
  kStateNone = 0,
  kStateReplaced = 23,
  kStateCreated = 25,
  kStateFailed = 27,
  kStateAtRestart = 500,
  kStateKept = 501,
  kStateStaged = 502,
};

}  // namespace fmt::entry

namespace fmt {

// Operating-system classes: one bit each, the same bits as the OS masks of records.
enum OsClass : uint32_t {
  kOsWin95 = 0x2000,   // Windows 95, or not recognised
  kOsWin98 = 0x4000,
  kOsWinMe = 0x8000,
  kOsNT4 = 0x10000,    // NT 4 and older
  kOsWin2000 = 0x20000,
  kOsWinXP = 0x40000,  // later 5.x
  kOsVista = 0x80000,  // 6.0 and later
};

}  // namespace fmt
