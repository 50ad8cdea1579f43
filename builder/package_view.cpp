/*
 * Builds a PackageView over a scanned installer and reads the files described by its file lists
 * back out of the package. ViewPackage gathers the scanned chunks under their group headers. The
 * group parts and uninstallerImage point into view.scan.chunks, so that scan must stay unchanged
 * while they are used. ReadFileEntries splits a file-list body into entries, rebuilding each as a
 * one-entry list so that it can be checked on its own. ReadEntryData takes an entry's bytes from a
 * separate data file, from a patch against another entry, or from the archive, putting the
 * uninstaller image in front for uninstaller entries. Each route checks size and rolling checksum
 * and returns a fault string instead of throwing. The optional pieces set collects the archive
 * offsets that were read.
 */
#include "builder/package_view.h"

#include <fstream>
#include <iterator>

#include <algorithm>
#include <cstdio>

#include "builder/compression.h"
#include "builder/delta.h"
#include "builder/text_encoding.h"
#include "format/bytes.h"
#include "format/checks.h"
#include "format/checksum.h"
#include "format/file_entry.h"
#include "format/logfont.h"
#include "format/package.h"
#include "format/setup_record.h"

namespace ferry {

namespace {

namespace e = fmt::entry;

// For example, 48879 gives "0xBEEF".
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// The same set of chunk ids as PerGroup in package_reader.cpp.
bool BelongsToGroup(uint16_t id) {
  return id == fmt::kChunkFileList || id == fmt::kChunkIniEntries || id == fmt::kChunkRegistryEntries ||
         id == fmt::kChunkFileEdits || id == fmt::kChunkPreparedLog;
}

}  // namespace

PackageView ViewPackage(std::span<const uint8_t> file) {
  PackageView view;
  view.file = file;
  view.scan = ScanPackage(file);
  const PackageScan& scan = view.scan;
  // present holds only the archive bytes actually in the file; e.g. a declared size of 500 with
  // 200 bytes left gives a 200-byte span.
  if (scan.archiveFound && scan.archiveData <= file.size()) {
    view.archive.found = true;
    view.archive.size = scan.archiveSize;
    view.archive.present =
        file.subspan(scan.archiveData, std::min<uint64_t>(scan.archiveSize, file.size() - scan.archiveData));
  }
  for (const ChunkRecord& c : scan.chunks) {
    // A later chunk of this kind replaces an earlier one.
    if (c.id == fmt::kChunkUninstallerImage && c.body) view.uninstallerImage = &*c.body;
    if (c.id == fmt::kChunkFixedPage && c.body) view.fixedPage = true;
    // Only a header with a decoded body opens a group. Per-group chunks after a faulty header join
    // the previous group, and those before any header are dropped.
    if (c.id == fmt::kChunkGroupHeader && c.body) view.groups.push_back({c.group, &c, {}});
    else if (BelongsToGroup(c.id) && !view.groups.empty()) view.groups.back().parts.push_back(&c);
  }
  return view;
}

// The body is a u32 count followed by records, each beginning with a u16 length that covers the
// whole record.
std::vector<FileEntry> ReadFileEntries(const Bytes& list) {
  std::vector<FileEntry> out;
  fmt::Block b{list.data(), list.size()};
  uint32_t count = 0;
  if (!fmt::ReadU32(b, 0, &count)) return out;
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t size = 0;
    // Reading stops at the first record that is cut short, keeping the records before it; a count
    // larger than the records present is not treated as a fault.
    if (!fmt::ReadU16(b, at, &size) || !fmt::Fits(b, at, size)) break;
    FileEntry entry;
    entry.index = int(i);
    entry.list.assign(4, 0);
    // A count of 1 in front turns the record into a list of its own, the form that CheckFileList
    // validates.
    fmt::StoreU32(entry.list.data(), 1);
    entry.list.insert(entry.list.end(), list.begin() + long(at), list.begin() + long(at) + size);
    // A true result marks a record that fails the format checks; that record and all after it are
    // left out.
    if (fmt::CheckFileList({entry.list.data(), entry.list.size()})) break;
    const uint8_t* rec = entry.record();
    entry.kind = fmt::LoadU16(rec + e::kKindBits);
    entry.flags = fmt::LoadU32(rec + e::kFlags);
    entry.flags2 = fmt::LoadU32(rec + e::kFlags2);
    entry.destination = fmt::LoadU32(rec + e::kDestinationKind);
    entry.dataOffset = fmt::LoadU32(rec + e::kDataOffset);
    entry.storedSize = fmt::LoadU32(rec + e::kStoredSize);
    entry.fileSize = fmt::LoadU32(rec + e::kFileSize);
    entry.checksum = fmt::LoadU32(rec + e::kChecksum);
    out.push_back(std::move(entry));
    at += size;
  }
  return out;
}

