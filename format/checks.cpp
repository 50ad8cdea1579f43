/*
 * Implements the structural checks declared in format/checks.h and the views that decode blocks
 * once those checks have passed. Each Check function tests a block's fixed part first, then every
 * offset, count and string it holds, and returns the first fault's text or nullptr. MessageAt and
 * ViewEntry do no bounds checks of their own and rely on CheckMessageTable and CheckFileList
 * having passed. ViewPageLayout, ButtonBarControls, FindPicture and CheckScreenImage repeat their
 * checks and zero their outputs before failing. All bounds tests go through Fits, ReadU16/ReadU32
 * and StringLength, so no read leaves the block passed in.
 */
#include "format/checks.h"

#include <cstring>

#include "format/background.h"
#include "format/caption_style.h"
#include "format/ferry_options.h"
#include "format/dib.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/install_log.h"
#include "format/package.h"
#include "format/message_table.h"
#include "format/page_layout.h"
#include "format/setup_record.h"

namespace fmt {

namespace {

// An offset of 0 marks an absent string and passes; any other offset needs a NUL-terminated string
// inside the block, which StringLength reports as a non-negative length.
bool StringAt(Block b, uint32_t offset) { return offset == 0 || StringLength(b, offset) >= 0; }

}  // namespace

const char* CheckSetupRecord(Block record) {
  // The loads below read fields of the fixed part, so its length must be present before any of
  // them.
  if (record.size < setup::kDataStart) return FERRY_FAULT("setup record is shorter than its fixed part");
  const uint32_t strings[] = {setup::kMarkerSubkeyOffset, setup::kRequiredFileOffset,
                              setup::kExternalDataPrefixOffset};
  for (uint32_t field : strings)
    if (!StringAt(record, LoadU32(record.data + field)))
      return FERRY_FAULT("setup record string offset outside the record");
  // Only the start of each layout is tested here; the layout's own fields and control arrays are
  // left to CheckPageLayouts.
  for (uint32_t i = 0; i < setup::kPageLayoutCount; ++i) {
    uint32_t v = LoadU32(record.data + setup::kPageLayoutOffsets + 4 * i);
    if (v != 0 && v >= record.size) return FERRY_FAULT("page layout offset outside the setup record");
  }
  uint32_t count = LoadU32(record.data + setup::kButtonBarControlCount);
  uint32_t offset = LoadU32(record.data + setup::kButtonBarControlOffset);
  if (count != 0) {
    // Bounding count by record.size / kControlLayoutSize first keeps the product below in the next
    // line no larger than the record, so it cannot wrap even with a 32-bit size_t.
    if (count > record.size / setup::kControlLayoutSize) return FERRY_FAULT("button bar control count too large");
    if (!Fits(record, offset, size_t(count) * setup::kControlLayoutSize))
      return FERRY_FAULT("button bar controls outside the setup record");
  }
  return nullptr;
}

// The table is a u16 count followed by that many NUL-terminated strings back to back. For count 2
// and bytes "ab\0c\0", at moves from offset + 2 by 3 and then by 2.
const char* CheckMessageTable(Block block, uint32_t offset) {
  uint16_t count;
  if (!ReadU16(block, offset, &count)) return FERRY_FAULT("message table outside the group header");
  size_t at = size_t(offset) + 2;
  for (uint32_t i = 0; i < count; ++i) {
    long n = StringLength(block, at);
    if (n < 0) return FERRY_FAULT("message table string runs past the group header");
    at += size_t(n) + 1;
  }
  return nullptr;
}

const char* CheckGroupHeader(Block header) {
  if (header.size < group::kDataStart) return FERRY_FAULT("group header is shorter than its fixed part");
  for (uint32_t field : group::kStringOffsets)
    if (!StringAt(header, LoadU32(header.data + field)))
      return FERRY_FAULT("group header string offset outside the header");
  // The end marker has to appear within the kPageSequenceSize bytes, so a reader walking the
  // sequence stops inside them.
  if (!std::memchr(header.data + group::kPageSequence, group::kPageSequenceEnd, group::kPageSequenceSize))
    return FERRY_FAULT("page sequence has no end marker");
  for (int t = 0; t < messages::kTableCount; ++t) {
    uint32_t v = LoadU32(header.data + group::kMessageTableOffsets + 4 * t);
    // An offset of 0 means the header has no table of that number.
    if (v == 0) continue;
    if (const char* fault = CheckMessageTable(header, v)) return fault;
  }
  return nullptr;
}

// Each record starts with its u16 size, and at advances by that size. Because a size below
// kFixedSize is refused, every step moves forward.
const char* CheckFileList(Block list) {
  uint32_t count;
  if (!ReadU32(list, 0, &count)) return FERRY_FAULT("file list has no count");
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t size;
    if (!ReadU16(list, at, &size)) return FERRY_FAULT("file list ends before its last entry");
    // The record must lie inside the list before its size is compared with the fixed part, so the
    // loads from e below read only checked bytes.
    if (!Fits(list, at, size)) return FERRY_FAULT("file entry runs past the file list");
    if (size < entry::kFixedSize) return FERRY_FAULT("file entry shorter than its fixed part");
    Block e{list.data + at, size};
    uint32_t flags = LoadU32(e.data + entry::kFlags);
    uint32_t kind = LoadU32(e.data + entry::kDestinationKind);
    size_t s = entry::kFixedSize;
    if (flags & entry::kHasVersionBlock) s += entry::kVersionBlockSize;
    if (flags & entry::kHasTimeBlock) s += entry::kTimeBlockSize;
    // Strings are walked inside e, not the list, so a string that runs past its own record is a
    // fault even when the list holds more bytes.
    int slots = kind == entry::kDestCustomFolder ? entry::kMaxSlots : entry::kAlwaysPresentSlots;
    for (int k = 0; k < slots; ++k) {
      long n = StringLength(e, s);
      if (n < 0) return FERRY_FAULT("file entry string runs past its record");
      s += size_t(n) + 1;
    }
    at += size;
  }
  return nullptr;
}

