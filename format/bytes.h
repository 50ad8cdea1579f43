// Little-endian access to package bytes, with bounds checks.
// Portable: no windows.h, no allocation, no exceptions. Used by the engine, the
// builder and the uninstaller alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fmt {

inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t LoadU64(const uint8_t* p) { return uint64_t(LoadU32(p)) | (uint64_t(LoadU32(p + 4)) << 32); }

inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, uint32_t(v));
  StoreU32(p + 4, uint32_t(v >> 32));
}

// A decoded block: the bytes and how many there are. Every read below returns false
// instead of touching a byte outside [data, data + size).
struct Block {
  const uint8_t* data;
  size_t size;
};

inline bool Fits(Block b, size_t offset, size_t width) { return offset <= b.size && width <= b.size - offset; }

inline bool ReadU8(Block b, size_t offset, uint8_t* out) {
  if (!Fits(b, offset, 1)) return false;
  *out = b.data[offset];
  return true;
}
inline bool ReadU16(Block b, size_t offset, uint16_t* out) {
  if (!Fits(b, offset, 2)) return false;
  *out = LoadU16(b.data + offset);
  return true;
}
inline bool ReadU32(Block b, size_t offset, uint32_t* out) {
  if (!Fits(b, offset, 4)) return false;
  *out = LoadU32(b.data + offset);
  return true;
}

// Length of the NUL-terminated string at offset, or -1 when the offset lies outside
// the block or no NUL follows inside it.
inline long StringLength(Block b, size_t offset) {
  if (offset >= b.size) return -1;
  for (size_t i = offset; i < b.size; ++i)
    if (b.data[i] == 0) return long(i - offset);
  return -1;
}

}  // namespace fmt
