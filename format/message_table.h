// MessageTable: u16 count, then count NUL-terminated strings back to back.
// Every install group header carries 13 of them. The builder fills them with its
// default texts and the project's; the engine looks entries up by the names below
// (CheckMessageTable and MessageAt in format/checks.h check and walk a table).
#pragma once

#include <cstdint>

namespace fmt::messages {

constexpr int kTableCount = 13;

// Table k holds the texts of wizard page kind k (entry 0 is its title), except:
constexpr int kGeneralTable = 7;  // messages and questions
constexpr int kButtonTable = 8;   // button captions

// Entries of every page's table.
enum PageEntry : uint16_t {
  kPageTitle = 0,
  kPageSubtitle = 1,
  kFirstPageText = 2,  // 2 to 5: the texts of the page's controls 1000 to 1003
};

// Entries of the information page's table.
enum InformationEntry : uint16_t {
  kInformationText = 2,
  kInformationNextLabel = 3,  // a label for Next on this page; empty keeps Next
};

// Entries of the licence page's table.
enum LicenceEntry : uint16_t {
  kLicenceText = 3,
};

// Entries of the folder page's table.
enum FolderEntry : uint16_t {
  kSpaceRequiredLabel = 6,
  kSpaceAvailableLabel = 7,
  kSpaceFormat = 8,  // printf format of a size in MB
};

// Entries of the confirmation page's table.
enum ConfirmEntry : uint16_t {
  kConfirmText = 3,  // with the install folder for %s
};

// Entries of the installing page's table.
enum InstallEntry : uint16_t {
  kCurrentFileLabel = 2,
  kInstallText = 3,      // control 1001 while files are copied
  kFetchSubtitle = 4,    // the header's subtitle while external data is fetched first
  kFetchText = 5,        // control 1001 meanwhile
};

// Entries of the finish page's table.
enum FinishEntry : uint16_t {
  kReadmeText = 3,
  kLaunchText = 4,
  kFailedText = 5,  // with the reason for %s
  kReadmeLabel = 6,
  kLaunchLabel = 7,
  kRestartQuestion = 8,
  kAlwaysRestart = 9,  // not empty: always propose a restart
};

// Entries of the general table the engine addresses directly.
enum General : uint16_t {
  kProductTitle = 0,
  kBrowseTitle = 1,
  kCheckingFolder = 4,
  kCreateFolderQuestion = 6,
  kWriteProtectedQuestion = 7,
  kFirstErrorText = 9,
  kNotEnoughSpaceQuestion = 11,
  kStopInstallingQuestion = 13,
  kQuitSetupQuestion = 14,
  kSetupNotFinished = 15,
  kLastErrorText = 22,
  kResultUpdated = 23,
  kResultInstalled = 25,
  kResultCannotReplace = 27,
  kInsertDisk = 28,
  kVersionConflictQuestion = 29,
  kLanguageConflictQuestion = 30,
  kPackageIncomplete = 31,
  kDamagedDataQuestion = 32,
  kRunProgramQuestion = 33,
  kOpenDocumentQuestion = 34,
  kRequiredFileMissing = 35,
};

// Button captions.
enum Button : uint16_t {
  kBack = 0,
  kNext = 1,
  kCancel = 2,
  kStartInstall = 3,
  kOk = 4,
  kCancelDuringInstall = 5,
  kRestart = 6,
  kFinish = 7,  // the finish page's closing button; empty = the Cancel label (entry 2)
};

}  // namespace fmt::messages
