// The look of the wizard: PageLayout (one per page kind, inside the setup record),
// ControlLayout (the controls of a page, its header and the button bar) and the
// ImageTable of pictures (chunk 0x1436). Portable: engine, builder and inspector use it.
#pragma once

#include <cstdint>

namespace fmt::layout {

// ---- PageLayout: field offsets from the layout's start, all little-endian -------
constexpr uint32_t kFlags = 0x00;              // u32 layoutFlags
constexpr uint32_t kPageColour = 0x04;         // i32, -1 = COLOR_BTNFACE
constexpr uint32_t kTextColour = 0x08;         // i32, -1 = default
constexpr uint32_t kEditColour = 0x0C;         // i32, -1 = COLOR_WINDOW
constexpr uint32_t kSideWidth = 0x10;          // i32, 0 = no side panel
constexpr uint32_t kSideColour = 0x14;         // i32, -1 = COLOR_BTNFACE
constexpr uint32_t kSidePicture = 0x18;        // i32, 1-based ImageTable index, 0 = none
constexpr uint32_t kHeaderHeight = 0x1C;       // i32, 0 = no header
constexpr uint32_t kHeaderColour = 0x20;       // i32, -1 = COLOR_BTNFACE
constexpr uint32_t kHeaderTextColour = 0x24;   // i32, -1 = default
constexpr uint32_t kHeaderPicture = 0x28;      // i32, 1-based ImageTable index, 0 = none
constexpr uint32_t kPageControlCount = 0x2C;   // u16
constexpr uint32_t kHeaderControlCount = 0x2E; // u16
constexpr uint32_t kPageControlOffset = 0x30;  // u32, from the PageLayout start
constexpr uint32_t kHeaderControlOffset = 0x34;// u32, from the PageLayout start
constexpr uint32_t kPageLayoutSize = 0x38;     // the fixed part

// layoutFlags
enum Flag : uint32_t {
  kSideLine = 0x10,            // etched vertical line along the right edge of the side panel
  kSideCentred = 0x20,         // centre the side picture
  kSideFramed = 0x40,          // sunken frame around the side picture
  kHeaderLine = 0x100,         // etched horizontal line along the bottom of the header
  kHeaderCentred = 0x200,      // centre the header picture vertically
  kHeaderFramed = 0x400,       // sunken frame around the header picture
  kHeaderRightAligned = 0x800, // header picture at the right edge
};

// ---- ControlLayout: 32 bytes, arrays without gaps -------------------------------
constexpr uint32_t kControlType = 0x00;     // u16
constexpr uint32_t kControlId = 0x02;       // u16
constexpr uint32_t kControlStyle = 0x04;    // u32, used as stored
constexpr uint32_t kControlExStyle = 0x08;  // u32, used as stored
constexpr uint32_t kControlFlags = 0x0C;    // u32
constexpr uint32_t kControlLeft = 0x10;     // i32, pixels in the parent's client area
constexpr uint32_t kControlTop = 0x14;
constexpr uint32_t kControlRight = 0x18;
constexpr uint32_t kControlBottom = 0x1C;
constexpr uint32_t kControlLayoutSize = 32;

enum ControlType : uint16_t {
  kStatic = 1,
  kEdit = 2,
  kPushButton = 3,  // 3 to 6 are all of class BUTTON; the style decides
  kCheckBox = 4,
  kRadioButton = 5,
  kGroupBox = 6,
  kProgressBar = 12,
  kRichEdit = 15,
};

// ControlLayout flags
constexpr uint32_t kRichTextBox = 0x1;  // a rich edit is a text box, not a label

// ---- ImageTable: u32 count, then count u32 offsets from the body start -----------
// Each picture is a packed DIB (format/dib.h): header, colour table, pixel bits.

// The one colour value that means "the system colour" (or "do not set").
constexpr uint32_t kSystemColour = 0xFFFFFFFF;

// Control ids the engine gives a meaning to.
enum ControlId : uint16_t {
  kIdNext = 1,
  kIdCancel = 2,
  kIdPageText0 = 1000,  // 1000 to 1003: page texts
  kIdPageText1 = 1001,
  kIdPageText2 = 1002,
  kIdPageText3 = 1003,
  kIdFolderEdit = 1004,
  kIdBrowse = 1005,
  kIdCurrentFile = 1008,
  kIdProgress = 1009,
  kIdPercent = 1010,
  kIdReadme = 1014,
  kIdLaunch = 1015,
  kIdRequiredValue = 1016,
  kIdRequiredLabel = 1017,
  kIdAvailableLabel = 1018,
  kIdAvailableValue = 1019,
  kIdFirstGroupButton = 1021,  // 1021 to 1036, one per install group
  kIdBack = 1045,
  kIdHeaderTitle = 1046,
  kIdHeaderSubtitle = 1047,
};

}  // namespace fmt::layout
