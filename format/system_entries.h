// The three per-group instruction sets that change the system after the files are
// in place: INI entries (chunk 0x1440), registry entries (0x1441) and file edits
// (0x1442). Each set is stored scrambled; its plain form is a u16 record count and
// the records back to back. Portable and header-only: the engine, the builder and
// `ferry inspect` read and write the sets through these definitions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"
#include "format/fault.h"

namespace fmt::entries {

// Scrambling: byte i of a stored set is the plain byte XOR ((i + K) mod 256). The
// three sets use three consecutive constants, in the order INI, registry, file edits.
constexpr uint8_t kIniScrambleKey = 0x5C;
constexpr uint8_t kRegistryScrambleKey = kIniScrambleKey + 1;
constexpr uint8_t kFileEditScrambleKey = kIniScrambleKey + 2;

// Scrambles or descrambles in place (the operation is its own inverse).
inline void Scramble(uint8_t* data, size_t size, uint8_t key) {
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t(data[i] ^ uint8_t(i + key));
}

constexpr size_t kCountSize = 2;  // u16 record count at offset 0

// Registry record: u32 root index, u8 flags, then key path, value name and data text.
constexpr size_t kRegistryRoot = 0;
constexpr size_t kRegistryFlags = 4;
constexpr size_t kRegistryTexts = 5;
enum RegistryFlag : uint8_t {
  kWriteIfAbsent = 0x01,  // leave an existing value (of any type) alone
  kDecimalNumber = 0x02,  // data is decimal text, written as REG_DWORD
  kDelete = 0x04,         // delete the value, or with an empty value name the key tree
};
// Data text that starts with this (any case) is written as REG_BINARY.
constexpr char kBinaryPrefix[] = ":hex:";
constexpr size_t kBinaryPrefixLength = 5;
// On HKEY_LOCAL_MACHINE a key path starting with this (any case) names the 64-bit
// registry view; the "64" is removed from the path.
constexpr char kView64Prefix[] = "Software64";
constexpr size_t kView64PrefixLength = 10;

// INI record: u8 flags, then file name, section, key and value text.
constexpr size_t kIniFlags = 0;
constexpr size_t kIniTexts = 1;
constexpr uint8_t kIniWriteIfAbsent = 0x01;  // only when the key has no (or an empty) value

// File-edit record: i32 offset, u32 pattern length, u32 reserved, u8 flags, then the
// file name and the text to write, then the pattern's raw bytes.
constexpr size_t kEditOffset = 0;
constexpr size_t kEditPatternLength = 4;
constexpr size_t kEditReserved = 8;
constexpr size_t kEditFlags = 12;
constexpr size_t kEditTexts = 13;
constexpr int32_t kEditAfterPattern = -1;  // offset: write right after the pattern
enum EditFlag : uint8_t {
  kEditAppend = 0x08,     // write at the end, creating the file when missing
  kEditLineBreak = 0x10,  // with kEditAppend: end the file with CR LF first
};
// The search reads the file through a window of two halves; a pattern must fit in one.
constexpr uint32_t kSearchHalf = 16384;
constexpr uint32_t kSearchWindow = 2 * kSearchHalf;
constexpr uint32_t kMaxPatternLength = kSearchHalf;

// One record of each kind, its texts pointing into the set. A view is only filled
// for a record that lies wholly inside the set.
struct RegistryRecord {
  uint32_t root;
  uint8_t flags;
  const char* key;
  const char* name;
  const char* data;
};
struct IniRecord {
  uint8_t flags;
  const char* file;
  const char* section;
  const char* key;
  const char* value;
};
struct FileEditRecord {
  int32_t offset;
  uint32_t patternLength;
  uint8_t flags;
  const char* file;
  const char* text;
  const uint8_t* pattern;
};

namespace detail {

// Reads `count` NUL-terminated texts from *at on; false when one runs past the set.
inline bool Texts(Block set, size_t* at, const char** out, int count) {
  for (int k = 0; k < count; ++k) {
    long n = StringLength(set, *at);
    if (n < 0) return false;
    out[k] = reinterpret_cast<const char*>(set.data + *at);
    *at += size_t(n) + 1;
  }
  return true;
}

}  // namespace detail

// Each Read* decodes the record at *at, moves *at behind it and returns true; it
// returns false, touching nothing outside the set, when the record does not fit.
inline bool ReadRegistryRecord(Block set, size_t* at, RegistryRecord* r) {
  size_t p = *at;
  const char* t[3];
  if (!ReadU32(set, p + kRegistryRoot, &r->root) || !ReadU8(set, p + kRegistryFlags, &r->flags)) return false;
  p += kRegistryTexts;
  if (!detail::Texts(set, &p, t, 3)) return false;
  r->key = t[0];
  r->name = t[1];
  r->data = t[2];
  *at = p;
  return true;
}

inline bool ReadIniRecord(Block set, size_t* at, IniRecord* r) {
  size_t p = *at;
  const char* t[4];
  if (!ReadU8(set, p + kIniFlags, &r->flags)) return false;
  p += kIniTexts;
  if (!detail::Texts(set, &p, t, 4)) return false;
  r->file = t[0];
  r->section = t[1];
  r->key = t[2];
  r->value = t[3];
  *at = p;
  return true;
}

// A pattern longer than kMaxPatternLength cannot be searched and counts as damage.
inline bool ReadFileEditRecord(Block set, size_t* at, FileEditRecord* r) {
  size_t p = *at;
  uint32_t offset;
  const char* t[2];
  if (!ReadU32(set, p + kEditOffset, &offset) || !ReadU32(set, p + kEditPatternLength, &r->patternLength) ||
      !ReadU8(set, p + kEditFlags, &r->flags))
    return false;
  if (r->patternLength > kMaxPatternLength) return false;
  p += kEditTexts;
  if (!detail::Texts(set, &p, t, 2)) return false;
  if (!Fits(set, p, r->patternLength)) return false;
  r->offset = int32_t(offset);
  r->file = t[0];
  r->text = t[1];
  r->pattern = set.data + p;
  *at = p + r->patternLength;
  return true;
}

// The record count of a plain set, or false when the set is too short to hold one.
inline bool ReadCount(Block set, uint16_t* count) { return ReadU16(set, 0, count); }

namespace detail {

template <typename Record, bool (*Read)(Block, size_t*, Record*)>
const char* CheckSet(Block set, const char* what) {
  uint16_t count;
  if (!ReadCount(set, &count)) return FERRY_FAULT("set is too short for its record count");
  size_t at = kCountSize;
  for (uint32_t i = 0; i < count; ++i) {
    Record r;
    if (!Read(set, &at, &r)) return what;
  }
  return nullptr;
}

}  // namespace detail

// Structural checks of a plain (descrambled) set: the count and every record with
// its texts (and pattern) lie inside the set. Null when sound, else the first fault.
// Bytes after the last counted record are ignored.
inline const char* CheckIniEntries(Block set) {
  return detail::CheckSet<IniRecord, ReadIniRecord>(set, FERRY_FAULT("INI record runs past its set"));
}
inline const char* CheckRegistryEntries(Block set) {
  return detail::CheckSet<RegistryRecord, ReadRegistryRecord>(set, FERRY_FAULT("registry record runs past its set"));
}
inline const char* CheckFileEdits(Block set) {
  return detail::CheckSet<FileEditRecord, ReadFileEditRecord>(
      set, FERRY_FAULT("file-edit record runs past its set or its pattern is longer than 16384 bytes"));
}

}  // namespace fmt::entries
