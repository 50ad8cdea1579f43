// Installers whose file archive is spread over volumes: setup.exe holds the first
// part, setup.D01, setup.D02 ... beside it the rest, each a u32 length and then that
// many archive bytes. Splitting is a step of its own on a finished installer (before
// it is signed); the readers (`ferry inspect`, `ferry extract`) join the volumes back
// into one archive in memory and report those that are missing or damaged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferry {

using Bytes = std::vector<uint8_t>;

// The smallest volume size the builder accepts: a volume must hold its length field
// and some archive bytes, and volume 0 the engine and the package's chunks as well.
constexpr uint64_t kMinimumVolumeSize = 4096;
// Volume numbers run up to this (".D999").
constexpr int kMaxVolumes = 999;

// A size such as "650M", "1G", "100K", "1.5G" or "4096" (bytes): K, M and G are
// 1024, 1024² and 1024³ bytes; a trailing "B" or "iB" is allowed ("650MB", "650MiB").
// nullopt, with *why saying what is wrong, when text is none of those or the size is
// below kMinimumVolumeSize or above 4 GiB.
std::optional<uint64_t> ParseVolumeSize(std::string_view text, std::string* why);

// The path of volume `number` (1, 2, ...) beside the installer: its extension
// replaced by ".D01", ".D02" ...
std::filesystem::path VolumePath(const std::filesystem::path& installer, int number);

// Cuts the archive of a finished installer (whose archive ends the file) so that no
// file is larger than volumeSize: setup.exe keeps the engine, the chunks and as much
// of the archive as fits, the returned volumes the rest in order. The installer's
// archive chunk then announces its own part only. Empty when everything fits in the
// installer (it is left as it is). Throws UserError when even the part of setup.exe
// before the archive does not fit, or more than kMaxVolumes volumes would be needed.
std::vector<Bytes> SplitIntoVolumes(Bytes& installer, uint64_t volumeSize);

// What the readers found of the volumes an installer needs.
struct VolumeFound {
  std::string name;        // file name, such as "setup.D02"
  bool present = false;
  uint64_t fileSize = 0;   // bytes of the file
  uint32_t declared = 0;   // archive bytes its length field announces
  uint64_t startOffset = 0;  // global archive offset of its first byte
};
struct JoinedVolumes {
  uint32_t firstPart = 0;   // archive bytes in the installer itself
  uint64_t needed = 0;      // archive bytes the entries need in all
  std::vector<VolumeFound> volumes;
  std::vector<std::string> faults;  // a missing, empty or short volume, in words
};

// When the entries of `file` (read from `path`) need archive bytes beyond the part the
// installer holds, reads setup.D01, setup.D02 ... beside it and appends their parts to
// the archive of `file`, which then announces the whole archive, so that any reader
// sees one archive. A missing, empty or short volume ends the join with a fault; the
// entries whose data lies beyond are then reported by the reader as outside the
// archive. Nothing is changed when no volume is needed.
JoinedVolumes JoinVolumes(Bytes& file, const std::filesystem::path& path);

}  // namespace ferry
