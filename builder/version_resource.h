// Reads the version resource of a Windows program or library (a PE file): the file
// version of its fixed file information and the first value of its translation list,
// which is what the engine compares an existing file against. The file is untrusted:
// every offset and length is checked before it is used, and damage is reported as a
// reason, never a crash or a read outside the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace ferry {

struct FileVersionNumber {
  uint32_t ms = 0;  // major << 16 | minor
  uint32_t ls = 0;  // build << 16 | revision
};

struct VersionResource {
  std::optional<FileVersionNumber> fileVersion;  // from VS_FIXEDFILEINFO, when it is sound
  std::optional<uint32_t> translation;           // first of VarFileInfo\Translation: language | code page << 16
};

struct VersionReading {
  std::optional<VersionResource> resource;
  // When there is no resource, why: "it is not a Windows program: ...", "it has no
  // resources", "its version resource is damaged: ...". Written to follow the file's name.
  std::string problem;
};

// The version resource of an image held in memory.
VersionReading ReadVersionResource(std::span<const uint8_t> image);
// The version resource of a file; reads only the parts it needs.
VersionReading ReadVersionResource(const std::filesystem::path& file);

// "1.2.3.4"
std::string VersionText(FileVersionNumber v);

}  // namespace ferry