const char* CheckResolutionList(Block list) {
  uint32_t count;
  if (!ReadU32(list, kResolutionCount, &count)) return FERRY_FAULT("resolution list has no count");
  // Dividing the spare bytes by the entry size avoids multiplying a large count.
  if (count > (list.size - kResolutionEntries) / kResolutionEntrySize)
    return FERRY_FAULT("resolution list shorter than its count");
  return nullptr;
}

const char* CheckText(Block text) {
  // Any zero byte anywhere in the block passes as the terminator.
  if (!std::memchr(text.data, 0, text.size)) return FERRY_FAULT("text has no terminator");
  return nullptr;
}

// Walks with strlen and no bounds. For the table "ab\0c\0", entry 1 skips 3 bytes and returns "c";
// entry 2 returns nullptr because it is not below the count.
const char* MessageAt(const uint8_t* table, uint16_t entry) {
  uint16_t count = LoadU16(table);
  if (entry >= count) return nullptr;
  const char* s = reinterpret_cast<const char*>(table + 2);
  for (uint16_t i = 0; i < entry; ++i) s += std::strlen(s) + 1;
  return s;
}

// Repeats CheckFileList's offset walk with strlen instead of StringLength, so it is sound only for
// a record inside a list that passed that check.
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
      // Slots the destination kind does not carry are set to null so callers can test for them.
      out->strings[k] = nullptr;
    }
  }
}

namespace {

// The ControlLayout array of count records at layout + offset lies inside the record.
bool ControlsFit(Block record, size_t layoutStart, uint32_t offset, uint16_t count) {
  // An empty array passes whatever its offset holds.
  if (count == 0) return true;
  // Control offsets count from the layout's start, not the record's.
  size_t at = layoutStart + size_t(offset);
  if (at < layoutStart) return false;  // wrapped round (a 32-bit size_t)
  return Fits(record, at, size_t(count) * layout::kControlLayoutSize);
}

}  // namespace

