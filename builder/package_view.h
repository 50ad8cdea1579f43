// A package decoded once, for every command that reads one: `ferry inspect` shows it,
// `ferry extract` writes its files back. The view holds the scan of the chunks, the
// file archive as far as the file holds it, the uninstaller's program, and for each
// group the chunks that belong to it; a file list is split into its records, each
// checked on its own, and an entry's data is decoded from the archive and checked
// against its size and checksum.
//
// Nothing here formats or judges for people: a fault is a short text for the caller
// to place, and damaged input never crashes or reads outside its block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "builder/package_reader.h"

namespace ferry {

using Bytes = std::vector<uint8_t>;

// The file archive: the bytes of it the file holds, and the size it announces.
struct ArchiveView {
  std::span<const uint8_t> present;
  uint32_t size = 0;
  bool found = false;
};

// The chunks of one install group, from its header to the next group's.
struct GroupChunks {
  int slot = 0;                         // the header's group slot
  const ChunkRecord* header = nullptr;
  std::vector<const ChunkRecord*> parts;  // file list, entry sets, prepared log, in file order
};

struct PackageView {
  std::span<const uint8_t> file;
  PackageScan scan;
  ArchiveView archive;
  const Bytes* uninstallerImage = nullptr;  // the uninstaller's program, when decoded
  bool fixedPage = false;                   // a fixed-page package needs no file archive
  std::vector<GroupChunks> groups;
  // Where the data files of external entries are looked for; empty = nowhere.
  std::filesystem::path dataFolder;
};

PackageView ViewPackage(std::span<const uint8_t> file);

// One record of a file list, copied out as a list of its own (a u32 count of 1, then
// the record) that passes the engine's file list check, so that the sound records
// before a damaged one can still be read. FileEntry::record points into `list`.
struct FileEntry {
  int index = 0;
  Bytes list;
  const uint8_t* record() const { return list.data() + 4; }
  uint16_t kind = 0;
  uint32_t flags = 0, flags2 = 0, destination = 0;
  uint32_t dataOffset = 0, storedSize = 0, fileSize = 0, checksum = 0;
};

// The records of a file list up to the first damaged one.
std::vector<FileEntry> ReadFileEntries(const Bytes& fileList);

// Entry `index` of group `group`'s file list (groups counted in package order, as
// a patch entry names its base), or nullopt when there is none.
std::optional<FileEntry> FindFileEntry(const PackageView& view, uint32_t group, uint32_t index);

// The bytes an entry installs from the archive (the uninstaller: its program, then
// the stored part; a patch entry: its base entry's bytes rebuilt with the patch),
// with what was wrong when they could not be had: "no file archive", "data lies
// outside the archive", "checksum ... does not match ...", ...
// The archive offsets read are added to *pieces when given.
struct EntryData {
  std::optional<Bytes> bytes;
  std::string fault;  // empty when the bytes are sound
};
// An external entry's bytes come from its data file in view.dataFolder, whose size must
// be the entry's storedSize.
EntryData ReadEntryData(const PackageView& view, const FileEntry& entry, std::set<uint32_t>* pieces);

// The name of an external entry's data file: its data offset in decimal and ".bin".
std::string DataFileNameOf(const FileEntry& entry);

// The same for any stored piece: `stored` bytes at `offset` of the archive that decode
// to `fileSize` bytes with `checksum` (counted over `prefix` first, when given).
EntryData ReadArchiveData(const ArchiveView& archive, uint32_t offset, uint32_t stored, uint32_t fileSize,
                          uint32_t checksum, const Bytes* prefix, std::set<uint32_t>* pieces);

// The code page the package's texts are written in, as far as the package tells: the
// one the dialog font's character set names, else that of a Western Windows.
unsigned TextCodePage(const PackageScan& scan);

}  // namespace ferry