// Decodes one stored piece and checks it against the entry's size and checksum; a prefix, when
// given, counts as the file's leading bytes.
EntryData ReadArchiveData(const ArchiveView& a, uint32_t offset, uint32_t stored, uint32_t fileSize, uint32_t checksum,
                          const Bytes* prefix, std::set<uint32_t>* pieces) {
  auto fault = [](std::string text) { return EntryData{std::nullopt, std::move(text)}; };
  if (!a.found) return fault("no file archive");
  if (stored == 0) return fault("no stored data");
  // The sums are widened to 64 bits so they cannot wrap. The first check is against the declared
  // archive size, the second against what the file holds.
  if (uint64_t(offset) + stored > a.size) return fault("data lies outside the archive");
  if (uint64_t(offset) + stored > a.present.size()) return fault("data lies beyond the end of the file");
  // The offset is recorded before decoding, so a piece that then fails still counts as read.
  if (pieces) pieces->insert(offset);
  // With a prefix, only the rest of the file is decoded; e.g. a fileSize of 70000 and a 50000-byte
  // prefix give a limit of 20000, and a prefix longer than the file gives 0.
  uint64_t limit = prefix ? uint64_t(fileSize) - std::min<uint64_t>(fileSize, prefix->size()) : fileSize;
  auto decoded = DecompressPiece(a.present.subspan(offset, stored), size_t(limit));
  if (!decoded) return fault("data does not decode to " + std::to_string(fileSize) + " bytes");
  uint32_t sum = 0;
  size_t total = decoded->size();
  if (prefix) {
    // The checksum runs over the prefix and then the decoded bytes, in the order the file is
    // rebuilt.
    sum = fmt::RollingChecksum(0, prefix->data(), prefix->size());
    total += prefix->size();
  }
  sum = fmt::RollingChecksum(sum, decoded->data(), decoded->size());
  if (total != fileSize) return fault("data decodes to " + std::to_string(total) + " bytes, not " + std::to_string(fileSize));
  if (sum != checksum) return fault("checksum " + Hex(sum) + " does not match " + Hex(checksum));
  // The prefix is joined to the data only after both checks pass.
  if (prefix) decoded->insert(decoded->begin(), prefix->begin(), prefix->end());
  return EntryData{std::move(decoded), ""};
}

// group is a position in view.groups. index is tried against each file-list chunk of that group in
// turn, counting from 0 in each, and the first list long enough wins.
std::optional<FileEntry> FindFileEntry(const PackageView& view, uint32_t group, uint32_t index) {
  if (group >= view.groups.size()) return std::nullopt;
  for (const ChunkRecord* c : view.groups[group].parts) {
    if (c->id != fmt::kChunkFileList || !c->body) continue;
    std::vector<FileEntry> entries = ReadFileEntries(*c->body);
    if (index < entries.size()) return std::move(entries[index]);
  }
  return std::nullopt;
}

