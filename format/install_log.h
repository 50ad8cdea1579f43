// The install log appended to the uninstaller, and the chunk ids the uninstaller
// program reads. Framed with the package's 8-byte chunk header (format/package.h).
// The engine writes the log as it installs; the builder writes the uninstaller's
// texts and each group's prepared block (copied into the log as it stands); the
// inspector reads the prepared block back. CheckPreparedLog (format/checks.h) is run
// on the prepared block when the package is loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "format/bytes.h"
#include "format/file_entry.h"
#include "format/package.h"

namespace fmt::log {

constexpr uint16_t kChunkUninstallerTexts = 0x1234;  // the uninstaller's own texts
constexpr uint16_t kChunkFileRecords = 0x1235;
constexpr uint16_t kChunkShortcutRecords = 0x1236;
constexpr uint16_t kChunkRegistryKeys = 0x1237;       // inside the prepared block
constexpr uint16_t kChunkUninstallerValues = 0x123A;  // 12 bytes, inside the prepared block
constexpr uint16_t kChunkIniValues = 0x123B;          // INI values to remove, inside the prepared block
constexpr uint16_t kChunkEnd = 0x7F7F;

// Inside the prepared block: a registry key list is a u32 count, then per key a u32
// root (the registry's own handle value), a u16 path length and the path's bytes; the
// uninstaller values record is three u32.
constexpr uint32_t kKeyCount = 0;       // u32, at the start of the list
constexpr uint32_t kFirstKey = 4;
constexpr uint32_t kKeyRoot = 0;        // u32, from the key's start
constexpr uint32_t kKeyPathLength = 4;  // u16
constexpr uint32_t kKeyPath = 6;        // the path's bytes, no terminator
constexpr uint32_t kRegistryKeyFixedSize = kKeyPath;
constexpr uint32_t kUninstallerValuesSize = 12;

// Writes the fixed part of a registry key into kRegistryKeyFixedSize bytes at out;
// the path's bytes follow it.
inline void EncodeRegistryKey(uint8_t* out, uint32_t root, uint16_t pathLength) {
  StoreU32(out + kKeyRoot, root);
  StoreU16(out + kKeyPathLength, pathLength);
}

struct RegistryKeyView {
  uint32_t root;
  uint16_t pathLength;
  const char* path;  // pathLength bytes, not terminated
  size_t size;       // the whole record
};

// Decodes the key at offset inside a key list; false when it does not lie inside.
inline bool ViewRegistryKey(Block list, size_t offset, RegistryKeyView* out) {
  if (!ReadU32(list, offset + kKeyRoot, &out->root) || !ReadU16(list, offset + kKeyPathLength, &out->pathLength) ||
      !Fits(list, offset + kKeyPath, out->pathLength))
    return false;
  out->path = reinterpret_cast<const char*>(list.data + offset + kKeyPath);
  out->size = kKeyPath + out->pathLength;
  return true;
}

// The INI values chunk (Ferry's own, inside the prepared block; the engine copies it
// unchanged): a u32 count, then per value a u8 IniFileBase, the file, the section and
// the key as counted strings (a u16 length and the bytes, no terminator; see
// ReadCounted below). The uninstaller removes each value, a section left without keys
// and a file left empty.
enum IniFileBase : uint8_t {
  kIniBelowUninstaller = 0,  // the file's path is relative to the uninstaller's folder
  kIniAsWritten = 1,         // a whole path, a bare name (the Windows folder), or one
                             // that begins with "#Windows#\" or "#System#\"
};
constexpr uint32_t kIniCount = 0;       // u32, at the start of the chunk
constexpr uint32_t kFirstIniValue = 4;
constexpr uint8_t kMaxIniFileBase = kIniAsWritten;

// Records of the file and shortcut chunks the engine writes: the chunk's body opens
// with a u32 count of records; strings in them are counted, a u16 length and the
// bytes, without terminator. A file record is the folder, the file name and the
// FileRecordFlag byte. A shortcut record is a u8 count of the folders created for it
// (at most 0xFF), the folder, the folder the shell actually used ("" when the same)
// and the link's file name.
constexpr uint32_t kRecordCountSize = 4;
constexpr uint32_t kCountedLengthSize = 2;
constexpr uint16_t kMaxCountedLength = 0xFFFF;
constexpr uint8_t kMaxShortcutDepth = 0xFF;

// Writes the length field of a counted string of length bytes (longer strings are cut
// to kMaxCountedLength) into out; returns the length stored.
inline uint16_t EncodeCountedLength(uint8_t* out, size_t length) {
  const uint16_t n = length > kMaxCountedLength ? kMaxCountedLength : uint16_t(length);
  StoreU16(out, n);
  return n;
}

struct CountedView {
  const char* text;  // length bytes, not terminated
  uint16_t length;
};

// Decodes the counted string at *offset inside block and moves *offset behind it;
// false when it does not lie inside.
inline bool ReadCounted(Block block, size_t* offset, CountedView* out) {
  if (!ReadU16(block, *offset, &out->length) || !Fits(block, *offset + kCountedLengthSize, out->length)) return false;
  out->text = reinterpret_cast<const char*>(block.data + *offset + kCountedLengthSize);
  *offset += kCountedLengthSize + out->length;
  return true;
}

struct FileRecordView {
  CountedView folder;
  CountedView name;
  uint8_t flags;  // FileRecordFlag
};

// Decodes the file record at *offset inside a file chunk's body and moves *offset
// behind it; false when it does not lie inside.
inline bool ReadFileRecord(Block body, size_t* offset, FileRecordView* out) {
  return ReadCounted(body, offset, &out->folder) && ReadCounted(body, offset, &out->name) &&
         ReadU8(body, (*offset)++, &out->flags);
}

struct ShortcutRecordView {
  uint8_t depth;  // backslashes in the sub-folder part of the link's folder
  CountedView folder;
  CountedView actualFolder;  // empty when the link was saved where it was meant to be
  CountedView linkName;
};

// Decodes the shortcut record at *offset inside a shortcut chunk's body and moves
// *offset behind it; false when it does not lie inside.
inline bool ReadShortcutRecord(Block body, size_t* offset, ShortcutRecordView* out) {
  return ReadU8(body, (*offset)++, &out->depth) && ReadCounted(body, offset, &out->folder) &&
         ReadCounted(body, offset, &out->actualFolder) && ReadCounted(body, offset, &out->linkName);
}

// The uninstaller entry's data ends with a placeholder {0x7F7F, 0, 0}; a finished
// log ends with the trailer {0x7F7F, 2, 0}.
constexpr uint16_t kPlaceholderFlags = 0;
constexpr uint16_t kTrailerFlags = 2;
constexpr uint32_t kTrailerSize = 8;

// Whether the kTrailerSize bytes at tail, the last of an uninstaller, are the trailer
// of a finished log.
inline bool IsFinishedLog(const uint8_t* tail) {
  const ChunkHeader h = DecodeChunkHeader(tail);
  return h.id == kChunkEnd && (h.flags & kTrailerFlags);
}

// A signed uninstaller (one that ends with its certificate table, see
// fmt::pe::SignedAtEnd) keeps its texts in front of the table, where the signature
// covers them, and its log in a file beside it: the uninstaller's path with this
// appended ("uninstall.exe.log"). The file holds what would otherwise follow the
// texts: the engine creates it with the placeholder header, which the first run's
// file-list header replaces; finished, it holds the runs and the trailer.
constexpr char kLogFileSuffix[] = ".log";

// File record flags.
enum FileRecordFlag : uint8_t {
  kRecordShared = 0x01,
  kRecordFont = 0x02,
  kRecordComServer = 0x04,
  kRecordMustNotBeInUse = 0x08,
};

// The flag byte of the file record of the FileEntry at entry (a folder entry: 0).
inline uint8_t FileRecordFlags(const uint8_t* entry) {
  namespace E = fmt::entry;
  const uint32_t flags = LoadU32(entry + E::kFlags);
  if (flags & E::kFolderEntry) return 0;
  const uint32_t flags2 = LoadU32(entry + E::kFlags2);
  const uint32_t kind = LoadU32(entry + E::kDestinationKind);
  uint8_t b = 0;
  // The use count of a shared file is kept only outside the installation folder.
  if (kind != E::kDestInstallDir && (flags & E::kSharedFile)) b |= kRecordShared;
  if (kind == E::kDestFonts) b |= kRecordFont;
  // Registered through its entry points, not as a .reg file or a type library.
  if ((flags & E::kSelfRegister) && !(flags2 & E::kRegistrationMethodMask)) b |= kRecordComServer;
  if (flags & E::kMustNotBeInUse) b |= kRecordMustNotBeInUse;
  return b;
}

// Entries of the uninstaller's text chunk (a MessageTable, format/message_table.h),
// the product's name already put in by the builder.
enum UninstallerText : uint16_t {
  kUninstallTitle = 0,     // the title of every window and box
  kUninstallQuestion = 1,  // asked once before anything is removed
  kUninstallDone = 2,      // everything was removed
  kUninstallPartial = 3,   // something stayed; the list of what follows it
};

// One record of the INI values chunk.
struct IniValueView {
  uint8_t base;  // IniFileBase
  CountedView file, section, key;
};

// Decodes the INI value at *offset inside the chunk's body and moves *offset behind
// it; false when it does not lie inside or its base is not known.
inline bool ReadIniValue(Block body, size_t* offset, IniValueView* out) {
  return ReadU8(body, (*offset)++, &out->base) && out->base <= kMaxIniFileBase &&
         ReadCounted(body, offset, &out->file) && ReadCounted(body, offset, &out->section) &&
         ReadCounted(body, offset, &out->key);
}

// Whether an INI values chunk's body is sound: its count, and every record inside it
// with a file, a section and a key that are not empty and hold no NUL.
inline bool IniValuesSound(Block body) {
  uint32_t count;
  if (!ReadU32(body, kIniCount, &count)) return false;
  size_t at = kFirstIniValue;
  for (uint32_t i = 0; i < count; ++i) {
    IniValueView v;
    if (!ReadIniValue(body, &at, &v)) return false;
    for (const CountedView* s : {&v.file, &v.section, &v.key})
      if (s->length == 0 || std::memchr(s->text, 0, s->length)) return false;
  }
  return true;
}

// Writes the fixed part of an INI value (its base) at out; the three counted strings
// follow it (EncodeCountedLength and the bytes).
inline void EncodeIniValueBase(uint8_t* out, IniFileBase base) { out[0] = base; }

}  // namespace fmt::log
