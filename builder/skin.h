// The look of the wizard: the default page layouts and the button bar's controls,
// the project's changes to them, and their records. The pictures themselves are
// pictures.h's.
// Ferry's default skin needs no configuration (a white header with the page title,
// subtitle and a picture; a side picture on the welcome and finish pages; rich text
// boxes, the folder, progress and finish controls in place); the project may give
// its own pictures and colours.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferry {

using Bytes = std::vector<uint8_t>;
struct Project;

// A project's change to one control of a page: moved, resized, given another kind,
// removed, or added.
struct ControlChange {
  uint16_t id = 0;
  bool remove = false;
  std::optional<uint32_t> kind;  // words::ControlKinds value
  std::optional<std::array<int32_t, 2>> at, size;
  int line = 0;  // in the project file
};

// A project's change to the default layout of one page.
struct LayoutChange {
  uint8_t page = 0;
  std::optional<bool> header, side;  // keep or drop the header panel, the side picture
  std::optional<uint32_t> colour, textColour, editColour;
  std::vector<ControlChange> controls;
  std::string file;
  int line = 0;
};

// What the project file may change (COLORREFs; 0xFFFFFFFF = the system colour).
struct Skin {
  std::filesystem::path headerPicture;  // a .bmp file; empty = drawn by ferry
  std::filesystem::path sidePicture;
  Bytes headerPictureData;              // their packed DIBs, read with the project
  Bytes sidePictureData;
  bool noHeaderPicture = false;         // header-picture = "none"
  bool noSidePicture = false;
  uint32_t headerColour = 0x00FFFFFF;
  uint32_t headerTextColour = 0xFFFFFFFF;
  uint32_t sideColour = 0x00783C14;     // behind the side picture
  uint32_t pageColour = 0xFFFFFFFF;     // pages with a header only
  uint32_t welcomeColour = 0x00FFFFFF;  // the welcome and finish pages
  uint32_t textColour = 0xFFFFFFFF;
  std::vector<LayoutChange> layouts;    // in the order of the project file
};

// One ControlLayout record.
struct ControlRecord {
  uint16_t type = 0;
  uint16_t id = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  uint32_t flags = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// One PageLayout with its controls.
struct PageLayoutRecord {
  uint32_t flags = 0;
  uint32_t pageColour = 0xFFFFFFFF, textColour = 0xFFFFFFFF, editColour = 0xFFFFFFFF;
  int32_t sideWidth = 0;
  uint32_t sideColour = 0xFFFFFFFF;
  int32_t sidePicture = 0;
  int32_t headerHeight = 0;
  uint32_t headerColour = 0xFFFFFFFF, headerTextColour = 0xFFFFFFFF;
  int32_t headerPicture = 0;
  std::vector<ControlRecord> header;
  std::vector<ControlRecord> page;
};

struct SkinLayouts {
  std::array<std::optional<PageLayoutRecord>, 13> pages;  // by page kind
  std::vector<ControlRecord> buttonBar;
  std::vector<Bytes> pictures;  // packed DIBs; ImageTable index i + 1
};

// ControlLayout records back to back.
Bytes EncodeControls(const std::vector<ControlRecord>& controls);
// The fixed part, then the header's controls, then the page's (offsets from the
// layout's start).
Bytes EncodePageLayout(const PageLayoutRecord& layout);
// Appends the button bar's controls and the page layouts (each at a 4-byte boundary)
// to a setup record made by EncodeSetupRecord, and fills in their counts and offsets.
void AppendLayouts(Bytes& record, const SkinLayouts& skin);
// ImageTable body: count, offsets, then the pictures.
Bytes EncodeImageTable(const std::vector<Bytes>& pictures);

// The skin of a project: the default layouts sized to its window, its pictures (the
// project's files or ferry's own drawings) and colours, with the project's layout
// changes applied. A change that cannot be applied (a control to move that the page
// does not have, a control outside its panel) throws UserError with its line.
SkinLayouts BuildSkin(const Project& project);

}  // namespace ferry
