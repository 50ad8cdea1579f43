// InstallGroupHeader: one install group's options, page sequence, default-folder
// rules and message tables (chunk 0x143E).
#pragma once

#include <cstdint>

namespace fmt::group {

// Field offsets from the start of the header.
constexpr uint32_t kGroupFlags = 0x00;          // u16
constexpr uint32_t kGroupOptions = 0x04;        // u32
constexpr uint32_t kFolderNameOffset = 0x0C;    // groupFolderName, also the product key name
constexpr uint32_t kGroupNameOffset = 0x18;     // display name on the group selection page
constexpr uint32_t kDefaultFolderOffset = 0x20; // may hold folder variables or "#parent#"
constexpr uint32_t kRootIndex = 0x28;           // u32 index into the root key table
constexpr uint32_t kRegistrySubkeyOffset = 0x2C;
constexpr uint32_t kRegistryValueOffset = 0x30;
constexpr uint32_t kIniFileOffset = 0x38;
constexpr uint32_t kIniSectionOffset = 0x3C;
constexpr uint32_t kIniKeyOffset = 0x40;
constexpr uint32_t kPageSequence = 0x44;        // 15 bytes, ended by 0xFF
constexpr uint32_t kPageSequenceSize = 15;
constexpr uint32_t kMessageTableOffsets = 0x56; // 13 x u32
constexpr uint32_t kDataStart = 0x8A;

// The eight string offsets the reader relocates, in header order.
constexpr uint32_t kStringOffsets[8] = {
    kFolderNameOffset, kGroupNameOffset, kDefaultFolderOffset, kRegistrySubkeyOffset,
    kRegistryValueOffset, kIniFileOffset, kIniSectionOffset, kIniKeyOffset,
};

constexpr uint8_t kPageSequenceEnd = 0xFF;

// Root indexes of the default-folder registry location.
enum RootIndex : uint32_t {
  kRootClassesRoot = 0,
  kRootCurrentUser = 1,
  kRootLocalMachine = 2,
  kRootUsers = 3,
  kRootMachineThenUser = 4,
  kRootCurrentUserFrom = 20,  // 20 and above mean the current user
};

// groupFlags
enum Flag : uint16_t {
  kQuickSpaceEstimate = 0x0001,
  kFolderChangeable = 0x0002,
  kStoreFolderInRegistry = 0x0004,
  kStoreFolderInIni = 0x0008,
  kAppendLog = 0x0010,
  kRegisterUninstall = 0x0020,
  kOfferReadme = 0x0040,
  kOfferLaunch = 0x0080,
  kAllUsers = 0x1000,
  kAppendFolderNameOnBrowse = 0x2000,
  kRegistry64 = 0x4000,
};

// groupOptions
enum Option : uint32_t {
  kFolderPageStartsInstall = 0x10,
  kInstallAtFinishPage = 0x20,
  kNoFinishPage = 0x40,
  kComposeWindowTitle = 0x20000000,
};

}  // namespace fmt::group

namespace fmt {

// Wizard page kinds; table k of the message tables serves page kind k.
enum PageKind : uint8_t {
  kPageWelcome = 0,
  kPageInformation = 1,
  kPageLicence = 2,
  kPageFolder = 3,
  kPageConfirm = 4,
  kPageInstall = 5,
  kPageFinish = 6,
  kPageGroupSelect = 10,
};

}  // namespace fmt