namespace {

// A patch entry's file: its base entry's bytes, rebuilt with the patch's blocks.
EntryData ReadPatchedData(const PackageView& view, const FileEntry& entry, std::set<uint32_t>* pieces) {
  auto fault = [](std::string text) { return EntryData{std::nullopt, std::move(text)}; };
  // The base entry is named by the group and index stored in the patch record.
  const uint32_t group = fmt::LoadU16(entry.record() + e::kBaseGroup);
  const uint32_t index = fmt::LoadU32(entry.record() + e::kBaseIndex);
  const std::string named = "its base (group " + std::to_string(group) + " entry " + std::to_string(index) + ")";
  const std::optional<FileEntry> base = FindFileEntry(view, group, index);
  if (!base) return fault(named + " is not in the package");
  // Refusing a base that is itself a patch also stops ReadEntryData from recursing into a chain of
  // patches.
  if (base->kind & e::kKindPatch) return fault(named + " is itself a patch");
  if (base->flags & (e::kFolderEntry | e::kFromSourceFolder | e::kUsedInPlace))
    return fault(named + " has no data in the package");
  // The pieces read for the base are added to the same set.
  EntryData from = ReadEntryData(view, *base, pieces);
  if (!from.bytes) return fault(named + " cannot be read: " + from.fault);
  const ArchiveView& a = view.archive;
  if (!a.found) return fault("no file archive");
  if (uint64_t(entry.dataOffset) + entry.storedSize > a.size) return fault("data lies outside the archive");
  if (uint64_t(entry.dataOffset) + entry.storedSize > a.present.size()) return fault("data lies beyond the end of the file");
  if (pieces) pieces->insert(entry.dataOffset);
  std::string why;
  std::optional<Bytes> rebuilt =
      RebuildWithPatch(*from.bytes, a.present.subspan(entry.dataOffset, entry.storedSize), entry.fileSize, &why);
  if (!rebuilt) return fault("the patch cannot be applied: " + why);
  const uint32_t sum = fmt::RollingChecksum(0, rebuilt->data(), rebuilt->size());
  if (rebuilt->size() != entry.fileSize)
    return fault("the patch gives " + std::to_string(rebuilt->size()) + " bytes, not " + std::to_string(entry.fileSize));
  if (sum != entry.checksum) return fault("checksum " + Hex(sum) + " does not match " + Hex(entry.checksum));
  return EntryData{std::move(rebuilt), ""};
}

}  // namespace

// For example, an entry at data offset 4096 reads from "4096.bin".
std::string DataFileNameOf(const FileEntry& entry) { return std::to_string(entry.dataOffset) + ".bin"; }

EntryData ReadEntryData(const PackageView& view, const FileEntry& entry, std::set<uint32_t>* pieces) {
  if (entry.kind & e::kKindPatch) return ReadPatchedData(view, entry, pieces);
  // External data is read from view.dataFolder; pieces is not updated, since no part of the
  // archive is read.
  if (entry.flags & e::kExternalData) {
    const std::string name = DataFileNameOf(entry);
    if (view.dataFolder.empty()) return EntryData{std::nullopt, "its data file " + name + " is not at hand"};
    const std::filesystem::path path = view.dataFolder / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) return EntryData{std::nullopt, "its data file " + path.string() + " is missing"};
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != entry.storedSize)
      return EntryData{std::nullopt, "its data file " + path.string() + " holds " + std::to_string(bytes.size()) +
                                         " bytes, not " + std::to_string(entry.storedSize)};
    // The data file is treated as an archive of its own starting at offset 0. Its size was just
    // checked to equal storedSize, so the bounds checks in ReadArchiveData pass.
    const ArchiveView data{bytes, uint32_t(bytes.size()), true};
    EntryData read = ReadArchiveData(data, 0, entry.storedSize, entry.fileSize, entry.checksum, nullptr, nullptr);
    if (!read.bytes) read.fault = "its data file " + path.string() + ": " + read.fault;
    return read;
  }
  // Only entries that are neither patches nor external reach this point; for an uninstaller entry,
  // the archive holds only the part that follows the uninstaller image.
  const Bytes* prefix = nullptr;
  if (entry.kind & e::kKindUninstaller) {
    if (!view.uninstallerImage) return EntryData{std::nullopt, "no uninstaller image in the package"};
    prefix = view.uninstallerImage;
  }
  return ReadArchiveData(view.archive, entry.dataOffset, entry.storedSize, entry.fileSize, entry.checksum, prefix,
                         pieces);
}

// The first setup record long enough to hold its fixed fields decides: the charset of its dialog
// font is mapped to a code page. The result is 1252 when the charset has no mapping or no such
// record exists.
unsigned TextCodePage(const PackageScan& scan) {
  namespace r = fmt::setup;
  for (const ChunkRecord& c : scan.chunks) {
    if (c.id != fmt::kChunkSetupRecord || !c.body || c.body->size() < r::kDataStart) continue;
    fmt::logfont::FontView font;
    fmt::logfont::ViewFont(c.body->data() + r::kDialogFont, &font);
    return CodePageOfCharset(font.charset).value_or(1252);
  }
  return 1252;
}

}  // namespace ferry
