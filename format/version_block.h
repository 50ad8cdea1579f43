// The version block of a FileEntry: present after the entry's fixed part when its
// flags ask for a version or a language check (entry::kHasVersionBlock). It holds
// the file version and the translation (language and code page) of the file the
// entry installs, as the builder read them from the file's version resource, so
// that the engine can compare them with a file already in place before it replaces
// it. CheckFileList (format/checks.h) guarantees that an entry's size covers the
// block; the view below reads an entry that has passed it.
#pragma once

#include <cstdint>

#include "format/bytes.h"

namespace fmt::version {

constexpr uint32_t kFileVersionMS = 0;  // u32, major << 16 | minor
constexpr uint32_t kFileVersionLS = 4;  // u32, build << 16 | revision
// Two u32 at 8 and 12 are unused and written as 0.
constexpr uint32_t kTranslation = 16;   // u32, language | code page << 16
constexpr uint32_t kSize = 20;

struct VersionBlock {
  uint32_t fileVersionMS;
  uint32_t fileVersionLS;
  uint32_t translation;
};

// Writes v into the kSize bytes at out, which are zero.
inline void EncodeVersionBlock(uint8_t* out, const VersionBlock& v) {
  StoreU32(out + kFileVersionMS, v.fileVersionMS);
  StoreU32(out + kFileVersionLS, v.fileVersionLS);
  StoreU32(out + kTranslation, v.translation);
}

// Decodes the kSize bytes at block.
inline VersionBlock ViewVersionBlock(const uint8_t* block) {
  return {LoadU32(block + kFileVersionMS), LoadU32(block + kFileVersionLS), LoadU32(block + kTranslation)};
}

}  // namespace fmt::version
