// The rolling checksum of archive entries and of the single-instance probe:
// h = (h rotated left by one bit) + byte, modulo 2^32, for each byte in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fmt {

inline uint32_t RotateLeft1(uint32_t h) { return (h << 1) | (h >> 31); }

// Four bytes per step, then the tail; the result equals the byte-by-byte sum.
// rotl4(h) + (b0 rotl 3) + (b1 rotl 2) + (b2 rotl 1) + b3 is not the same as the
// stepwise sum because of carries, so each step keeps the exact order of operations.
inline uint32_t RollingChecksum(uint32_t h, const uint8_t* data, size_t size) {
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    h = RotateLeft1(h) + data[i];
    h = RotateLeft1(h) + data[i + 1];
    h = RotateLeft1(h) + data[i + 2];
    h = RotateLeft1(h) + data[i + 3];
  }
  for (; i < size; ++i) h = RotateLeft1(h) + data[i];
  return h;
}

}  // namespace fmt
