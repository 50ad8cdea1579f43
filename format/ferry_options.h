// FerryOptions (chunk 0x4652): the settings of a package that the classic package
// format has no field for, in a chunk of Ferry's own. An engine that knows only the
// classic chunks skips it by its length like any chunk id it does not know, so the
// rest of the package reads as before; Ferry's engine reads it and checks it
// (CheckFerryOptions in format/checks.h) as it checks every other chunk. The builder
// writes it only when a setting differs from the classic behaviour.
#pragma once

#include <cstdint>

#include "format/bytes.h"

namespace fmt::options {

constexpr uint16_t kChunkFerryOptions = 0x4652;

// Layout: u32 record size (the bytes this record uses, from offset 0), u32 flags.
// Fields added later go behind them; a reader takes the fields it knows, and the
// record size tells a newer record from a damaged one.
constexpr uint32_t kRecordSize = 0x00;
constexpr uint32_t kFlags = 0x04;
constexpr uint32_t kSize = 0x08;

enum Flag : uint32_t {
  // scope = "user": installed for the current user only, without administrator
  // rights; nothing is written to machine-wide places.
  kPerUser = 0x0001,
};
constexpr uint32_t kKnownFlags = kPerUser;

// Writes a record with flags into the kSize bytes at out.
inline void EncodeOptions(uint8_t* out, uint32_t flags) {
  StoreU32(out + kRecordSize, kSize);
  StoreU32(out + kFlags, flags);
}

}  // namespace fmt::options
