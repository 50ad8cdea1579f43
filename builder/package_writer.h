// Turns a Project into installer bytes: the stub, the package marker, the chunks and
// the file archive. The encoders of single records are public so that tests can hold
// them against hand-written bytes and other commands can reuse them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "builder/external_data.h"
#include "builder/archive_packer.h"
#include "builder/project.h"

namespace ferry {

using Bytes = std::vector<uint8_t>;

// Three FILETIME values: creation, last access, last write.
struct TimeBlock {
  uint64_t creation = 0, access = 0, write = 0;
};

Bytes EncodeSetupRecord(const SetupSettings& setup);
// The caption style record: shadow colour, text colour, right alignment, LOGFONTA.
Bytes EncodeCaptionStyle(const CaptionStyle& style);
Bytes EncodeMessageTable(const std::vector<std::string>& texts);
Bytes EncodeGroupHeader(const GroupSettings& group);
Bytes EncodeFileEntry(const FileItem& file, const StoredData& data, const std::optional<TimeBlock>& times,
                      uint16_t baseGroup, uint32_t baseIndex);
// Prepared log block: a registry-key chunk listing keys for the uninstaller (left out
// when there are none but INI values), and an INI values chunk when there are INI
// values to remove. A path or text longer than 65535 bytes (which the project reader
// and the lowering keep out) throws InternalError.
Bytes EncodePreparedLog(const std::vector<RegistryKey>& keys, const std::vector<IniValueToRemove>& iniValues = {});
// The uninstaller's texts chunk, and the uninstaller entry's own data: that chunk,
// then the placeholder header.
Bytes EncodeUninstallerTexts(const std::vector<std::string>& texts);
Bytes EncodeUninstallerData(const std::vector<std::string>& texts);
// Whether a signed uninstaller (its program of programSize bytes, then texts, signed
// as one) is laid out as the installation needs it: the program's bytes, the texts
// unchanged, at most the signer's padding (fewer than 8 zero bytes), then the
// certificate table that ends the file.
bool SignedUninstallerSound(std::span<const uint8_t> whole, size_t programSize, std::span<const uint8_t> texts);
// The plain (unscrambled) INI, registry and file-edit sets: u16 count, then the
// records. Throw UserError for more than 65535 records.
Bytes EncodeIniEntries(const std::vector<IniEntry>& entries);
Bytes EncodeRegistryEntries(const std::vector<RegistryEntry>& entries);
Bytes EncodeFileEdits(const std::vector<FileEdit>& edits);
// The set as the package stores it, scrambled with its constant.
Bytes ScrambleSet(Bytes plain, uint8_t key);

// Header + body. Every chunk is written compressed with zlib, however small, so that
// the stream's own check finds a damaged body when the package is loaded (the system
// entry sets and the prepared log are only scrambled, and would otherwise be used as
// they are); the fixed page selector alone is written raw, as the engine reads it raw
// whatever its flags say. The file archive has a framing of its own.
Bytes EncodeChunk(uint16_t id, std::span<const uint8_t> body);

// A FILETIME from a file's last-write time; no later than SOURCE_DATE_EPOCH when the
// environment sets it (a UserError when it is not a number of seconds).
uint64_t FileTimeOf(const std::filesystem::path& path);
std::optional<int64_t> SourceDateEpoch();

// How `ferry build` packs: threads, effort, progress.
struct BuildOptions {
  unsigned jobs = 0;                  // packing threads; 0: one per core
  bool fast = false;                  // zlib at a fast level, no trials: quick test builds
  BuildProgress* progress = nullptr;  // files and bytes as they are packed
  // Collects the stored data of files that go out of the package (a project with such
  // files and no collector is refused).
  ExternalDataWriter* external = nullptr;
};

// The whole installer: stub (padded so the marker comes at or after the place the
// engine starts to look), marker, chunks, archive. Throws UserError for inputs that
// cannot be read or do not fit the format. The wizard's pictures, the screen pictures
// and the prepared log blocks pass the checks the engine runs when it loads the
// package before they are written; one that does not throws InternalError. The same
// project gives the same bytes whatever the number of threads.
Bytes BuildInstaller(const Project& project, std::span<const uint8_t> stub, const BuildOptions& options = {});

// Packs the file archive into `archive` and returns everything before the archive's
// bytes: stub, marker, chunks, and the archive chunk's header and length. The
// installer is these bytes followed by the archive's.
Bytes BuildInstallerHead(const Project& project, std::span<const uint8_t> stub, const BuildOptions& options,
                         ByteSink& archive);

// BuildInstaller straight to a file, holding a bounded amount of file data in memory:
// the archive is packed into a temporary file beside `output`, then the installer is
// written beside it and renamed to `output` when whole. Nothing is left behind when
// it fails.
// beforeCommit runs when the installer is whole, just before it takes the output's
// name (what must be in place before the installer is, such as its data files).
void WriteInstaller(const Project& project, std::span<const uint8_t> stub, const BuildOptions& options,
                    const std::filesystem::path& output, const std::function<void()>& beforeCommit = {});

// The smallest stub size that puts the marker where the engine looks first.
constexpr size_t kMinimumStubSize = 1020;

}  // namespace ferry
