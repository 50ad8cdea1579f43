/*
 * Finds and decodes the version resource of a PE image without trusting any of its fields.
 * PeReader goes from the MS-DOS header to the PE and optional headers and copies the section
 * table. It then follows the three-level resource directory (type 16, first name, first language)
 * to one data entry and reads that entry's bytes, mapping RVAs through the sections.
 * ParseVersionInfo walks the VS_VERSIONINFO block tree for the fixed file version and the first
 * translation. Every read goes through a Source, which returns nothing rather than a partial
 * buffer, and every failure ends as a text in VersionReading.problem.
 */
#include "builder/version_resource.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

namespace ferry {

namespace {

// Layout of the PE file and of its resources, as the platform documents them.
constexpr uint32_t kDosNewHeaderOffset = 0x3C;       // e_lfanew: file offset of "PE\0\0"
constexpr uint32_t kFileHeaderSize = 24;             // signature + COFF file header
constexpr uint32_t kSectionCountField = 6;           // u16, from the signature
constexpr uint32_t kOptionalHeaderSizeField = 20;    // u16, from the signature
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kResourceDirectoryIndex = 2;      // data directory entry of the resources
constexpr uint32_t kResourceTypeVersion = 16;        // RT_VERSION
constexpr uint32_t kSubdirectoryBit = 0x80000000;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;

// These are little-endian reads with no bounds check of their own. Callers only pass buffers that
// a Source read returned with an exact count.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Where the bytes come from: memory or an open file. Read gives exactly `count`
// bytes at `offset`, or nothing when they are not all inside the image.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::optional<std::vector<uint8_t>> Read(uint64_t offset, uint64_t count) = 0;
};

class MemorySource : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> image) : image_(image) {}
  std::optional<std::vector<uint8_t>> Read(uint64_t offset, uint64_t count) override {
    // The check is written as two comparisons so that offset + count cannot overflow. With a
    // 100-byte image, Read(90, 20) fails because 20 > 100 - 90.
    if (offset > image_.size() || count > image_.size() - offset) return std::nullopt;
    return std::vector<uint8_t>(image_.begin() + std::ptrdiff_t(offset), image_.begin() + std::ptrdiff_t(offset + count));
  }

 private:
  std::span<const uint8_t> image_;
};

