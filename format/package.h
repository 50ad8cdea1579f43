// The container: where the package starts inside the installer file, how chunks
// are framed, and which chunk ids exist.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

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

// Writes the marker into kMagicSize bytes at out.
inline void EncodeMarker(uint8_t* out) {
  StoreU16(out, kMagicLead);
  StoreU32(out + 2, kMagicTail);
}

// The marker search over the count bytes read from file offset kMagicSearchStart on
// (the caller reads at most kMagicSearchWindow): the index of the first marker among
// them, or -1. Only positions whose six bytes were all read are tested, so a marker
// is never matched across the end of the data.
inline long FindMarker(const uint8_t* bytes, size_t count) {
  for (size_t at = kMagicSearchSkip; at + kMagicSize <= count; ++at)
    if (LoadU16(bytes + at) == kMagicLead && LoadU32(bytes + at + 2) == kMagicTail) return long(at);
  return -1;
}

// ChunkHeader: u16 id, u16 flags, u32 body length; the body follows at once.
constexpr uint32_t kChunkHeaderSize = 8;
constexpr uint32_t kChunkIdField = 0;
constexpr uint32_t kChunkFlagsField = 2;
constexpr uint32_t kChunkLengthField = 4;

struct ChunkHeader {
  uint16_t id;
  uint16_t flags;
  uint32_t length;
};

inline ChunkHeader DecodeChunkHeader(const uint8_t* raw) {
  return {LoadU16(raw + kChunkIdField), LoadU16(raw + kChunkFlagsField), LoadU32(raw + kChunkLengthField)};
}
inline void EncodeChunkHeader(uint8_t* out, const ChunkHeader& h) {
  StoreU16(out + kChunkIdField, h.id);
  StoreU16(out + kChunkFlagsField, h.flags);
  StoreU32(out + kChunkLengthField, h.length);
}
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
constexpr uint32_t kFixedPageKind = 0;
constexpr uint32_t kFixedPageGroup = 2;
constexpr uint32_t kFixedPageSize = 4;

// Resolution list body: u32 count, then count pairs of i32 width, i32 height, one per
// screen picture chunk that follows (CheckResolutionList in format/checks.h).
constexpr uint32_t kResolutionCount = 0;
constexpr uint32_t kResolutionEntries = 4;
constexpr uint32_t kResolutionWidth = 0;   // from the pair's start
constexpr uint32_t kResolutionHeight = 4;
constexpr uint32_t kResolutionEntrySize = 8;

// The pair of a resolution list that has passed CheckResolutionList.
inline void ResolutionAt(const uint8_t* list, uint32_t index, int32_t* width, int32_t* height) {
  const uint8_t* pair = list + kResolutionEntries + kResolutionEntrySize * index;
  *width = int32_t(LoadU32(pair + kResolutionWidth));
  *height = int32_t(LoadU32(pair + kResolutionHeight));
}

// The archive chunk's body: u32 archive length, then that many archive bytes, and
// the file ends. Its header carries flags 0.
constexpr uint32_t kArchiveSizeField = 4;

// The walk over a package's chunk sequence, which begins right behind the marker and
// ends with the archive chunk. The cursor does no reading itself: the engine reads
// headers from a file, the builder and the log's readers from memory. Each header the
// reader takes moves the cursor behind that chunk's body; the reader checks the body
// against the end of its data (BodyWithin) before it reads or skips it.
struct ChunkCursor {
  ChunkHeader header;  // the chunk last taken
  uint64_t body;       // where its body begins

  // Before the first header is taken, the cursor stands at start with no body.
  explicit ChunkCursor(uint64_t start) : header{0, 0, 0}, body(start) {}

  // Where the next chunk header begins: behind the body of the chunk last taken.
  uint64_t Next() const { return body + header.length; }
  // Whether a whole header begins at Next() inside data of size bytes. (Positions are
  // 64-bit and bodies shorter than 4 GiB, so the sums here cannot wrap.)
  bool HeaderWithin(uint64_t size) const { return Next() + kChunkHeaderSize <= size; }
  // Takes the header read at Next(); its body follows at once.
  void Take(const uint8_t* raw) { Take(raw, Next() + kChunkHeaderSize); }
  // Takes a header whose body the reader found at bodyAt.
  void Take(const uint8_t* raw, uint64_t bodyAt) {
    header = DecodeChunkHeader(raw);
    body = bodyAt;
  }
  // The archive chunk ends the sequence: its length is not a body length.
  bool AtArchive() const { return header.id == kChunkArchive; }
  // A chunk of length 0 has no body and is passed over, except the archive chunk.
  bool Empty() const { return header.length == 0 && !AtArchive(); }
  // Whether the body lies inside data of size bytes.
  bool BodyWithin(uint64_t size) const { return body + header.length <= size; }
};

// Steps over a chunk sequence held in memory: takes the header at the cursor, or
// returns false when no whole header begins there.
inline bool TakeChunk(Block data, ChunkCursor* cursor) {
  if (!cursor->HeaderWithin(data.size)) return false;
  cursor->Take(data.data + cursor->Next());
  return true;
}

}  // namespace fmt
