#include "format/checks.h"

#include <cstring>

#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/message_table.h"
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

}  // namespace fmt