class FileSource : public Source {
 public:
  explicit FileSource(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    std::error_code ec;
    size_ = std::filesystem::file_size(path, ec);
    // A file whose size cannot be found is closed, so ok() turns false and ReadVersionResource
    // stops before any parsing.
    if (ec) in_.close();
  }
  bool ok() const { return in_.is_open(); }
  std::optional<std::vector<uint8_t>> Read(uint64_t offset, uint64_t count) override {
    if (offset > size_ || count > size_ - offset) return std::nullopt;
    std::vector<uint8_t> out(static_cast<size_t>(count));
    // This resets any eof or fail state left by an earlier read so the seek can work. The size
    // check above has already kept the request inside the file.
    in_.clear();
    in_.seekg(std::streamoff(offset));
    in_.read(reinterpret_cast<char*>(out.data()), std::streamsize(count));
    // A short read gives nothing, keeping Source's all-or-nothing rule.
    if (!in_ || uint64_t(in_.gcount()) != count) return std::nullopt;
    return out;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

struct Section {
  // These are filled from the section header words at 12, 8, 16 and 20 (virtual address, virtual
  // size, raw data size, raw data pointer), as VersionData reads them.
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// Failure with a reason; success with a value.
template <typename T>
struct Result {
  // Success is built as Result{value, {}}, so problem is only meaningful when value is empty.
  std::optional<T> value;
  std::string problem;
  static Result Fail(std::string why) { return Result{std::nullopt, std::move(why)}; }
};

// ---- VS_VERSIONINFO: blocks of {u16 length, u16 value length, u16 type, key,
// padding, value, padding, child blocks}, each starting on a 4-byte boundary.
struct Block {
  // All offsets are absolute positions in the data vector. end is one past the block, and valueAt
  // and childrenAt are clamped to it.
  size_t end = 0;
  std::u16string key;
  size_t valueAt = 0, valueSize = 0;
  size_t childrenAt = 0;
};

size_t Align4(size_t at) { return (at + 3) & ~size_t(3); }

// Parses the header and key of the block at `at` without passing limit. Example: length 52 at
// offset 0 gives end 52; a 15-character key plus its NUL ends at 6 + 32 = 38, so the value starts
// at Align4(38) = 40.
std::optional<Block> ParseBlock(const std::vector<uint8_t>& data, size_t at, size_t limit) {
  if (at > limit || limit - at < 6) return std::nullopt;
  uint16_t length = U16(data.data() + at), valueLength = U16(data.data() + at + 2), type = U16(data.data() + at + 4);
  // A length under the 6-byte header would leave no room for a key. A length past limit would let
  // a child reach outside its parent.
  if (length < 6 || length > limit - at) return std::nullopt;
  Block b;
  b.end = at + length;
  size_t p = at + 6;
  for (;;) {
    // end - p cannot underflow: p starts at at + 6, which is at most end, and only advances after
    // at least 2 bytes remain.
    if (b.end - p < 2) return std::nullopt;  // the key has no terminating NUL inside the block
    char16_t c = char16_t(U16(data.data() + p));
    p += 2;
    if (c == 0) break;
    b.key.push_back(c);
  }
  // A text value counts its length in characters, a binary one in bytes.
  size_t valueBytes = type == 1 ? size_t(valueLength) * 2 : valueLength;
  // Clamping keeps a false valueLength inside the block; the value just becomes shorter. Readers
  // check valueSize before using the value.
  b.valueAt = std::min(Align4(p), b.end);
  b.valueSize = std::min(valueBytes, b.end - b.valueAt);
  b.childrenAt = std::min(Align4(b.valueAt + b.valueSize), b.end);
  return b;
}

// Compares a UTF-16 key with an ASCII name, folding only a-z, so "varfileinfo" matches
// "VarFileInfo". Any other character must match exactly.
bool KeyIs(const std::u16string& key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i], b = char16_t(static_cast<unsigned char>(name[i]));
    if (a >= 'a' && a <= 'z') a = char16_t(a - 32);
    if (b >= 'a' && b <= 'z') b = char16_t(b - 32);
    if (a != b) return false;
  }
  return true;
}

// The child of `parent` with the key `name`; a malformed child ends the search.
std::optional<Block> Child(const std::vector<uint8_t>& data, const Block& parent, std::string_view name) {
  size_t at = parent.childrenAt;
  while (at < parent.end) {
    auto child = ParseBlock(data, at, parent.end);
    if (!child) return std::nullopt;
    if (KeyIs(child->key, name)) return child;
    // Siblings start on 4-byte boundaries: a 22-byte child at 40 puts the next one at Align4(62) =
    // 64.
    at = Align4(child->end);
  }
  return std::nullopt;
}

VersionReading ParseVersionInfo(const std::vector<uint8_t>& data) {
  VersionReading out;
  auto root = ParseBlock(data, 0, data.size());
  if (!root) {
    out.problem = "its version resource is damaged: its VS_VERSION_INFO block is malformed";
    return out;
  }
  if (!KeyIs(root->key, "VS_VERSION_INFO")) {
    out.problem = "its version resource is damaged: it does not start with VS_VERSION_INFO";
    return out;
  }
  VersionResource r;
  // The fixed part is used only if it is at least 52 bytes and starts with the signature. The
  // words at +8 and +12 give the high and low halves of the file version. A damaged fixed part
  // leaves fileVersion empty instead of failing the reading.
  if (root->valueSize >= kFixedInfoSize && U32(data.data() + root->valueAt) == kFixedInfoSignature)
    r.fileVersion = FileVersionNumber{U32(data.data() + root->valueAt + 8), U32(data.data() + root->valueAt + 12)};
  // A missing VarFileInfo or Translation, or a value under 4 bytes, leaves translation empty. The
  // reading still succeeds with whatever was found.
  if (auto var = Child(data, *root, "VarFileInfo"))
    if (auto translation = Child(data, *var, "Translation"); translation && translation->valueSize >= 4)
      r.translation = U32(data.data() + translation->valueAt);
  out.resource = r;
  return out;
}

class PeReader {
 public:
  explicit PeReader(Source& source) : source_(source) {}

  // Failures to locate the bytes end here in problem. Bytes that were found go on to
  // ParseVersionInfo, which reports its own damage.
  VersionReading Run() {
    VersionReading out;
    auto data = VersionData();
    if (!data.value) {
      out.problem = data.problem;
      return out;
    }
    return ParseVersionInfo(*data.value);
  }

