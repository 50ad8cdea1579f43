// Structural checks of decoded package blocks. A package is untrusted input: the
// engine refuses to load, and the inspector reports, any block whose offsets, counts
// or strings reach outside the block. Portable; shared by engine, builder and tools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"
#include "format/fault.h"

namespace fmt {

// Each returns nullptr when the block is sound, else a short English description of
// the first fault found (for the inspector; the engine only tests for null).

// SetupRecord: fixed part present; every string offset (marker subkey, required
// file, external data prefix) points at a NUL-terminated string inside the block;
// every page layout offset lies inside the block; the button bar's control records
// fit inside the block.
const char* CheckSetupRecord(Block record);

// MessageTable at offset inside block: the u16 count and every one of its strings
// lie inside the block.
const char* CheckMessageTable(Block block, uint32_t offset);

// InstallGroupHeader: fixed part present; the eight string offsets point at
// NUL-terminated strings inside the block; the page sequence ends with 0xFF inside
// its 15 bytes; each of the 13 message tables passes CheckMessageTable.
const char* CheckGroupHeader(Block header);

// FileList: the u32 count of records, each record's entrySize covers its fixed part,
// its optional version and time blocks and its NUL-terminated strings (9, or 10 for
// destination kind 8), and every record lies inside the block.
const char* CheckFileList(Block list);

// ResolutionList: u32 count, then count pairs that fit in the block.
const char* CheckResolutionList(Block list);

// A text block that must hold a NUL terminator (the background caption).
const char* CheckText(Block text);

// Walks a message table that has passed CheckMessageTable: returns entry `entry`, or
// nullptr when the table has fewer entries.
const char* MessageAt(const uint8_t* table, uint16_t entry);

// Strings of one FileEntry that has passed CheckFileList.
struct EntryView {
  const uint8_t* record;   // the record's first byte
  uint16_t size;           // entrySize
  const char* strings[10]; // slots 0..9; slot 9 is null unless destination kind 8
};
// Decodes the record at record (which lies inside a checked list).
void ViewEntry(const uint8_t* record, EntryView* out);

// ---- The look of the wizard (format/page_layout.h) -------------------------------

// A PageLayout that has passed CheckPageLayout, with its control arrays as pointers.
struct PageLayoutView {
  const uint8_t* layout;  // the layout's first byte
  uint32_t flags;
  int32_t pageColour, textColour, editColour;
  int32_t sideWidth, sideColour, sidePicture;
  int32_t headerHeight, headerColour, headerTextColour, headerPicture;
  const uint8_t* pageControls;    // null when the count is 0
  uint16_t pageControlCount;
  const uint8_t* headerControls;  // null when the count is 0
  uint16_t headerControlCount;
};

// PageLayout at offset inside the setup record: the fixed part and both ControlLayout
// arrays (offsets from the layout's start) lie inside the record. An array whose
// count is 0 is not looked at.
const char* CheckPageLayout(Block record, uint32_t offset);

// Every nonzero page layout offset of a setup record that has passed
// CheckSetupRecord leads to a layout that passes CheckPageLayout.
const char* CheckPageLayouts(Block record);

// Decodes the PageLayout at offset; false (and *out zeroed) when offset is 0 or the
// layout fails CheckPageLayout.
bool ViewPageLayout(Block record, uint32_t offset, PageLayoutView* out);

// The button bar's ControlLayout array of a setup record; false (nothing, count 0)
// when the record is too short or the array leaves it.
bool ButtonBarControls(Block record, const uint8_t** records, uint32_t* count);

// A picture of the ImageTable that has passed CheckPicture.
struct PictureView {
  const uint8_t* dib;   // the BITMAPINFOHEADER
  const uint8_t* bits;  // the pixel rows
  int32_t width;        // pixels
  int32_t height;       // pixels, positive (rows may be stored top-down)
  uint16_t bitCount;
  uint32_t colourCount; // entries of the colour table
};

// ImageTable: the u32 count and the count offsets lie inside the body; each nonzero
// offset lies inside the body.
const char* CheckImageTable(Block table);

// A packed DIB at the start of dib, as the engine draws it: a 40-byte header, one
// plane, 1, 4, 8, 16, 24 or 32 bits per pixel, uncompressed, width and height 1 to
// 32767 (height negative for top-down rows), at most 256 colour table entries (and
// no more than the bit count can address), and all pixel rows inside the block.
const char* CheckPicture(Block dib, PictureView* out);

// Picture number index (1-based) of the ImageTable; false when the index is 0 or
// beyond the count, its offset is 0, or the table or the picture fails its check.
bool FindPicture(Block table, uint32_t index, PictureView* out);

// The ImageTable as the package loader takes it: it passes CheckImageTable and every
// nonzero offset leads to a picture that passes CheckPicture.
const char* CheckPictures(Block table);

// ---- The background window (format/background.h) ---------------------------------

// A CaptionStyle block: all 72 bytes present.
const char* CheckCaptionStyle(Block style);

// A FerryOptions block (format/ferry_options.h): its record size covers the known
// fields and lies inside the block, and it sets no flag this engine does not know.
const char* CheckFerryOptions(Block options);

// The screen picture's DIB that has passed CheckScreenDib: what StretchDIBits is
// given, and how many bytes of it GDI may read.
struct ScreenDibView {
  const uint8_t* dib;    // the BITMAPINFOHEADER, followed by the masks and the colours
  const uint8_t* bits;   // the pixel rows, or the run-length stream
  uint32_t bitsSize;     // rows: stride x height; a stream: biSizeImage
  int32_t width;         // pixels
  int32_t height;        // pixels, positive
  bool topDown;          // rows stored top row first (negative biHeight)
  uint16_t bitCount;
  uint32_t compression;  // fmt::background::Compression
  uint32_t colourCount;  // entries of the colour table
};

// A packed DIB as the background draws it, every byte GDI will read inside the block:
// - a 40-byte header, one plane, width and height 1 to 32767 (height negative for
//   top-down rows, which run-length pictures cannot have);
// - uncompressed with 1, 4, 8, 16, 24 or 32 bits per pixel; RLE8 with 8; RLE4 with 4;
//   bit fields with 16 or 32, and then three masks that are nonzero, contiguous, do
//   not overlap and lie within the pixel's bits;
// - at most 256 colour table entries, and for 8 bits or fewer no more than the bit
//   count can address;
// - uncompressed rows (padded to 4 bytes) all inside the block; a run-length stream
//   of biSizeImage bytes inside the block, whose every run, copied run and move stays
//   inside the stream and inside the picture, and which ends with its
//   end-of-picture code (so a decoder that trusts the stream and not biSizeImage
//   still stops inside).
// Other compressions (JPEG, PNG and the like) are refused.
const char* CheckScreenDib(Block dib, ScreenDibView* out);

// The screen picture chunk: a 14-byte file header (not read) and a DIB that passes
// CheckScreenDib.
const char* CheckScreenImage(Block file, ScreenDibView* out);

// ---- The install log (format/install_log.h) ----------------------------------------

// The prepared block of an install group (copied into the install log as it stands):
// whole chunks back to back, each with flags 0 and never the log's end id (which
// would end the log early); a registry key list holds its u32 count of keys inside its
// chunk, the uninstaller values record holds its 12 bytes, and the INI value list
// passes log::IniValuesSound. Other ids are the
// uninstaller's business and only framed.
const char* CheckPreparedLog(Block block);

}  // namespace fmt