const char* CheckPageLayout(Block record, uint32_t offset) {
  // Offset 0 means no layout. The fixed part must fit before the four control fields are loaded
  // from p.
  if (offset == 0 || !Fits(record, offset, layout::kPageLayoutSize))
    return FERRY_FAULT("page layout outside the setup record");
  const uint8_t* p = record.data + offset;
  if (!ControlsFit(record, offset, LoadU32(p + layout::kPageControlOffset), LoadU16(p + layout::kPageControlCount)))
    return FERRY_FAULT("page controls outside the setup record");
  if (!ControlsFit(record, offset, LoadU32(p + layout::kHeaderControlOffset), LoadU16(p + layout::kHeaderControlCount)))
    return FERRY_FAULT("header controls outside the setup record");
  return nullptr;
}

const char* CheckPageLayouts(Block record) {
  // Checks the length again because the page layout offsets are read directly here, independent of
  // CheckSetupRecord.
  if (record.size < setup::kDataStart) return FERRY_FAULT("setup record is shorter than its fixed part");
  for (uint32_t i = 0; i < setup::kPageLayoutCount; ++i) {
    uint32_t v = LoadU32(record.data + setup::kPageLayoutOffsets + 4 * i);
    if (v == 0) continue;
    if (const char* fault = CheckPageLayout(record, v)) return fault;
  }
  return nullptr;
}

bool ViewPageLayout(Block record, uint32_t offset, PageLayoutView* out) {
  // Zeroing first means a failed call leaves both control pointers null and every count 0.
  std::memset(out, 0, sizeof *out);
  if (CheckPageLayout(record, offset)) return false;
  const uint8_t* p = record.data + offset;
  // These fields are reinterpreted as signed 32-bit values.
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
  // A pointer is set only for a non-empty array, matching CheckPageLayout, which ignores the
  // offset when the count is 0.
  if (out->pageControlCount) out->pageControls = p + LoadU32(p + layout::kPageControlOffset);
  if (out->headerControlCount) out->headerControls = p + LoadU32(p + layout::kHeaderControlOffset);
  return true;
}

// Applies the same count and bounds tests as CheckSetupRecord, but reports false instead of a
// fault text.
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
  if (!ReadU32(table, 0, &count)) return FERRY_FAULT("image table has no count");
  // The count is read first, so the bytes after it can be compared against count u32 offsets.
  if (count > (table.size - 4) / 4) return FERRY_FAULT("image table shorter than its count");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = LoadU32(table.data + 4 + 4 * size_t(i));
    // An offset of 0 is an empty slot. Only the picture's first byte is tested here; its length is
    // left to CheckPicture.
    if (v != 0 && v >= table.size) return FERRY_FAULT("picture offset outside the image table");
  }
  return nullptr;
}

const char* CheckPicture(Block dib, PictureView* out) {
  std::memset(out, 0, sizeof *out);
  if (dib.size < dib::kHeaderSize) return FERRY_FAULT("picture shorter than its header");
  const uint8_t* h = dib.data;
  if (LoadU32(h) != dib::kHeaderSize) return FERRY_FAULT("picture header is not a 40-byte BITMAPINFOHEADER");
  int32_t width = int32_t(LoadU32(h + dib::kWidth));
  int32_t height = int32_t(LoadU32(h + dib::kHeight));
  if (width < 1 || width > 32767 || height == 0 || height < -32767 || height > 32767)
    return FERRY_FAULT("picture size out of range");
  if (LoadU16(h + dib::kPlanes) != 1) return FERRY_FAULT("picture has more than one plane");
  uint16_t bits = LoadU16(h + dib::kBitCount);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return FERRY_FAULT("picture bit count not 1, 4, 8, 16, 24 or 32");
  if (LoadU32(h + dib::kCompression) != 0) return FERRY_FAULT("picture is compressed");
  uint32_t used = LoadU32(h + dib::kClrUsed);
  // With ClrUsed 0, 8 bits give 256 entries (1024 bytes of table), while 16 bits and above give
  // none.
  uint32_t colours = used != 0 ? used : (bits <= 8 ? 1u << bits : 0);
  // A 4-bit picture claiming 20 colours is refused because 4 bits address only 16.
  if (colours > 256 || (bits <= 8 && colours > (1u << bits))) return FERRY_FAULT("picture colour table too large");
  uint32_t rows = uint32_t(height < 0 ? -height : height);
  // Rows are padded to whole u32s. For example, width 3 at 24 bits is 72 bits, which rounds to 3
  // u32s, or 12 bytes. The 64-bit arithmetic keeps the size from wrapping.
  uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
  uint64_t need = dib::kHeaderSize + 4ull * colours + stride * rows;
  if (need > dib.size) return FERRY_FAULT("picture pixels run past the image table");
  out->dib = h;
  // The pixel rows follow the header and the colour table directly.
  out->bits = h + dib::kHeaderSize + 4 * colours;
  out->width = width;
  // Only the row count is kept, as a positive number, whatever the sign of biHeight.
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
  // Slot index (1-based) lives at 4 + 4 * (index - 1), which is 4 * index, so index 1 reads byte
  // 4.
  uint32_t offset = LoadU32(table.data + 4 * size_t(index));
  if (offset == 0) return false;
  // The picture gets the bytes from its offset to the table's end, because the table records no
  // picture lengths.
  return CheckPicture({table.data + offset, table.size - offset}, out) == nullptr;
}

