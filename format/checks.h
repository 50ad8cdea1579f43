// Structural checks of decoded package blocks. A package is untrusted input: the
// engine refuses to load, and the inspector reports, any block whose offsets, counts
// or strings reach outside the block. Portable; shared by engine, builder and tools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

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

}  // namespace fmt
