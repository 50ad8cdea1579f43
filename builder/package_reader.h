// Finds the package in an installer file and walks its chunks the way the engine
// does, but never gives up early: every fault is recorded so that `ferry inspect`
// can show how far a damaged package is sound. Reads from memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ferry {

struct ChunkRecord {
  uint64_t offset = 0;  // of the chunk header in the file
  uint16_t id = 0;
  uint16_t flags = 0;
  uint32_t length = 0;          // body length as framed
  uint32_t declaredLength = 0;  // uncompressed length of a compressed body
  uint8_t method = 0;           // of a compressed body
  int group = -1;               // group slot of a per-group chunk
  std::optional<std::vector<uint8_t>> body;  // decoded body, when it could be decoded
  std::string fault;                          // empty when sound
};

struct PackageScan {
  bool found = false;
  uint64_t markerOffset = 0;
  uint64_t start = 0;  // first byte behind the marker
  std::vector<ChunkRecord> chunks;
  bool archiveFound = false;
  uint64_t archiveSizeField = 0;  // file offset of the u32 archive size
  uint64_t archiveData = 0;       // file offset of archive byte 0
  uint32_t archiveSize = 0;
  bool archiveComplete = false;
  std::string fault;  // a fault that ended the walk
};

// Bodies larger than this are not decoded (a damaged length must not exhaust memory).
constexpr uint32_t kMaxDecodedChunk = 256u << 20;

// Where the engine would find the marker: the first occurrence at or after offset
// 1020 within its search window.
std::optional<uint64_t> FindMarker(std::span<const uint8_t> file);

PackageScan ScanPackage(std::span<const uint8_t> file);

const char* ChunkName(uint16_t id);  // "setup-record", ... or "unknown"

}  // namespace ferry
