/*
 * Reads and rewrites the resource tree of a PE32 program image. ReadHeaders checks the magic
 * numbers and finds the optional header, the data directory count and the section table, testing
 * each offset against the image. ReadResources walks the section that holds the resource directory
 * through its three levels (type, name, language) with TreeReader. EncodeResourceSection lays a
 * Tree out as a new section for a given address. WriteResources puts that section in place of the
 * old one, moves the base relocations behind it, and writes the section headers, image size,
 * initialized-data size and check sum anew, reporting a refused image as a problem text.
 */
#include "builder/pe_resources.h"

#include <algorithm>
#include <type_traits>

#include "format/bytes.h"

namespace ferry::pe {

namespace {

// Headers of a PE32 program, as the platform documents them.
constexpr uint32_t kNewHeaderOffset = 0x3C;   // u32: file offset of "PE\0\0"
constexpr uint32_t kSignature = 0x00004550;
// Counted from the signature: its 4 bytes, then the 20-byte file header, which holds the section
// count at 2 and the optional header's size at 16; the optional header starts right after it.
constexpr uint32_t kSectionCount = 4 + 2;     // u16, from the signature
constexpr uint32_t kOptionalSize = 4 + 16;    // u16, from the signature
constexpr uint32_t kOptionalStart = 4 + 20;   // from the signature
// Fields of the PE32 optional header.
constexpr uint16_t kPe32Magic = 0x10B;
// Offsets inside the PE32 optional header.
constexpr uint32_t kInitializedDataSize = 8;
constexpr uint32_t kSectionAlignment = 32;
constexpr uint32_t kFileAlignment = 36;
constexpr uint32_t kImageSize = 56;
constexpr uint32_t kCheckSum = 64;
constexpr uint32_t kDirectoryCount = 92;
// The data directories are 8 bytes each (address, then size), so directory d lies at 96 + 8d; the
// resource directory is at 112 and its size at 116.
constexpr uint32_t kDirectories = 96;
constexpr uint32_t kResourceDirectory = 2, kCertificateDirectory = 4, kRelocationDirectory = 5;
// A section header.
constexpr uint32_t kSectionHeaderSize = 40;
// Offsets inside one 40-byte section header.
constexpr uint32_t kVirtualSize = 8, kVirtualAddress = 12, kRawSize = 16, kRawOffset = 20;
// The resource directory.
constexpr uint32_t kDirectoryHeaderSize = 16;
// Counts in a resource directory's 16-byte header; its 8-byte entries follow, named ones first.
constexpr uint32_t kNamedCount = 12, kIdCount = 14;
constexpr uint32_t kEntrySize = 8;
// A data entry's first two u32 are the data's address and size; the remaining 8 bytes are neither
// read nor set (they stay zero when encoding).
constexpr uint32_t kDataEntrySize = 16;
// In an entry's name field it marks an offset to a name string; in its target field it marks a
// subdirectory instead of a data entry.
constexpr uint32_t kHighBit = 0x80000000u;

// A section header's fields, plus the file offset of the header itself so WriteResources can write
// moved values back.
struct Section {
  size_t header;  // file offset of its header
  uint32_t virtualSize, address, rawSize, rawOffset;
};

// When problem is not empty the image was refused and the other fields are only partly filled.
struct Headers {
  size_t optional = 0;
  uint32_t directoryCount = 0;
  std::vector<Section> sections;
  std::string problem;
};

// Each magic number is checked before the next offset is trusted, and the optional header must
// reach the start of the directories, so the clamp below cannot underflow.
Headers ReadHeaders(fmt::Block b) {
  Headers h;
  uint16_t u16 = 0, count = 0, optionalSize = 0;
  uint32_t at = 0, u32 = 0;
  if (!fmt::ReadU16(b, 0, &u16) || u16 != 0x5A4D || !fmt::ReadU32(b, kNewHeaderOffset, &at) ||
      !fmt::ReadU32(b, at, &u32) || u32 != kSignature) {
    h.problem = "it is not a Windows program";
    return h;
  }
  if (!fmt::ReadU16(b, size_t(at) + kSectionCount, &count) || !fmt::ReadU16(b, size_t(at) + kOptionalSize, &optionalSize) ||
      !fmt::ReadU16(b, size_t(at) + kOptionalStart, &u16) || u16 != kPe32Magic || optionalSize < kDirectories) {
    h.problem = "it is not a 32-bit Windows program";
    return h;
  }
  h.optional = size_t(at) + kOptionalStart;
  fmt::ReadU32(b, h.optional + kDirectoryCount, &h.directoryCount);
  // Only directories that fit in the optional header count: optionalSize 224 allows (224 - 96) / 8
  // = 16, whatever the header's own count claims.
  h.directoryCount = std::min<uint32_t>(h.directoryCount, (optionalSize - kDirectories) / 8);
  const size_t table = h.optional + optionalSize;
  // With the whole table inside the image, the reads of each section header below stay in bounds.
  if (!fmt::Fits(b, table, size_t(count) * kSectionHeaderSize)) {
    h.problem = "its section table lies outside the file";
    return h;
  }
  for (uint16_t i = 0; i < count; ++i) {
    Section s{table + size_t(i) * kSectionHeaderSize, 0, 0, 0, 0};
    fmt::ReadU32(b, s.header + kVirtualSize, &s.virtualSize);
    fmt::ReadU32(b, s.header + kVirtualAddress, &s.address);
    fmt::ReadU32(b, s.header + kRawSize, &s.rawSize);
    fmt::ReadU32(b, s.header + kRawOffset, &s.rawOffset);
    // A section with no raw bytes has nothing in the file to check; any other must lie wholly
    // inside the image, which later copies from rawOffset depend on.
    if (s.rawSize && !fmt::Fits(b, s.rawOffset, s.rawSize)) {
      h.problem = "a section lies outside the file";
      return h;
    }
    h.sections.push_back(s);
  }
  return h;
}

// The outputs are zeroed first; false means an index past the clamped count or an entry whose
// address or size is zero.
bool Directory(fmt::Block b, const Headers& h, uint32_t index, uint32_t* rva, uint32_t* size) {
  *rva = *size = 0;
  if (index >= h.directoryCount) return false;
  fmt::ReadU32(b, h.optional + kDirectories + 8 * index, rva);
  fmt::ReadU32(b, h.optional + kDirectories + 8 * index + 4, size);
  return *rva != 0 && *size != 0;
}

// The section whose address range holds rva.
const Section* SectionAt(const Headers& h, uint32_t rva) {
  for (const Section& s : h.sections)
    if (rva >= s.address && rva - s.address < std::max(s.virtualSize, s.rawSize)) return &s;
  return nullptr;
}

// ---- reading the tree -------------------------------------------------------------

struct TreeReader {
  // Offsets inside the tree are counted from root within this block; data addresses become block
  // offsets by subtracting base.
  fmt::Block block;   // the resource section's bytes in the file
  uint32_t base;      // the address of block.data[0]
  // The directory's address less the section's: a directory at 0x5000 in a section at 0x4000 gives
  // 0x1000.
  uint32_t root;      // offset of the root directory in block
  std::string problem;
  // Running total of entries across every directory walked, so a tree whose directories point back
  // at each other still stops.
  int entries = 0;

