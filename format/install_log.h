// The install log appended to the uninstaller, and the chunk ids the uninstaller
// program reads. Framed with the package's 8-byte chunk header.
#pragma once

#include <cstdint>

namespace fmt::log {

constexpr uint16_t kChunkUninstallerTexts = 0x1234;  // the uninstaller's own texts
constexpr uint16_t kChunkFileRecords = 0x1235;
constexpr uint16_t kChunkShortcutRecords = 0x1236;
constexpr uint16_t kChunkRegistryKeys = 0x1237;       // inside the prepared block
constexpr uint16_t kChunkUninstallerValues = 0x123A;  // 12 bytes, inside the prepared block
constexpr uint16_t kChunkEnd = 0x7F7F;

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

}  // namespace fmt::log
