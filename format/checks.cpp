#include "format/checks.h"

#include <cstring>

#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "format/page_layout.h"
#include "format/setup_record.h"

namespace fmt {

namespace {

bool StringAt(Block b, uint32_t offset) { return offset == 0 || StringLength(b, offset) >= 0; }

}  // namespace

const char* CheckSetupRecord(Block record) {
  if (record.size < setup::kDataStart) return "setup record is shorter than its fixed part";
  const uint32_t strings[] = {setup::kMarkerSubkeyOffset, setup::kRequiredFileOffset,
                              setup::kExternalDataPrefixOffset};
  for (uint32_t field : strings)
    if (!StringAt(record, LoadU32(record.data + field))) return "setup record string offset outside the record";
  for (uint32_t i = 0; i < setup::kPageLayoutCount; ++i) {
    uint32_t v = LoadU32(record.data + setup::kPageLayoutOffsets + 4 * i);
    if (v != 0 && v >= record.size) return "page layout offset outside the setup record";
  }
  uint32_t count = LoadU32(record.data + setup::kButtonBarControlCount);
  uint32_t offset = LoadU32(record.data + setup::kButtonBarControlOffset);
  if (count != 0) {
    if (count > record.size / setup::kControlLayoutSize) return "button bar control count too large";
    if (!Fits(record, offset, size_t(count) * setup::kControlLayoutSize))
      return "button bar controls outside the setup record";
  }
  return nullptr;
}

const char* CheckMessageTable(Block block, uint32_t offset) {
  uint16_t count;
  if (!ReadU16(block, offset, &count)) return "message table outside the group header";
  size_t at = size_t(offset) + 2;
  for (uint32_t i = 0; i < count; ++i) {
    long n = StringLength(block, at);
    if (n < 0) return "message table string runs past the group header";
    at += size_t(n) + 1;
  }
  return nullptr;
}

const char* CheckGroupHeader(Block header) {
  if (header.size < group::kDataStart) return "group header is shorter than its fixed part";
  for (uint32_t field : group::kStringOffsets)
    if (!StringAt(header, LoadU32(header.data + field))) return "group header string offset outside the header";
  if (!std::memchr(header.data + group::kPageSequence, group::kPageSequenceEnd, group::kPageSequenceSize))
    return "page sequence has no end marker";
  for (int t = 0; t < messages::kTableCount; ++t) {
    uint32_t v = LoadU32(header.data + group::kMessageTableOffsets + 4 * t);
    if (v == 0) continue;
    if (const char* fault = CheckMessageTable(header, v)) return fault;
  }
  return nullptr;
}

const char* CheckFileList(Block list) {
  uint32_t count;
  if (!ReadU32(list, 0, &count)) return "file list has no count";
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t size;
    if (!ReadU16(list, at, &size)) return "file list ends before its last entry";
    if (!Fits(list, at, size)) return "file entry runs past the file list";
    if (size < entry::kFixedSize) return "file entry shorter than its fixed part";
    Block e{list.data + at, size};
    uint32_t flags = LoadU32(e.data + entry::kFlags);
    uint32_t kind = LoadU32(e.data + entry::kDestinationKind);
    size_t s = entry::kFixedSize;
    if (flags & entry::kHasVersionBlock) s += entry::kVersionBlockSize;
    if (flags & entry::kHasTimeBlock) s += entry::kTimeBlockSize;
    int slots = kind == entry::kDestCustomFolder ? entry::kMaxSlots : entry::kAlwaysPresentSlots;
    for (int k = 0; k < slots; ++k) {
      long n = StringLength(e, s);
      if (n < 0) return "file entry string runs past its record";
      s += size_t(n) + 1;
    }
    at += size;
  }
  return nullptr;
}

const char* CheckResolutionList(Block list) {
  uint32_t count;
  if (!ReadU32(list, 0, &count)) return "resolution list has no count";
  if (count > (list.size - 4) / 8) return "resolution list shorter than its count";
  return nullptr;
}

const char* CheckText(Block text) {
  if (!std::memchr(text.data, 0, text.size)) return "text has no terminator";
  return nullptr;
}

const char* MessageAt(const uint8_t* table, uint16_t entry) {
  uint16_t count = LoadU16(table);
  if (entry >= count) return nullptr;
  const char* s = reinterpret_cast<const char*>(table + 2);
  for (uint16_t i = 0; i < entry; ++i) s += std::strlen(s) + 1;
  return s;
}

void ViewEntry(const uint8_t* record, EntryView* out) {
  out->record = record;
  out->size = LoadU16(record + entry::kEntrySize);
  uint32_t flags = LoadU32(record + entry::kFlags);
  uint32_t kind = LoadU32(record + entry::kDestinationKind);
  size_t s = entry::kFixedSize;
  if (flags & entry::kHasVersionBlock) s += entry::kVersionBlockSize;
  if (flags & entry::kHasTimeBlock) s += entry::kTimeBlockSize;
  int slots = kind == entry::kDestCustomFolder ? entry::kMaxSlots : entry::kAlwaysPresentSlots;
  for (int k = 0; k < entry::kMaxSlots; ++k) {
    if (k < slots) {
      out->strings[k] = reinterpret_cast<const char*>(record + s);
      s += std::strlen(out->strings[k]) + 1;
    } else {
      out->strings[k] = nullptr;
    }
  }
}

namespace {

// The ControlLayout array of count records at layout + offset lies inside the record.
bool ControlsFit(Block record, size_t layoutStart, uint32_t offset, uint16_t count) {
  if (count == 0) return true;
  size_t at = layoutStart + size_t(offset);
  if (at < layoutStart) return false;  // wrapped round (a 32-bit size_t)
  return Fits(record, at, size_t(count) * layout::kControlLayoutSize);
}

}  // namespace