  // Only the first reason is kept; returning false lets a caller return the call directly.
  bool Fail(const char* why) {
    if (problem.empty()) problem = why;
    return false;
  }

  // Name offsets are counted from the root: a u16 length in UTF-16 units, then the units. An empty
  // name is refused because Key reads an empty name as a numbered key.
  bool ReadName(uint32_t offset, std::u16string* out) {
    uint16_t length = 0;
    const size_t at = size_t(root) + offset;
    if (!fmt::ReadU16(block, at, &length) || !fmt::Fits(block, at + 2, size_t(length) * 2))
      return Fail("a resource name lies outside the resources");
    for (uint16_t i = 0; i < length; ++i) out->push_back(char16_t(fmt::LoadU16(block.data + at + 2 + 2 * i)));
    if (out->empty()) return Fail("a resource has an empty name");
    return true;
  }

  // Calls visit(key, isDirectory, target) for each entry of the directory at offset.
  template <typename Visit>
  bool Walk(uint32_t offset, Visit visit) {
    const size_t at = size_t(root) + offset;
    uint16_t named = 0, ids = 0;
    if (!fmt::ReadU16(block, at + kNamedCount, &named) || !fmt::ReadU16(block, at + kIdCount, &ids))
      return Fail("a resource directory lies outside the resources");
    const size_t count = size_t(named) + ids;
    // All entries are checked to fit before any is loaded, so the unchecked loads below stay
    // inside the block.
    if (!fmt::Fits(block, at + kDirectoryHeaderSize, count * kEntrySize))
      return Fail("a resource directory lies outside the resources");
    // Each entry takes 8 bytes of a block at most 4 GiB long, so this bounds the walk.
    entries += int(count);
    if (entries > 65536) return Fail("the resources have too many entries");
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = block.data + at + kDirectoryHeaderSize + i * kEntrySize;
      const uint32_t name = fmt::LoadU32(e), target = fmt::LoadU32(e + 4);
      Key key;
      // A numbered key must fit 16 bits, since Key holds its number as a uint16_t.
      if (name & kHighBit) {
        if (!ReadName(name & ~kHighBit, &key.name)) return false;
      } else {
        if (name > 0xFFFF) return Fail("a resource number is out of range");
        key.id = uint16_t(name);
      }
      // The target's high bit is stripped and passed on as isDirectory, telling a subdirectory
      // from a data entry.
      if (!visit(key, (target & kHighBit) != 0, target & ~kHighBit)) return false;
    }
    return true;
  }