const char* CheckPictures(Block table) {
  if (const char* fault = CheckImageTable(table)) return fault;
  const uint32_t count = LoadU32(table.data);
  for (uint32_t i = 0; i < count; ++i) {
    // Here i counts from 0, so slot i sits after the u32 count at 4 + 4 * i.
    uint32_t offset = LoadU32(table.data + 4 + 4 * size_t(i));
    if (offset == 0) continue;
    PictureView v;
    if (const char* fault = CheckPicture({table.data + offset, table.size - offset}, &v)) return fault;
  }
  return nullptr;
}

const char* CheckCaptionStyle(Block style) {
  // Only the length is checked; every bit pattern of the 72 bytes is accepted.
  if (style.size < caption::kSize) return FERRY_FAULT("caption style shorter than its 72 bytes");
  return nullptr;
}

const char* CheckFerryOptions(Block options) {
  uint32_t size = 0, flags = 0;
  if (!ReadU32(options, options::kRecordSize, &size) || !ReadU32(options, options::kFlags, &flags))
    return FERRY_FAULT("Ferry options shorter than their 8 bytes");
  // The record size may claim more than the known fields, but never more than the block holds.
  if (size < options::kSize || size > options.size)
    return FERRY_FAULT("Ferry options record size does not fit its block");
  // Any bit outside kKnownFlags refuses the block.
  if (flags & ~options::kKnownFlags) return FERRY_FAULT("Ferry options set an unknown flag");
  return nullptr;
}

namespace {

// A bit-field mask: nonzero, one run of set bits, inside the pixel's low `bits` bits.
bool MaskUsable(uint32_t mask, uint16_t bits) {
  // A zero mask would leave a channel with no bits.
  if (mask == 0) return false;
  // The bits < 32 guard is needed because shifting a u32 by 32 is undefined.
  if (bits < 32 && (mask >> bits) != 0) return false;
  uint32_t low = mask & (~mask + 1);  // the lowest set bit
  // For a contiguous mask such as 0x0F0, adding the low bit 0x010 gives 0x100, a power of two. For
  // 0x0A0, adding 0x020 gives 0x0C0, which is not. Using 64 bits lets 0xFFFFFFFF carry out to 2^32
  // without wrapping.
  uint64_t run = uint64_t(mask) + low;  // carries through the run and leaves one bit
  return (run & (run - 1)) == 0;
}

// Walks a run-length stream of a bottom-up picture of width x rows pixels with
// pixelBits bits per pixel (4 or 8), as a decoder that believes every code would:
// each code must fit in the stream, each run and each move must stay inside the
// picture, and the stream must reach its end-of-picture code.
const char* WalkRunLengths(Block stream, uint32_t width, uint32_t rows, uint16_t pixelBits) {
  namespace B = background;
  // Both x and y stay within width and rows after every step, so width - x and rows - y below
  // cannot wrap.
  size_t at = 0;
  uint32_t x = 0, y = 0;
  for (;;) {
    if (!Fits(stream, at, 2)) return FERRY_FAULT("run-length stream ends without its end-of-picture code");
    const uint8_t first = stream.data[at], second = stream.data[at + 1];
    at += 2;
    // A nonzero first byte is an encoded run of that many pixels on the current row.
    if (first != 0) {
      if (y >= rows || first > width - x) return FERRY_FAULT("run-length run reaches past its row");
      x += first;
      continue;
    }
    switch (second) {
      case B::kRleEndOfLine:
        // Going past the last row is refused, but an end-of-line code on the last row can still
        // set y to rows, which any later end-of-picture code accepts.
        if (y >= rows) return FERRY_FAULT("run-length stream has more rows than the picture");
        x = 0;
        ++y;
        break;
      case B::kRleEndOfPicture:
        // The stream is sound once this code is reached, even if bytes follow it.
        return nullptr;
      case B::kRleMove: {
        if (!Fits(stream, at, 2)) return FERRY_FAULT("run-length move runs past the stream");
        const uint8_t dx = stream.data[at], dy = stream.data[at + 1];
        at += 2;
        if (dx > width - x || dy > rows - y) return FERRY_FAULT("run-length move leaves the picture");
        x += dx;
        y += dy;
        break;
      }
      default: {
        // `second` pixels stored as they are, padded to a 16-bit boundary.
        size_t bytes = pixelBits == 8 ? second : (size_t(second) + 1) / 2;
        bytes = (bytes + 1) & ~size_t(1);
        if (y >= rows || second > width - x) return FERRY_FAULT("run-length copied run reaches past its row");
        if (!Fits(stream, at, bytes)) return FERRY_FAULT("run-length copied run runs past the stream");
        at += bytes;
        x += second;
      }
    }
  }
}

}  // namespace

