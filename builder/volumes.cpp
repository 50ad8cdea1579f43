/*
 * Splits a finished installer, whose file archive lies at its end, into a first part kept in the
 * installer and numbered volume files, and joins them back for reading. SplitIntoVolumes keeps the
 * installer up to volumeSize and cuts the rest of the archive into volumes, each starting with a
 * 4-byte length. It then rewrites the archive chunk's two length fields to the first part's size.
 * JoinVolumes works out how much archive the file list needs and appends volume bodies in number
 * order until that is reached, recording missing, empty or short volumes. It then rewrites the
 * same fields to the joined size.
 */
#include "builder/volumes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

#include "builder/errors.h"
#include "builder/package_reader.h"
#include "builder/package_view.h"
#include "format/bytes.h"
#include "format/file_entry.h"
#include "format/package.h"

namespace ferry {

namespace {

// Each volume starts with a 4-byte count of the archive bytes that follow it.
constexpr uint64_t kLengthField = 4;
// This is the upper bound ParseVolumeSize accepts.
constexpr uint64_t kMaxVolumeSize = uint64_t(1) << 32;

std::string ByteCount(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Where the archive of a finished installer lies; InternalError when the installer
// does not end with its archive as the builder writes it.
PackageScan ArchiveOf(const Bytes& installer) {
  PackageScan scan = ScanPackage(installer);
  // The archive must run to the very end of the installer, so the split never cuts through data
  // that follows it.
  if (!scan.archiveFound || scan.archiveData + scan.archiveSize != installer.size())
    throw InternalError("the installer to split does not end with its file archive");
  return scan;
}

// Gives the installer's archive chunk the new length of its own part: the header's
// length field and the archive's size field, which the builder keeps equal.
void SetFirstPartLength(Bytes& installer, const PackageScan& scan, uint32_t length) {
  // The chunk header starts kChunkHeaderSize bytes before the size field, with its length field
  // kChunkLengthField bytes into it. Both fields get the same value.
  fmt::StoreU32(installer.data() + scan.archiveSizeField - fmt::kChunkHeaderSize + fmt::kChunkLengthField, length);
  fmt::StoreU32(installer.data() + scan.archiveSizeField, length);
}

}  // namespace

// Example: "650M" parses 650, leaves unit "M" and gives 650 × 1048576 = 681574400 bytes. "1.5KB"
// drops the B and gives 1536.
std::optional<uint64_t> ParseVolumeSize(std::string_view text, std::string* why) {
  auto refuse = [&](const std::string& what) -> std::optional<uint64_t> {
    *why = what;
    return std::nullopt;
  };
  const std::string shown = "\"" + std::string(text) + "\"";
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  double number = 0;
  auto [stop, err] = std::from_chars(begin, end, number, std::chars_format::fixed);
  // The first character must be a digit, which refuses a sign or a leading point. An out-of-range
  // number fails from_chars, and isfinite refuses an infinite result.
  if (text.empty() || err != std::errc() || !(begin[0] >= '0' && begin[0] <= '9') || !std::isfinite(number))
    return refuse("the volume size " + shown + " is not a size: write a number of bytes, or one with K, M or G "
                  "(such as 650M or 1G)");
  std::string unit(stop, end);
  for (char& c : unit) c = char(std::toupper(static_cast<unsigned char>(c)));
  // A trailing "IB" or "B" is dropped, so "MiB", "MB" and "M" all become "M". A lone "B" stays and
  // is accepted below as bytes.
  if (unit.size() >= 2 && unit.substr(unit.size() - 2) == "IB") unit.resize(unit.size() - 2);
  else if (unit.size() >= 2 && unit.back() == 'B') unit.pop_back();
  double scale = 1;
  if (unit == "K") scale = 1024.0;
  else if (unit == "M") scale = 1024.0 * 1024;
  else if (unit == "G") scale = 1024.0 * 1024 * 1024;
  else if (!unit.empty() && unit != "B")
    return refuse("the volume size " + shown + " has an unknown unit \"" + std::string(stop, end) +
                  "\": use K, M or G (such as 650M or 1G), or none for bytes");
  // floor drops any fraction of a byte: "1.0001K" gives floor(1024.1024) = 1024.
  const double bytes = std::floor(number * scale);
  // The limit is inclusive: "4G" is exactly 4294967296 bytes and passes.
  if (bytes > double(kMaxVolumeSize))
    return refuse("the volume size " + shown + " is larger than a volume can be (4G)");
  if (bytes < double(kMinimumVolumeSize))
    return refuse("the volume size " + shown + " is too small: a volume holds at least " +
                  ByteCount(kMinimumVolumeSize) + " (4K)");
  return uint64_t(bytes);
}

std::filesystem::path VolumePath(const std::filesystem::path& installer, int number) {
  char extension[16];
  // Example: setup.exe with number 3 becomes setup.D03. Numbers past 99 take three digits.
  std::snprintf(extension, sizeof extension, ".D%02d", number);
  std::filesystem::path p = installer;
  return p.replace_extension(extension);
}

std::vector<Bytes> SplitIntoVolumes(Bytes& installer, uint64_t volumeSize) {
  const PackageScan scan = ArchiveOf(installer);
  // An installer that already fits in one volume is left untouched, and no volumes are returned.
  if (scan.archiveData + scan.archiveSize <= volumeSize) return {};
  if (scan.archiveData >= volumeSize)
    throw UserError("the volume size (" + ByteCount(volumeSize) + ") leaves no room for files in setup.exe: the engine "
                    "and the package's settings alone take " + ByteCount(scan.archiveData) +
                    "; choose a larger volume size");
  // Example: volumeSize 1000, archiveData 300, archiveSize 2500 give firstPart 700, perVolume 996,
  // rest 1800 and count 2 (996 bytes, then 804).
  const uint64_t firstPart = volumeSize - scan.archiveData;
  const uint64_t perVolume = volumeSize - kLengthField;
  const uint64_t rest = scan.archiveSize - firstPart;
  const uint64_t count = (rest + perVolume - 1) / perVolume;
  if (count > uint64_t(kMaxVolumes))
    throw UserError("the volume size (" + ByteCount(volumeSize) + ") would need " + std::to_string(count) +
                    " volumes; at most " + std::to_string(kMaxVolumes) + " are possible; choose a larger volume size");
  std::vector<Bytes> volumes;
  uint64_t at = scan.archiveData + firstPart;
  // Volumes are cut from the bytes after the first part. Only the last one can be shorter, and
  // every volume file, length included, is at most volumeSize.
  while (at < installer.size()) {
    const uint64_t take = std::min<uint64_t>(perVolume, installer.size() - at);
    Bytes v(kLengthField);
    fmt::StoreU32(v.data(), uint32_t(take));
    v.insert(v.end(), installer.begin() + ptrdiff_t(at), installer.begin() + ptrdiff_t(at + take));
    volumes.push_back(std::move(v));
    at += take;
  }
  // The installer is truncated only after every volume has been copied out of its tail.
  installer.resize(size_t(scan.archiveData + firstPart));
  // Both length fields now describe only the part that stays in the installer.
  SetFirstPartLength(installer, scan, uint32_t(firstPart));
  return volumes;
}

JoinedVolumes JoinVolumes(Bytes& file, const std::filesystem::path& path) {
  JoinedVolumes joined;
  uint64_t needed = 0;
  uint64_t partEnd = 0;  // end of the installer's own part within the file
  {
    const PackageView view = ViewPackage(file);
    if (!view.archive.found) return joined;
    joined.firstPart = view.archive.size;
    partEnd = view.scan.archiveData + view.archive.size;
    for (const GroupChunks& g : view.groups)
      for (const ChunkRecord* c : g.parts) {
        if (c->id != fmt::kChunkFileList || !c->body) continue;
        for (const FileEntry& e : ReadFileEntries(*c->body)) {
          // Entries flagged as external data or taken from the source folder do not count toward
          // needed.
          if (e.flags & (fmt::entry::kExternalData | fmt::entry::kFromSourceFolder)) continue;
          needed = std::max<uint64_t>(needed, uint64_t(e.dataOffset) + e.storedSize);
        }
      }
  }
  joined.needed = needed;
  // There is nothing to join when the first part already covers every file, or when the archive's
  // end lies past the file.
  if (needed <= joined.firstPart || partEnd > file.size()) return joined;

  // Joining starts from the archive bytes in the installer itself. Each volume's startOffset
  // counts from the start of this archive.
  Bytes archive(file.begin() + ptrdiff_t(partEnd - joined.firstPart), file.begin() + ptrdiff_t(partEnd));
  // Volumes are read in number order until enough archive is gathered or kMaxVolumes is reached.
  // The first fault stops the loop, but the partly joined archive is still written below.
  for (int number = 1; archive.size() < needed && number <= kMaxVolumes; ++number) {
    const std::filesystem::path p = VolumePath(path, number);
    VolumeFound v;
    v.name = p.filename().string();
    v.startOffset = archive.size();
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      joined.faults.push_back(v.name + " is missing: the archive goes on at offset " +
                              std::to_string(archive.size()) + " and the files need " + ByteCount(needed) +
                              " of it; put the volume beside " + path.filename().string());
      joined.volumes.push_back(v);
      break;
    }
    v.present = true;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    v.fileSize = bytes.size();
    if (bytes.size() < kLengthField) {
      joined.faults.push_back(v.name + " is empty: expected at least its 4-byte length, found " +
                              ByteCount(bytes.size()));
      joined.volumes.push_back(v);
      break;
    }
    v.declared = fmt::LoadU32(bytes.data());
    const uint64_t held = bytes.size() - kLengthField;
    joined.volumes.push_back(v);
    // A volume holding more than it declares is accepted; only the declared bytes are appended.
    if (held < v.declared) {
      joined.faults.push_back(v.name + " is short: it announces " + ByteCount(v.declared) + " of archive, but holds " +
                              ByteCount(held) + " (expected a file of " + ByteCount(v.declared + kLengthField) +
                              ", found " + ByteCount(bytes.size()) + ")");
      break;
    }
    // This keeps the joined size within the 32-bit length fields written at the end.
    if (archive.size() + v.declared > 0xFFFFFFFFu) {
      joined.faults.push_back(v.name + " takes the archive beyond 4 GiB");
      break;
    }
    archive.insert(archive.end(), bytes.begin() + ptrdiff_t(kLengthField),
                   bytes.begin() + ptrdiff_t(kLengthField + v.declared));
  }

  // The installer's own part is replaced by the whole archive (anything after it,
  // such as a signature, goes: the joined file is only read).
  const PackageScan scan = ScanPackage(file);
  // The scan is redone on file because the view above is out of scope. It gives the archive's
  // start and the positions of its length fields.
  file.resize(size_t(scan.archiveData));
  file.insert(file.end(), archive.begin(), archive.end());
  SetFirstPartLength(file, scan, uint32_t(archive.size()));
  return joined;
}

}  // namespace ferry
