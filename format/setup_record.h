// SetupRecord: the package-wide settings (chunk 0x1435).
#pragma once

#include <cstdint>

namespace fmt::setup {

// Field offsets from the start of the record.
constexpr uint32_t kFlags = 0x00;
constexpr uint32_t kBackgroundColour = 0x04;  // bytes r, g, b, 0
constexpr uint32_t kGradientEndColour = 0x08;  // bytes r, g, b, 0
constexpr uint32_t kWindowWidth = 0x0C;
constexpr uint32_t kWindowHeight = 0x10;
constexpr uint32_t kButtonBarFlags = 0x14;
constexpr uint32_t kDialogFont = 0x18;  // LOGFONTA, 60 bytes
constexpr uint32_t kDialogFontSize = 60;
constexpr uint32_t kButtonBarColour = 0x54;
constexpr uint32_t kButtonBarHeight = 0x58;
constexpr uint32_t kButtonBarControlCount = 0x5C;
constexpr uint32_t kButtonBarControlOffset = 0x60;
constexpr uint32_t kMarkerRootKey = 0x64;
constexpr uint32_t kMarkerSubkeyOffset = 0x68;
constexpr uint32_t kRequiredFileOffset = 0x6C;
constexpr uint32_t kExternalDataPrefixOffset = 0x70;
constexpr uint32_t kReserved = 0x74;  // 10 bytes
constexpr uint32_t kPageLayoutOffsets = 0x7E;  // 13 x u32
constexpr uint32_t kPageLayoutCount = 13;
constexpr uint32_t kDataStart = 0xB2;  // strings, control records and layouts follow

// The size of one ControlLayout record of the button bar.
constexpr uint32_t kControlLayoutSize = 32;

// buttonBarFlags
constexpr uint32_t kButtonBarEtchedLine = 0x1;
constexpr uint32_t kButtonBarKeepVisualStyles = 0x2;

// setupFlags
enum Flag : uint32_t {
  kRemoveOtherGroupVersions = 0x1,
  kFramedMode = 0x2,
  kGradient = 0x4,
  kStartMaximised = 0x8,
  kOverlappedWindow = 0x10,
  kImageStretched = 0x20,
  kImageTiled = 0x40,
  kImageCentredHorizontally = 0x100,
  kImageRightAligned = 0x200,
  kImageCentredVertically = 0x1000,
  kImageBottomAligned = 0x2000,
  kSilentInstall = 0x4000,
  kAskRestartWhenSilent = 0x8000,
  kRemoveOwnPreviousVersion = 0x10000,
};

// Colour value that means "the system colour".
constexpr uint32_t kSystemColour = 0xFFFFFFFF;

}  // namespace fmt::setup