 private:
  // The bytes of the first version resource: headers, section table, the three
  // levels of the resource directory, then the data they lead to.
  Result<std::vector<uint8_t>> VersionData() {
    using R = Result<std::vector<uint8_t>>;
    // When fewer than 64 bytes can be read, a second 2-byte read tells a cut-short MZ file apart
    // from a file that is not a program at all.
    auto dos = source_.Read(0, 64);
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') {
      auto head = source_.Read(0, 2);
      if (head && (*head)[0] == 'M' && (*head)[1] == 'Z')
        return R::Fail("it is damaged: its MS-DOS header is cut short");
      return R::Fail("it is not a Windows program: it does not start with \"MZ\"");
    }
    uint32_t peOffset = U32(dos->data() + kDosNewHeaderOffset);
    auto pe = source_.Read(peOffset, kFileHeaderSize);
    if (!pe || U32(pe->data()) != 0x00004550)  // "PE\0\0"
      return R::Fail("it is not a Windows program: it has no PE header after its MS-DOS header");
    uint16_t sectionCount = U16(pe->data() + kSectionCountField);
    uint16_t optionalSize = U16(pe->data() + kOptionalHeaderSizeField);
    // Computed in 64 bits so a large e_lfanew plus the header size cannot wrap.
    uint64_t optionalAt = uint64_t(peOffset) + kFileHeaderSize;
    auto optional = source_.Read(optionalAt, optionalSize);
    // The size test comes after the read because reading 0 bytes succeeds with an empty vector,
    // which could not hold the magic number.
    if (!optional || optionalSize < 2) return R::Fail("it is damaged: its optional header is cut short");
    uint16_t magic = U16(optional->data());
    uint32_t countField, directories;
    // NumberOfRvaAndSizes sits just before the data directories, at 92 in PE32 and 108 in PE32+.
    // The directories are 8 bytes each, so in PE32 the resource entry is at 96 + 16 = 112.
    if (magic == kPe32Magic) {
      countField = 92;
      directories = 96;
    } else if (magic == kPe32PlusMagic) {
      countField = 108;
      directories = 112;
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "0x%04X", unsigned(magic));
      return R::Fail(std::string("it is damaged: its optional header has the unknown magic number ") + text);
    }
    uint32_t resourceEntry = directories + 8 * kResourceDirectoryIndex;
    // The entry must fit inside the optional header, and the directory count must reach index 2.
    // Otherwise the image is reported as having no resources.
    if (optionalSize < resourceEntry + 8 || U32(optional->data() + countField) <= kResourceDirectoryIndex)
      return R::Fail("it has no resources");
    resourceBase_ = U32(optional->data() + resourceEntry);
    // A zero RVA or a zero size counts as no resources.
    if (resourceBase_ == 0 || U32(optional->data() + resourceEntry + 4) == 0) return R::Fail("it has no resources");

    // The section table follows the optional header directly. At most 65535 sections, times 40
    // bytes, keeps the size well within 64 bits.
    auto table = source_.Read(optionalAt + optionalSize, uint64_t(sectionCount) * kSectionHeaderSize);
    if (!table) return R::Fail("it is damaged: its section table runs past the end of the file");
    for (uint32_t i = 0; i < sectionCount; ++i) {
      const uint8_t* s = table->data() + i * kSectionHeaderSize;
      sections_.push_back(Section{U32(s + 12), U32(s + 8), U32(s + 16), U32(s + 20)});
    }