  bool ReadData(uint32_t offset, std::vector<uint8_t>* out) {
    uint32_t rva = 0, size = 0;
    const size_t at = size_t(root) + offset;
    if (!fmt::ReadU32(block, at, &rva) || !fmt::ReadU32(block, at + 4, &size))
      return Fail("a resource's data entry lies outside the resources");
    // The data must lie in this same section: with base 0x4000, address 0x4100 reads from block
    // offset 0x100. The test against base keeps the subtraction from wrapping.
    if (rva < base || !fmt::Fits(block, rva - base, size)) return Fail("a resource's data lies outside its section");
    out->assign(block.data + (rva - base), block.data + (rva - base) + size);
    return true;
  }
};

// Neither checks bounds; callers size out before writing.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) { fmt::StoreU16(out.data() + at, uint16_t(v)); }
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { fmt::StoreU32(out.data() + at, v); }

// A zero alignment leaves the value as it is; AlignUp(13, 8) gives 16.
uint32_t AlignUp(uint32_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }

// The PE check sum: 16-bit sum with carries folded, plus the file length.
uint32_t CheckSum(const std::vector<uint8_t>& file, size_t field) {
  uint64_t sum = 0;
  for (size_t i = 0; i + 1 < file.size(); i += 2) {
    // The check sum field's two halves are skipped, so the value already stored there does not
    // count.
    if (i == field || i == field + 2) continue;
    sum += fmt::LoadU16(file.data() + i);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  // An odd trailing byte is added on its own; the two folds below bring any carry back into 16
  // bits.
  if (file.size() & 1) sum += file.back();
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + file.size());
}

}  // namespace

