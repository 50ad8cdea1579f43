// MessageTable: u16 count, then count NUL-terminated strings back to back.
// Every install group header carries 13 of them.
#pragma once

#include <cstdint>

namespace fmt::messages {

constexpr int kTableCount = 13;

// Table k holds the texts of wizard page kind k (entry 0 is its title), except:
constexpr int kGeneralTable = 7;  // messages and questions
constexpr int kButtonTable = 8;   // button captions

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
};

}  // namespace fmt::messages
