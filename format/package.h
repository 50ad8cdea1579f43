// The container: where the package starts inside the installer file, how chunks
// are framed, and which chunk ids exist.
#pragma once

#include <cstdint>

namespace fmt {

// The package begins right behind a six-byte marker: two bytes 0x77 0x77 followed by
// the little-endian u32 below. The marker is kept as two numbers so that no
// program that only mentions it (the engine stub above all) contains it as a whole.
constexpr uint16_t kMagicLead = 0x7777;
constexpr uint32_t kMagicTail = 0x48295467;
constexpr uint32_t kMagicSize = 6;

// The search reads from this file offset; its first 8 bytes are never tested.
constexpr uint32_t kMagicSearchStart = 1012;
constexpr uint32_t kMagicSearchSkip = 8;
// At most this many bytes are read for the search.
constexpr uint32_t kMagicSearchWindow = 1998988;

// ChunkHeader: u16 id, u16 flags, u32 body length; the body follows at once.
constexpr uint32_t kChunkHeaderSize = 8;
constexpr uint16_t kChunkCompressed = 0x0001;  // flags bit 0

// A compressed chunk body: u32 uncompressed length, u8 method, stream.
constexpr uint32_t kCompressedBodyHeaderSize = 5;

enum Method : uint8_t {
  kMethodZlib = 1,
  kMethodBzip2 = 2,
};

enum ChunkId : uint16_t {
  kChunkSetupRecord = 0x1435,
  kChunkPageImages = 0x1436,
  kChunkScreenImage = 0x1437,
  kChunkCaption = 0x1438,
  kChunkFileList = 0x143A,
  kChunkFixedPage = 0x143B,
  kChunkCaptionStyle = 0x143D,
  kChunkGroupHeader = 0x143E,
  kChunkUninstallerImage = 0x143F,
  kChunkIniEntries = 0x1440,
  kChunkRegistryEntries = 0x1441,
  kChunkFileEdits = 0x1442,
  kChunkResolutionList = 0x1444,
  kChunkPreparedLog = 0x1445,
  kChunkArchive = 0x7F7F,
};

// At most this many install groups; per-group chunks land in the slot of the
// most recent group header.
constexpr int kMaxGroups = 16;

// Fixed page selector body (raw, 4 bytes): u16 page kind, u16 initial group.
constexpr uint32_t kFixedPageSize = 4;

// Resolution list body: u32 count, then count pairs of i32 width, i32 height.
constexpr uint32_t kResolutionEntrySize = 8;

// The archive chunk's body: u32 archive length, then that many archive bytes, and
// the file ends. Its header carries flags 0.
constexpr uint32_t kArchiveSizeField = 4;

}  // namespace fmt