    // Type 16, its first name, that name's first language.
    auto names = FindEntry(0, true, "its resource directory");
    if (!names.value) return R::Fail(names.problem);
    auto languages = FirstEntry(*names.value, true, "the version resource's name directory");
    if (!languages.value) return R::Fail(languages.problem);
    auto entry = FirstEntry(*languages.value, false, "the version resource's language directory");
    if (!entry.value) return R::Fail(entry.problem);
    // A data entry starts with the data's RVA and its size. Its offset counts from resourceBase_
    // like every other directory offset.
    auto dataEntry = ReadResource(*entry.value, 16);
    if (!dataEntry) return R::Fail("its version resource is damaged: its data entry lies outside the file");
    uint32_t dataRva = U32(dataEntry->data()), dataSize = U32(dataEntry->data() + 4);
    // The block's own length is 16 bits, so no more than 64 KiB is ever needed.
    auto data = ReadRva(dataRva, std::min<uint32_t>(dataSize, 0xFFFF));
    if (!data) return R::Fail("its version resource is damaged: its data lies outside the file");
    return R{std::move(*data), {}};
  }

  // `count` bytes at a relative virtual address: inside one section's bytes in the file.
  std::optional<std::vector<uint8_t>> ReadRva(uint64_t rva, uint64_t count) {
    for (const Section& s : sections_) {
      // Only bytes present in the file count. A section with virtual size 0 uses its raw size,
      // otherwise the smaller of the two, so an RVA in the part beyond the raw data is not mapped.
      uint64_t inFile = s.virtualSize == 0 ? s.rawSize : std::min(s.virtualSize, s.rawSize);
      // Example: a section at RVA 0x1000 with 0x200 bytes in the file. RVA 0x11F0 with count 16
      // passes (0x1F0 + 16 = 0x200), but count 17 fails. The subtractions avoid any overflow.
      if (rva < s.virtualAddress || rva - s.virtualAddress > inFile || count > inFile - (rva - s.virtualAddress))
        continue;
      // The first section that holds the whole range is used.
      return source_.Read(uint64_t(s.rawOffset) + (rva - s.virtualAddress), count);
    }
    return std::nullopt;
  }

  // Offsets inside the resource directory count from its start.
  std::optional<std::vector<uint8_t>> ReadResource(uint64_t offset, uint64_t count) {
    // resourceBase_ is the RVA of the resource directory, so directory offsets become RVAs and are
    // mapped through the sections.
    return ReadRva(uint64_t(resourceBase_) + offset, count);
  }

  // A directory's entries: named ones first, then numbered ones, 8 bytes each.
  struct Directory {
    uint32_t named = 0, total = 0;
  };
  // The 16-byte header holds the named count at 12 and the numbered count at 14. Their sum is at
  // most 131070.
  std::optional<Directory> ReadDirectory(uint32_t offset) {
    auto head = ReadResource(offset, 16);
    if (!head) return std::nullopt;
    Directory d;
    d.named = U16(head->data() + 12);
    d.total = d.named + U16(head->data() + 14);
    return d;
  }

  // The subdirectory or data entry an entry leads to, with the kind checked.
  Result<uint32_t> Follow(uint32_t target, bool subdirectory, const std::string& where) {
    // The high bit marks a subdirectory offset. It is checked against the expected kind, then
    // stripped so the result is a plain offset from resourceBase_.
    if (bool(target & kSubdirectoryBit) != subdirectory)
      return Result<uint32_t>::Fail("its version resource is damaged: " + where + " leads to a " +
                                    (subdirectory ? "data entry" : "directory") + " where a " +
                                    (subdirectory ? "directory" : "data entry") + " belongs");
    return Result<uint32_t>{target & ~kSubdirectoryBit, {}};
  }

  // The numbered entry of the version type in the top directory.
  Result<uint32_t> FindEntry(uint32_t offset, bool subdirectory, const std::string& where) {
    auto d = ReadDirectory(offset);
    if (!d) return Result<uint32_t>::Fail("it is damaged: " + where + " lies outside the file");
    // Only the numbered entries are scanned, since they follow the named ones and type 16 is a
    // number. The first match wins.
    for (uint32_t i = d->named; i < d->total; ++i) {
      auto e = ReadResource(uint64_t(offset) + 16 + 8ull * i, 8);
      if (!e) return Result<uint32_t>::Fail("it is damaged: " + where + " lies outside the file");
      if (U32(e->data()) == kResourceTypeVersion) return Follow(U32(e->data() + 4), subdirectory, where);
    }
    return Result<uint32_t>::Fail("its resources hold no version information");
  }

  Result<uint32_t> FirstEntry(uint32_t offset, bool subdirectory, const std::string& where) {
    auto d = ReadDirectory(offset);
    if (!d) return Result<uint32_t>::Fail("its version resource is damaged: " + where + " lies outside the file");
    if (d->total == 0) return Result<uint32_t>::Fail("its version resource is damaged: " + where + " is empty");
    auto e = ReadResource(uint64_t(offset) + 16, 8);
    if (!e) return Result<uint32_t>::Fail("its version resource is damaged: " + where + " lies outside the file");
    return Follow(U32(e->data() + 4), subdirectory, where);
  }

  // This is a reference, so the Source must outlive the reader. Both ReadVersionResource overloads
  // keep the two together on their stack for one Run.
  Source& source_;
  std::vector<Section> sections_;
  uint32_t resourceBase_ = 0;
};

}  // namespace

VersionReading ReadVersionResource(std::span<const uint8_t> image) {
  MemorySource source(image);
  return PeReader(source).Run();
}

VersionReading ReadVersionResource(const std::filesystem::path& file) {
  FileSource source(file);
  if (!source.ok()) return VersionReading{std::nullopt, "it cannot be read"};
  return PeReader(source).Run();
}

std::string VersionText(FileVersionNumber v) {
  return std::to_string(v.ms >> 16) + "." + std::to_string(v.ms & 0xFFFF) + "." + std::to_string(v.ls >> 16) + "." +
         std::to_string(v.ls & 0xFFFF);
}

}  // namespace ferry
