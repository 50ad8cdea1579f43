/*
 * Reads a TrueType file's 12-byte offset table to find the "name" table, then scans that table's
 * records for the Macintosh full name and copies its bytes into the caller's buffer. Every read
 * goes through ReadAt, which checks position and count against the file size.
 */
#include "system/font_name.h"

#include <cstdint>
#include <cstring>

#include "base/platform.h"

namespace {

// Table records are read until the "name" table, at most this many.
constexpr uint32_t kMaxTableRecords = 40;

uint16_t Big16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads exactly count bytes at position; false when any of them lies past the end.
bool ReadAt(FileRef file, uint64_t size, uint64_t position, void* buffer, uint32_t count) {
  // Comparing count with size - position avoids overflow in position + count; testing position <=
  // size first keeps the subtraction from wrapping.
  if (position > size || count > size - position) return false;
  return SeekFile(file, position) && ReadFileBytes(file, buffer, count) == long(count);
}

}  // namespace

void ReadFontName(const char* path, char* out) {
  out[0] = 0;
  FileRef file = OpenFileForRead(path);
  if (!file) return;
  const uint64_t size = FileSize(file);
  uint8_t offsetTable[12];
  if (ReadAt(file, size, 0, offsetTable, sizeof offsetTable)) {
    // The table count is the big-endian 16-bit field at byte 4; the cap bounds the reads for a
    // file that claims many tables.
    uint32_t tables = Big16(offsetTable + 4);
    if (tables > kMaxTableRecords) tables = kMaxTableRecords;
    uint64_t nameTable = 0;
    bool found = false;
    for (uint32_t i = 0; i < tables && !found; ++i) {
      uint8_t record[16];
      // Table records of 16 bytes each start at byte 12: the tag is in bytes 0 to 3 and the
      // table's file offset is at byte 8.
      if (!ReadAt(file, size, 12 + 16ull * i, record, sizeof record)) break;
      if (std::memcmp(record, "name", 4) == 0) {
        nameTable = Big32(record + 8);
        found = true;
      }
    }
    uint8_t header[6];
    if (found && ReadAt(file, size, nameTable, header, sizeof header)) {
      // The name table header holds the record count at byte 2 and the storage offset, relative to
      // the table's start, at byte 4.
      const uint32_t count = Big16(header + 2);
      const uint64_t storage = nameTable + Big16(header + 4);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[12];
        if (!ReadAt(file, size, nameTable + 6 + 12ull * i, record, sizeof record)) break;
        // Platform ID is at byte 0 of each 12-byte record and name ID at byte 6.
        if (Big16(record) != 1 || Big16(record + 6) != 4) continue;
        uint32_t length = Big16(record + 8);
        // For example, a stored length of 600 is cut to 519, leaving room for the terminator.
        if (length > kFontNameSize - 1) length = kFontNameSize - 1;
        char name[kFontNameSize];
        // A record whose text lies outside the file is passed over.
        if (!ReadAt(file, size, storage + Big16(record + 10), name, length)) continue;
        name[length] = 0;
        // Each matching record overwrites out, so the last readable one remains.
        std::memcpy(out, name, length + 1);
      }
    }
  }
  CloseFile(file);
}
