// The install log appended to the uninstaller, and the chunk ids the uninstaller
// program reads. Framed with the package's 8-byte chunk header.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "format/file_entry.h"

namespace fmt::log {

constexpr uint16_t kChunkUninstallerTexts = 0x1234;  // the uninstaller's own texts
constexpr uint16_t kChunkFileRecords = 0x1235;
constexpr uint16_t kChunkShortcutRecords = 0x1236;
constexpr uint16_t kChunkRegistryKeys = 0x1237;       // inside the prepared block
constexpr uint16_t kChunkUninstallerValues = 0x123A;  // 12 bytes, inside the prepared block
constexpr uint16_t kChunkEnd = 0x7F7F;

// Inside the prepared block: a registry key list is a u32 count, then per key a u32
// root (the registry's own handle value), a u16 path length and the path's bytes; the
// uninstaller values record is three u32.
constexpr uint32_t kRegistryKeyFixedSize = 6;
constexpr uint32_t kUninstallerValuesSize = 12;

// The uninstaller entry's data ends with a placeholder {0x7F7F, 0, 0}; a finished
// log ends with the trailer {0x7F7F, 2, 0}.
constexpr uint16_t kPlaceholderFlags = 0;
constexpr uint16_t kTrailerFlags = 2;
constexpr uint32_t kTrailerSize = 8;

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

}  // namespace fmt::log