Reading ReadResources(std::span<const uint8_t> image) {
  Reading r;
  fmt::Block b{image.data(), image.size()};
  Headers h = ReadHeaders(b);
  if (!h.problem.empty()) {
    r.problem = h.problem;
    return r;
  }
  uint32_t rva = 0, size = 0;
  // An image without a resource directory is not a fault: it reads as an empty tree with an empty
  // problem.
  if (!Directory(b, h, kResourceDirectory, &rva, &size)) return r;  // no resources: an empty tree
  const Section* s = SectionAt(h, rva);
  if (!s) {
    r.problem = "its resources lie outside every section";
    return r;
  }
  // The section's raw bytes were checked to lie in the image by ReadHeaders; a root past their end
  // makes the first Walk fail.
  TreeReader t{fmt::Block{image.data() + s->rawOffset, s->rawSize}, s->address, rva - s->address, {}, 0};
  // Type and name entries must be subdirectories, language entries numbered data entries. A
  // repeated key reaches the same vector, and the later data replaces the earlier.
  t.Walk(0, [&](const Key& type, bool dir, uint32_t typeAt) {
    if (!dir) return t.Fail("a resource type is not a directory");
    return t.Walk(typeAt, [&](const Key& name, bool dir2, uint32_t nameAt) {
      if (!dir2) return t.Fail("a resource name is not a directory");
      return t.Walk(nameAt, [&](const Key& lang, bool dir3, uint32_t dataAt) {
        if (dir3 || !lang.name.empty()) return t.Fail("a resource language is not a data entry");
        return t.ReadData(dataAt, &r.tree[type][name][lang.id]);
      });
    });
  });
  r.problem = t.problem;
  // On any failure the partly filled tree is cleared, so a caller gets a tree only when problem is
  // empty.
  if (!r.problem.empty()) r.tree.clear();
  return r;
}

std::vector<uint8_t> EncodeResourceSection(const Tree& tree, uint32_t rva) {
  // Layout: every directory (root, then the types', then the names'), the data
  // entries, the names, then the data, each piece of data on an 8-byte boundary.
  auto dirSize = [](size_t entries) { return kDirectoryHeaderSize + entries * kEntrySize; };
  // The first pass only measures, starting with the root directory, so the output can be allocated
  // once.
  size_t dirs = dirSize(tree.size()), dataEntries = 0, strings = 0;
  // A name takes its u16 length plus 2 bytes per unit; a numbered key takes no string space.
  auto nameBytes = [](const Key& k) { return k.name.empty() ? size_t(0) : 2 + 2 * k.name.size(); };
  for (const auto& [type, names] : tree) {
    dirs += dirSize(names.size());
    strings += nameBytes(type);
    for (const auto& [name, langs] : names) {
      dirs += dirSize(langs.size());
      strings += nameBytes(name);
      dataEntries += langs.size();
    }
  }
  const size_t entriesAt = dirs, stringsAt = entriesAt + dataEntries * kDataEntrySize;
  // Data starts on an 8-byte boundary and each piece is padded to the next: strings ending at 0x5A
  // put data at 0x60, and 5 bytes there move the next piece to 0x68.
  size_t dataAt = AlignUp(uint32_t(stringsAt + strings), 8);
  size_t total = dataAt;
  for (const auto& [type, names] : tree)
    for (const auto& [name, langs] : names)
      for (const auto& [lang, data] : langs) total = AlignUp(uint32_t(total + data.size()), 8);
  // Zero-filled, so padding and unwritten data-entry fields stay zero.
  std::vector<uint8_t> out(total, 0);

  // Directory space is handed out in the order of the walk: a type's directory, then its names'
  // language directories, before the next type's.
  size_t nextDir = dirSize(tree.size()), nextEntry = entriesAt, nextString = stringsAt, nextData = dataAt;
  auto header = [&](size_t at, const auto& map) {
    size_t named = 0;
    for (const auto& item : map) {
      // Only Key maps can hold named entries; the language map is keyed by uint16_t, so all its
      // entries count as numbered.
      if constexpr (std::is_same_v<std::decay_t<decltype(item.first)>, Key>) named += !item.first.name.empty();
    }
    Put16(out, at + kNamedCount, uint32_t(named));
    Put16(out, at + kIdCount, uint32_t(map.size() - named));
  };
  auto nameField = [&](const Key& k) -> uint32_t {
    if (k.name.empty()) return k.id;
    const size_t at = nextString;
    Put16(out, at, uint32_t(k.name.size()));
    for (size_t i = 0; i < k.name.size(); ++i) Put16(out, at + 2 + 2 * i, k.name[i]);
    nextString += 2 + 2 * k.name.size();
    // Named keys are written into the string area as they are met and referenced by offset with
    // the high bit set.
    return uint32_t(at) | kHighBit;
  };
  header(0, tree);
  size_t typeEntry = kDirectoryHeaderSize;
  for (const auto& [type, names] : tree) {
    const size_t typeDir = nextDir;
    nextDir += dirSize(names.size());
    Put32(out, typeEntry, nameField(type));
    Put32(out, typeEntry + 4, uint32_t(typeDir) | kHighBit);
    typeEntry += kEntrySize;
    header(typeDir, names);
    size_t nameEntry = typeDir + kDirectoryHeaderSize;
    for (const auto& [name, langs] : names) {
      const size_t nameDir = nextDir;
      nextDir += dirSize(langs.size());
      Put32(out, nameEntry, nameField(name));
      Put32(out, nameEntry + 4, uint32_t(nameDir) | kHighBit);
      nameEntry += kEntrySize;
      header(nameDir, langs);
      size_t langEntry = nameDir + kDirectoryHeaderSize;
      for (const auto& [lang, data] : langs) {
        Put32(out, langEntry, lang);
        Put32(out, langEntry + 4, uint32_t(nextEntry));
        langEntry += kEntrySize;
        // The data entry holds the data's address in the image, not its offset in the section,
        // which is why the section's rva is needed.
        Put32(out, nextEntry, rva + uint32_t(nextData));
        Put32(out, nextEntry + 4, uint32_t(data.size()));
        nextEntry += kDataEntrySize;
        std::copy(data.begin(), data.end(), out.begin() + std::ptrdiff_t(nextData));
        nextData = AlignUp(uint32_t(nextData + data.size()), 8);
      }
    }
  }
  return out;
}

