// The stored data of a patch entry: a command block, then a literal block. The
// commands rebuild a file front to back from runs copied out of a base file and from
// the literal block's bytes, taken in order.
//
// Each block: u8 flags (packed; u32 length; u32 packed length), the unpacked length
// (u16 or u32; 0 = an empty block, nothing follows), for a packed block its packed
// length (u16 or u32) and then a method byte and stream as in the archive, else the
// raw bytes.
//
// Portable: no windows.h, no allocation. The engine's interpreter and the builder's
// delta writer both use the decoder and encoders below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

namespace fmt::patch {

// Block flags.
constexpr uint8_t kBlockPacked = 0x1;
constexpr uint8_t kBlockLengthU32 = 0x2;
constexpr uint8_t kBlockPackedLengthU32 = 0x4;
constexpr uint8_t kBlockKnownFlags = kBlockPacked | kBlockLengthU32 | kBlockPackedLengthU32;

// The longest run a single command copies (0x00 with a u16 of 0xFFFF).
constexpr uint32_t kLongCopyBias = 129;
constexpr uint32_t kMaxCopy = 0xFFFF + kLongCopyBias;  // 65,664
constexpr uint32_t kMaxShortCopy = 128;                // 0x01..0x7F: k + 1
constexpr uint32_t kMinCopy = 2;
constexpr uint32_t kMaxLiteralRun = 32;                // 0x80..0x9F: (k & 0x1F) + 1
constexpr uint32_t kMaxMixedLiterals = 3;              // 0xA0..0xFF: 1..3 literals
constexpr uint32_t kMaxMixedCopy = 33;                 // ... then a copy of 2..33
// The longest encoding of one command: the byte, a u16 length or none, and the
// longest displacement (a three-byte escape and a 32-bit value).
constexpr size_t kMaxCommandSize = 1 + 2 + 7;

// Displacement biases.
constexpr int64_t kNearBias = 0x20;
constexpr int64_t kFarBias = 0x4020;
constexpr uint32_t kFarEscape = 0x100000;

// One decoded command: `literals` bytes of the literal block are appended, then, when
// `copy` is not 0, `copy` bytes of the base from (source position + displacement).
struct Command {
  uint32_t literals;
  uint32_t copy;
  int64_t displacement;
};

// The displacement that follows a copy, at block[*at]; moves *at past it. False when
// the block ends inside it.
inline bool DecodeDisplacement(Block block, size_t* at, int64_t* out) {
  uint8_t o;
  if (!ReadU8(block, *at, &o)) return false;
  if (o >= 0x80 && o < 0xC0) {
    // Six bits, signed, no bias.
    *out = (o & 0x20) ? int64_t(o & 0x3F) - 64 : int64_t(o & 0x3F);
    *at += 1;
    return true;
  }
  if (o < 0x80) {
    uint8_t b1;
    if (!ReadU8(block, *at + 1, &b1)) return false;
    int64_t v = (int64_t(o & 0x7F) << 8) | b1;
    if (v & 0x4000) v -= 0x8000;
    *out = v >= 0 ? v + kNearBias : v - kNearBias;
    *at += 2;
    return true;
  }
  uint8_t b1, b2;
  if (!ReadU8(block, *at + 1, &b1) || !ReadU8(block, *at + 2, &b2)) return false;
  int64_t v = (int64_t(o & 0x3F) << 16) | (int64_t(b1) << 8) | b2;
  size_t used = 3;
  if (v == kFarEscape) {
    if (!Fits(block, *at + 3, 4)) return false;
    const uint8_t* p = block.data + *at + 3;
    v = int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    used = 7;
  } else if (v & 0x200000) {
    v -= 0x400000;
  }
  *out = v >= 0 ? v + kFarBias : v - kFarBias;
  *at += used;
  return true;
}

// The command at block[*at]; moves *at past it. False when the block ends inside it.
inline bool DecodeCommand(Block block, size_t* at, Command* out) {
  uint8_t k;
  if (!ReadU8(block, *at, &k)) return false;
  size_t next = *at + 1;
  Command c{0, 0, 0};
  if (k == 0x00) {
    uint16_t n;
    if (!ReadU16(block, next, &n)) return false;
    c.copy = n + kLongCopyBias;
    next += 2;
  } else if (k < 0x80) {
    c.copy = uint32_t(k) + 1;
  } else if (k < 0xA0) {
    c.literals = uint32_t(k & 0x1F) + 1;
  } else {
    c.literals = (k >> 5) & 3;
    c.copy = uint32_t(k & 0x1F) + 2;
  }
  if (c.copy && !DecodeDisplacement(block, &next, &c.displacement)) return false;
  *out = c;
  *at = next;
  return true;
}

// Writes the shortest encoding of displacement d to out (room for 7 bytes) and
// returns its size, or 0 when d cannot be written (beyond a signed 32-bit value and
// its bias).
inline size_t EncodeDisplacement(uint8_t* out, int64_t d) {
  if (d >= -32 && d <= 31) {
    out[0] = uint8_t(0x80 | (d & 0x3F));
    return 1;
  }
  if ((d >= kNearBias && d < kNearBias + 0x4000) || (d <= -kNearBias - 1 && d >= -kNearBias - 0x4000)) {
    const int64_t v = d > 0 ? d - kNearBias : d + kNearBias;
    const uint32_t bits = uint32_t(v) & 0x7FFF;
    out[0] = uint8_t(bits >> 8);
    out[1] = uint8_t(bits);
    return 2;
  }
  const int64_t v = d > 0 ? d - kFarBias : d + kFarBias;
  if (v >= -0x200000 && v < 0x200000 && v != int64_t(kFarEscape)) {
    const uint32_t bits = uint32_t(v) & 0x3FFFFF;
    out[0] = uint8_t(0xC0 | (bits >> 16));
    out[1] = uint8_t(bits >> 8);
    out[2] = uint8_t(bits);
    return 3;
  }
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  const uint32_t bits = uint32_t(int32_t(v));
  out[0] = uint8_t(0xC0 | (kFarEscape >> 16));
  out[1] = 0;
  out[2] = 0;
  out[3] = uint8_t(bits >> 24);
  out[4] = uint8_t(bits >> 16);
  out[5] = uint8_t(bits >> 8);
  out[6] = uint8_t(bits);
  return 7;
}

// A command that appends `literals` bytes (1..32) of the literal block.
inline size_t EncodeLiteralRun(uint8_t* out, uint32_t literals) {
  out[0] = uint8_t(0x80 | (literals - 1));
  return 1;
}

// A command that appends `literals` bytes (0..3) and then copies `length` bytes from
// displacement d: 0 literals take 2..65,664 bytes, 1..3 literals 2..33. Returns the
// size written (at most kMaxCommandSize), or 0 when the combination has no encoding.
inline size_t EncodeCopy(uint8_t* out, uint32_t literals, uint32_t length, int64_t d) {
  size_t n;
  if (literals == 0 && length >= kMinCopy && length <= kMaxShortCopy) {
    out[0] = uint8_t(length - 1);
    n = 1;
  } else if (literals == 0 && length > kMaxShortCopy && length <= kMaxCopy) {
    out[0] = 0x00;
    StoreU16(out + 1, uint16_t(length - kLongCopyBias));
    n = 3;
  } else if (literals >= 1 && literals <= kMaxMixedLiterals && length >= kMinCopy && length <= kMaxMixedCopy) {
    out[0] = uint8_t((literals + 4) << 5 | (length - 2));
    n = 1;
  } else {
    return 0;
  }
  const size_t tail = EncodeDisplacement(out + n, d);
  return tail ? n + tail : 0;
}

// The fixed part of a block: flags, length and, when packed, packed length. Writes it
// to out (room for 9 bytes) and returns its size; an empty block is its flags and a
// u16 0.
inline size_t EncodeBlockHeader(uint8_t* out, uint32_t length, bool packed, uint32_t packedLength) {
  uint8_t flags = 0;
  if (length == 0) packed = false;
  if (packed) flags |= kBlockPacked;
  if (length > 0xFFFF) flags |= kBlockLengthU32;
  if (packed && packedLength > 0xFFFF) flags |= kBlockPackedLengthU32;
  size_t n = 0;
  out[n++] = flags;
  if (flags & kBlockLengthU32) {
    StoreU32(out + n, length);
    n += 4;
  } else {
    StoreU16(out + n, uint16_t(length));
    n += 2;
  }
  if (packed) {
    if (flags & kBlockPackedLengthU32) {
      StoreU32(out + n, packedLength);
      n += 4;
    } else {
      StoreU16(out + n, uint16_t(packedLength));
      n += 2;
    }
  }
  return n;
}

// A block's fixed part as read: its flags, unpacked length and the bytes of data
// that follow (the packed length, or the length itself when not packed).
struct BlockHeader {
  uint8_t flags;
  uint32_t length;
  uint32_t stored;
};

// Reads the fixed part of a block at block[*at] and moves *at past it. False when it
// does not fit.
inline bool DecodeBlockHeader(Block block, size_t* at, BlockHeader* out) {
  size_t p = *at;
  uint8_t flags;
  if (!ReadU8(block, p++, &flags)) return false;
  auto field = [&](bool wide, uint32_t* value) {
    if (wide) {
      if (!ReadU32(block, p, value)) return false;
      p += 4;
      return true;
    }
    uint16_t v16;
    if (!ReadU16(block, p, &v16)) return false;
    *value = v16;
    p += 2;
    return true;
  };
  BlockHeader h{flags, 0, 0};
  if (!field(flags & kBlockLengthU32, &h.length)) return false;
  if (h.length != 0) {
    if (flags & kBlockPacked) {
      if (!field(flags & kBlockPackedLengthU32, &h.stored)) return false;
    } else {
      h.stored = h.length;
    }
  }
  *out = h;
  *at = p;
  return true;
}

}  // namespace fmt::patch