const char* CheckScreenDib(Block dib, ScreenDibView* out) {
  namespace B = background;
  std::memset(out, 0, sizeof *out);
  if (dib.size < dib::kHeaderSize) return FERRY_FAULT("screen picture shorter than its header");
  const uint8_t* h = dib.data;
  if (LoadU32(h) != dib::kHeaderSize) return FERRY_FAULT("screen picture header is not a 40-byte BITMAPINFOHEADER");
  const int32_t width = int32_t(LoadU32(h + dib::kWidth));
  const int32_t height = int32_t(LoadU32(h + dib::kHeight));
  if (width < 1 || width > 32767 || height == 0 || height < -32767 || height > 32767)
    return FERRY_FAULT("screen picture size out of range");
  if (LoadU16(h + dib::kPlanes) != 1) return FERRY_FAULT("screen picture has more than one plane");
  const uint16_t bits = LoadU16(h + dib::kBitCount);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return FERRY_FAULT("screen picture bit count not 1, 4, 8, 16, 24 or 32");
  const uint32_t compression = LoadU32(h + dib::kCompression);
  switch (compression) {
    case B::kUncompressed:
      break;
    case B::kRle8:
    case B::kRle4:
      // RLE8 needs 8 bits per pixel and RLE4 needs 4.
      if (bits != (compression == B::kRle8 ? 8 : 4))
        return FERRY_FAULT("run-length screen picture with the wrong bit count");
      if (height < 0) return FERRY_FAULT("run-length screen picture stored top-down");
      break;
    case B::kBitFields:
      if (bits != 16 && bits != 32) return FERRY_FAULT("bit-field screen picture not 16 or 32 bits per pixel");
      break;
    default:
      return FERRY_FAULT("screen picture compression is not none, RLE8, RLE4 or bit fields");
  }
  const uint32_t used = LoadU32(h + dib::kClrUsed);
  const uint32_t colours = used != 0 ? used : (bits <= 8 ? 1u << bits : 0);
  if (colours > 256 || (bits <= 8 && colours > (1u << bits)))
    return FERRY_FAULT("screen picture colour table too large");

  size_t at = dib::kHeaderSize;
  if (compression == B::kBitFields) {
    // For bit fields, the masks sit between the header and the colour table.
    if (!Fits(dib, at, 4 * B::kMaskCount)) return FERRY_FAULT("bit-field masks run past the screen picture");
    uint32_t all = 0;
    for (uint32_t i = 0; i < B::kMaskCount; ++i) {
      const uint32_t mask = LoadU32(h + at + 4 * i);
      // all gathers the masks seen so far, so a mask sharing any bit with an earlier one is
      // refused.
      if (!MaskUsable(mask, bits) || (all & mask))
        return FERRY_FAULT("bit-field masks empty, broken, overlapping or too wide");
      all |= mask;
    }
    at += 4 * B::kMaskCount;
  }
  // at now points past any masks, so the colour table is placed after them.
  if (!Fits(dib, at, 4 * size_t(colours))) return FERRY_FAULT("screen picture colour table runs past its block");
  at += 4 * size_t(colours);

  const uint32_t rows = uint32_t(height < 0 ? -height : height);
  uint64_t bitsSize;
  if (compression == B::kRle8 || compression == B::kRle4) {
    // A run-length stream's length comes only from biSizeImage. A size of 0 gives no bound and is
    // refused.
    bitsSize = LoadU32(h + dib::kSizeImage);
    // at is within the block here because Fits passed, so dib.size - at does not wrap.
    if (bitsSize == 0 || bitsSize > dib.size - at)
      return FERRY_FAULT("run-length stream size missing or past the screen picture");
    // The walk is bounded to bitsSize bytes, so its codes are judged against the declared stream.
    if (const char* fault = WalkRunLengths({h + at, size_t(bitsSize)}, uint32_t(width), rows, bits)) return fault;
  } else {
    // Uncompressed and bit-field pictures use padded rows, as in CheckPicture.
    bitsSize = ((uint64_t(width) * bits + 31) / 32) * 4 * rows;
    if (bitsSize > dib.size - at) return FERRY_FAULT("screen picture pixels run past its block");
  }
  out->dib = h;
  out->bits = h + at;
  out->bitsSize = uint32_t(bitsSize);
  out->width = width;
  out->height = int32_t(rows);
  out->topDown = height < 0;
  out->bitCount = bits;
  out->compression = compression;
  out->colourCount = colours;
  return nullptr;
}