std::vector<uint8_t> WriteResources(std::span<const uint8_t> image, const Tree& tree, std::string* problem) {
  fmt::Block b{image.data(), image.size()};
  Headers h = ReadHeaders(b);
  auto fail = [&](std::string why) {
    *problem = std::move(why);
    return std::vector<uint8_t>{};
  };
  if (!h.problem.empty()) return fail(h.problem);
  uint32_t rva = 0, size = 0, relocRva = 0, relocSize = 0;
  // A certificate directory marks a signed image; rewriting would break the signature, so it is
  // refused.
  if (Directory(b, h, kCertificateDirectory, &rva, &size))
    return fail("it is signed: a signature would no longer match; sign setup.exe after building it");
  if (!Directory(b, h, kResourceDirectory, &rva, &size)) return fail("it has no resource section");
  // The resource directory must start a section so that the whole section can be replaced at its
  // own address.
  auto it = std::find_if(h.sections.begin(), h.sections.end(), [&](const Section& s) { return s.address == rva; });
  if (it == h.sections.end()) return fail("its resources do not begin a section");
  const bool hasRelocations = Directory(b, h, kRelocationDirectory, &relocRva, &relocSize);
  // Only a section that nothing but its directory entry points at can move: the base
  // relocations. Every other section behind the resources would leave addresses stale.
  for (auto later = it + 1; later != h.sections.end(); ++later) {
    if (!hasRelocations || later->address != relocRva)
      return fail("a section other than the base relocations follows its resources");
  }
  // Any other table at or beyond the resources' address would be overwritten or moved without its
  // directory entry following.
  for (uint32_t d = 0; d < h.directoryCount; ++d) {
    uint32_t at = 0, length = 0;
    if (d == kResourceDirectory || d == kRelocationDirectory || !Directory(b, h, d, &at, &length)) continue;
    if (at >= it->address) return fail("a table of its headers lies behind its resources");
  }
  uint32_t sectionAlign = 0, fileAlign = 0;
  fmt::ReadU32(b, h.optional + kSectionAlignment, &sectionAlign);
  fmt::ReadU32(b, h.optional + kFileAlignment, &fileAlign);
  // Zero alignments are refused because AlignUp would then leave addresses and sizes unaligned.
  if (!sectionAlign || !fileAlign) return fail("its headers give no alignment");

  const std::vector<uint8_t> section = EncodeResourceSection(tree, it->address);
  uint64_t imageEnd = 0;
  // The end of the last raw data in the file; bytes behind it are carried over unchanged below.
  for (const Section& s : h.sections) imageEnd = std::max<uint64_t>(imageEnd, uint64_t(s.rawOffset) + s.rawSize);
  // Headers and the sections before the resources are copied as they are, so their offsets stay
  // valid.
  std::vector<uint8_t> out(image.begin(), image.begin() + std::ptrdiff_t(it->rawOffset));
  // The resources, then each later section, each on the alignments of the image.
  std::vector<Section> moved(it, h.sections.end());
  moved[0].virtualSize = uint32_t(section.size());
  // The resource section keeps its header, address and file offset; its virtual size is exact and
  // its raw size rounded to the file alignment: 0x1234 bytes with alignment 0x200 give 0x1400.
  moved[0].rawSize = AlignUp(uint32_t(section.size()), fileAlign);
  out.insert(out.end(), section.begin(), section.end());
  out.resize(size_t(it->rawOffset) + moved[0].rawSize, 0);
  for (size_t i = 1; i < moved.size(); ++i) {
    const Section& prev = moved[i - 1];
    const Section old = moved[i];
    // Each later section starts after the previous one's virtual extent, rounded to the section
    // alignment: 0x5000 with 0x1400 bytes at alignment 0x1000 gives 0x7000. Its raw bytes are
    // copied unchanged.
    moved[i].address = AlignUp(prev.address + std::max(prev.virtualSize, 1u), sectionAlign);
    moved[i].rawOffset = uint32_t(out.size());
    out.insert(out.end(), image.begin() + old.rawOffset, image.begin() + old.rawOffset + old.rawSize);
    // Only the relocation directory's address follows the move; its size is left as it was.
    if (old.address == relocRva) Put32(out, h.optional + kDirectories + 8 * kRelocationDirectory, moved[i].address);
  }
  // Anything behind the image in the stub file stays behind it.
  if (imageEnd < image.size()) out.insert(out.end(), image.begin() + std::ptrdiff_t(imageEnd), image.end());
  // Every moved section's header is written, including the resource section's new sizes.
  for (const Section& s : moved) {
    Put32(out, s.header + kVirtualSize, s.virtualSize);
    Put32(out, s.header + kVirtualAddress, s.address);
    Put32(out, s.header + kRawSize, s.rawSize);
    Put32(out, s.header + kRawOffset, s.rawOffset);
  }
  // The resource directory keeps its address, since the section did not move; only its size
  // changes.
  Put32(out, h.optional + kDirectories + 8 * kResourceDirectory + 4, uint32_t(section.size()));
  const Section& last = moved.back();
  Put32(out, h.optional + kImageSize, AlignUp(last.address + std::max(last.virtualSize, last.rawSize), sectionAlign));
  uint32_t initialized = 0;
  fmt::ReadU32(b, h.optional + kInitializedDataSize, &initialized);
  // Adjusted by the change in the resource section's raw size: 0x800 raw bytes replaced by 0x1400
  // add 0xC00.
  Put32(out, h.optional + kInitializedDataSize, initialized - it->rawSize + moved[0].rawSize);
  // Computed last, over the finished bytes.
  Put32(out, h.optional + kCheckSum, CheckSum(out, h.optional + kCheckSum));
  problem->clear();
  return out;
}

}  // namespace ferry::pe