const char* CheckPageLayout(Block record, uint32_t offset) {
  if (offset == 0 || !Fits(record, offset, layout::kPageLayoutSize)) return "page layout outside the setup record";
  const uint8_t* p = record.data + offset;
  if (!ControlsFit(record, offset, LoadU32(p + layout::kPageControlOffset), LoadU16(p + layout::kPageControlCount)))
    return "page controls outside the setup record";
  if (!ControlsFit(record, offset, LoadU32(p + layout::kHeaderControlOffset), LoadU16(p + layout::kHeaderControlCount)))
    return "header controls outside the setup record";
  return nullptr;
}

const char* CheckPageLayouts(Block record) {
  if (record.size < setup::kDataStart) return "setup record is shorter than its fixed part";
  for (uint32_t i = 0; i < setup::kPageLayoutCount; ++i) {
    uint32_t v = LoadU32(record.data + setup::kPageLayoutOffsets + 4 * i);
    if (v == 0) continue;
    if (const char* fault = CheckPageLayout(record, v)) return fault;
  }
  return nullptr;
}

bool ViewPageLayout(Block record, uint32_t offset, PageLayoutView* out) {
  std::memset(out, 0, sizeof *out);
  if (CheckPageLayout(record, offset)) return false;
  const uint8_t* p = record.data + offset;
  auto i32 = [p](uint32_t field) { return int32_t(LoadU32(p + field)); };
  out->layout = p;
  out->flags = LoadU32(p + layout::kFlags);
  out->pageColour = i32(layout::kPageColour);
  out->textColour = i32(layout::kTextColour);
  out->editColour = i32(layout::kEditColour);
  out->sideWidth = i32(layout::kSideWidth);
  out->sideColour = i32(layout::kSideColour);
  out->sidePicture = i32(layout::kSidePicture);
  out->headerHeight = i32(layout::kHeaderHeight);
  out->headerColour = i32(layout::kHeaderColour);
  out->headerTextColour = i32(layout::kHeaderTextColour);
  out->headerPicture = i32(layout::kHeaderPicture);
  out->pageControlCount = LoadU16(p + layout::kPageControlCount);
  out->headerControlCount = LoadU16(p + layout::kHeaderControlCount);
  if (out->pageControlCount) out->pageControls = p + LoadU32(p + layout::kPageControlOffset);
  if (out->headerControlCount) out->headerControls = p + LoadU32(p + layout::kHeaderControlOffset);
  return true;
}

bool ButtonBarControls(Block record, const uint8_t** records, uint32_t* count) {
  *records = nullptr;
  *count = 0;
  if (record.size < setup::kDataStart) return false;
  uint32_t n = LoadU32(record.data + setup::kButtonBarControlCount);
  uint32_t offset = LoadU32(record.data + setup::kButtonBarControlOffset);
  if (n == 0) return true;
  if (n > record.size / layout::kControlLayoutSize || !Fits(record, offset, size_t(n) * layout::kControlLayoutSize))
    return false;
  *records = record.data + offset;
  *count = n;
  return true;
}

const char* CheckImageTable(Block table) {
  uint32_t count;
  if (!ReadU32(table, 0, &count)) return "image table has no count";
  if (count > (table.size - 4) / 4) return "image table shorter than its count";
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = LoadU32(table.data + 4 + 4 * size_t(i));
    if (v != 0 && v >= table.size) return "picture offset outside the image table";
  }
  return nullptr;
}

const char* CheckPicture(Block dib, PictureView* out) {
  std::memset(out, 0, sizeof *out);
  if (dib.size < layout::kDibHeaderSize) return "picture shorter than its header";
  const uint8_t* h = dib.data;
  if (LoadU32(h) != layout::kDibHeaderSize) return "picture header is not a 40-byte BITMAPINFOHEADER";
  int32_t width = int32_t(LoadU32(h + layout::kDibWidth));
  int32_t height = int32_t(LoadU32(h + layout::kDibHeight));
  if (width < 1 || width > 32767 || height == 0 || height < -32767 || height > 32767)
    return "picture size out of range";
  if (LoadU16(h + layout::kDibPlanes) != 1) return "picture has more than one plane";
  uint16_t bits = LoadU16(h + layout::kDibBitCount);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return "picture bit count not 1, 4, 8, 16, 24 or 32";
  if (LoadU32(h + layout::kDibCompression) != 0) return "picture is compressed";
  uint32_t used = LoadU32(h + layout::kDibClrUsed);
  uint32_t colours = used != 0 ? used : (bits <= 8 ? 1u << bits : 0);
  if (colours > 256 || (bits <= 8 && colours > (1u << bits))) return "picture colour table too large";
  uint32_t rows = uint32_t(height < 0 ? -height : height);
  uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
  uint64_t need = layout::kDibHeaderSize + 4ull * colours + stride * rows;
  if (need > dib.size) return "picture pixels run past the image table";
  out->dib = h;
  out->bits = h + layout::kDibHeaderSize + 4 * colours;
  out->width = width;
  out->height = int32_t(rows);
  out->bitCount = bits;
  out->colourCount = colours;
  return nullptr;
}

bool FindPicture(Block table, uint32_t index, PictureView* out) {
  std::memset(out, 0, sizeof *out);
  if (index == 0 || CheckImageTable(table)) return false;
  uint32_t count = LoadU32(table.data);
  if (index > count) return false;
  uint32_t offset = LoadU32(table.data + 4 * size_t(index));
  if (offset == 0) return false;
  return CheckPicture({table.data + offset, table.size - offset}, out) == nullptr;
}

}  // namespace fmt