const char* CheckScreenImage(Block file, ScreenDibView* out) {
  if (file.size < dib::kFileHeaderSize) {
    // The view is zeroed here because this path returns before CheckScreenDib, which zeroes it on
    // every other path.
    std::memset(out, 0, sizeof *out);
    return FERRY_FAULT("screen picture shorter than its file header");
  }
  // The 14 file-header bytes are skipped unread, and the DIB is taken from the rest of the block.
  return CheckScreenDib({file.data + dib::kFileHeaderSize, file.size - dib::kFileHeaderSize}, out);
}

const char* CheckPreparedLog(Block block) {
  ChunkCursor cursor(0);
  // The loop runs while the next chunk starts inside the block, so a block that ends exactly at a
  // chunk's end passes.
  while (cursor.Next() < block.size) {
    if (!TakeChunk(block, &cursor)) return FERRY_FAULT("prepared log chunk header cut short");
    if (!cursor.BodyWithin(block.size)) return FERRY_FAULT("prepared log chunk runs past its block");
    const ChunkHeader& h = cursor.header;
    if (h.flags != 0) return FERRY_FAULT("prepared log chunk with flags other than 0");
    if (h.id == log::kChunkEnd) return FERRY_FAULT("prepared log holds the log's end mark");
    const Block body{block.data + cursor.body, h.length};
    // A registry key list is a u32 count, then keys walked one after another, each by its own
    // size, all inside the chunk body.
    if (h.id == log::kChunkRegistryKeys) {
      uint32_t count;
      if (!ReadU32(body, log::kKeyCount, &count)) return FERRY_FAULT("registry key list has no count");
      size_t k = log::kFirstKey;
      for (uint32_t i = 0; i < count; ++i) {
        log::RegistryKeyView key;
        if (!log::ViewRegistryKey(body, k, &key)) return FERRY_FAULT("registry key list runs past its chunk");
        k += key.size;
      }
    } else if (h.id == log::kChunkUninstallerValues && h.length < log::kUninstallerValuesSize) {
      return FERRY_FAULT("uninstaller values record shorter than its 12 bytes");
    } else if (h.id == log::kChunkIniValues && !log::IniValuesSound(body)) {
      return FERRY_FAULT("INI value list runs past its chunk, or has an empty or unknown field");
    }
  }
  return nullptr;
}

}  // namespace fmt
