// Reading a file's own version resource: a PE file written out byte by byte, PE files
// composed from their parts, every truncation and every damaged byte, and what
// `ferry build` makes of the result for version-check and language-check.
#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "builder/errors.h"
#include "builder/inspect.h"
#include "builder/package_writer.h"
#include "builder/project_reader.h"
#include "builder/version_resource.h"
#include "test_support.h"

namespace ferry {
namespace {

using test::Hex;

// A minimal PE32 file of 600 bytes: headers, one section ".rsrc" right after the
// section table, holding the resource tree RT_VERSION (16) / 1 / 0x0409 and a
// VS_VERSIONINFO with file version 1.2.3.4, product version 5.6.7.8 and the
// translation 0x0409 / 1200.
Bytes HandMadePe() {
  // The pieces add up to 600 bytes: 0x40 of MS-DOS header, then 0x18 of signature and file header
  // reaching 0x58. Next come 0xE0 of optional header reaching 0x138, a 0x28-byte section header
  // reaching 0x160, and 0xF8 bytes of resources. The data entry's RVA 0x1058 lies 0x58 into the
  // section, so the version data starts at file offset 0x160 + 0x58 = 0x1B8.
  Bytes pe = Hex(
      // 0x000 MS-DOS header: "MZ", zeros, e_lfanew = 0x40 at 0x3C
      "4D 5A 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00  00 00 00 00 40 00 00 00"
      // 0x040 "PE\0\0"; file header: i386, 1 section, no time, no symbols,
      // optional header of 0xE0 bytes, executable 32-bit image
      "50 45 00 00  4C 01  01 00  00 00 00 00  00 00 00 00  00 00 00 00  E0 00  02 01");
  // 0x058 optional header: magic 0x10B (PE32); the fields up to +92 are not read.
  Bytes optional(0xE0, 0);
  // The magic 0x10B, stored little-endian.
  optional[0] = 0x0B;
  optional[1] = 0x01;
  // With 16 directories, the resource directory, index 2, lies inside the table the reader
  // accepts.
  optional[92] = 16;  // NumberOfRvaAndSizes
  // +96 data directories: export, import, then resources at RVA 0x1000, 0xF8 bytes
  optional[112] = 0x00;
  optional[113] = 0x10;
  optional[116] = 0xF8;
  pe.insert(pe.end(), optional.begin(), optional.end());
  Bytes rest = Hex(
      // 0x138 section header ".rsrc": virtual size 0xF8 at RVA 0x1000, 0xF8 bytes at
      // file offset 0x160, no relocations or line numbers, initialised readable data
      "2E 72 73 72 63 00 00 00  F8 00 00 00  00 10 00 00  F8 00 00 00  60 01 00 00"
      "00 00 00 00  00 00 00 00  00 00  00 00  40 00 00 40"
      // 0x160 = r+0x00 root directory: no named entries, one numbered entry
      "00 00 00 00  00 00 00 00  00 00 00 00  00 00 01 00"
      // r+0x10 type 16, subdirectory at r+0x18
      "10 00 00 00  18 00 00 80"
      // r+0x18 name directory: one numbered entry; r+0x28 name 1, subdirectory at r+0x30
      "00 00 00 00  00 00 00 00  00 00 00 00  00 00 01 00"
      "01 00 00 00  30 00 00 80"
      // r+0x30 language directory: one entry; r+0x40 language 0x0409, data entry at r+0x48
      "00 00 00 00  00 00 00 00  00 00 00 00  00 00 01 00"
      "09 04 00 00  48 00 00 00"
      // r+0x48 data entry: RVA 0x1058, 160 bytes, code page 0, reserved
      "58 10 00 00  A0 00 00 00  00 00 00 00  00 00 00 00"
      // r+0x58 VS_VERSIONINFO: length 160, value 52 bytes, binary, L"VS_VERSION_INFO", pad
      "A0 00  34 00  00 00"
      "56 00 53 00 5F 00 56 00 45 00 52 00 53 00 49 00 4F 00 4E 00 5F 00 49 00 4E 00 46 00 4F 00 00 00"
      "00 00"
      // +40 VS_FIXEDFILEINFO: signature, structure version 1.0, file version 1.2 / 3.4,
      // product version 5.6 / 7.8, flags mask 0x3F, flags 0, NT Windows32, application,
      // subtype 0, no date
      "BD 04 EF FE  00 00 01 00  02 00 01 00  04 00 03 00  06 00 05 00  08 00 07 00"
      "3F 00 00 00  00 00 00 00  04 00 04 00  01 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
      // +92 VarFileInfo: length 68, no value, text type, L"VarFileInfo", pad
      "44 00  00 00  01 00"
      "56 00 61 00 72 00 46 00 69 00 6C 00 65 00 49 00 6E 00 66 00 6F 00 00 00"
      "00 00"
      // +124 Var: length 36, value 4 bytes, binary, L"Translation", pad, 0x0409 | 1200 << 16
      "24 00  04 00  00 00"
      "54 00 72 00 61 00 6E 00 73 00 6C 00 61 00 74 00 69 00 6F 00 6E 00 00 00"
      "00 00"
      "09 04 B0 04");
  pe.insert(pe.end(), rest.begin(), rest.end());
  return pe;
}

// Each 32-bit half holds two 16-bit parts, high first: 1.2 is 0x00010002 and 3.4 is 0x00030004.
// The translation puts the language in the low half and the code page above it. 1200 is 0x4B0, so
// 0x0409 | 1200 << 16 gives 0x04B00409.
constexpr uint32_t kHandMadeMS = 0x00010002, kHandMadeLS = 0x00030004, kHandMadeTranslation = 0x04B00409;

TEST(VersionResource, HandMadeFileGivesItsVersionAndTranslation) {
  Bytes pe = HandMadePe();
  ASSERT_EQ(pe.size(), 600u);
  VersionReading r = ReadVersionResource(pe);
  ASSERT_TRUE(r.resource) << r.problem;
  ASSERT_TRUE(r.resource->fileVersion);
  EXPECT_EQ(r.resource->fileVersion->ms, kHandMadeMS);
  EXPECT_EQ(r.resource->fileVersion->ls, kHandMadeLS);
  EXPECT_EQ(VersionText(*r.resource->fileVersion), "1.2.3.4");
  EXPECT_EQ(r.resource->translation, kHandMadeTranslation);
}

TEST(VersionResource, EveryTruncationIsRefusedWithAReason) {
  // The file ends with the last byte of the version data, so every shorter file lacks
  // something the reading needs.
  Bytes pe = HandMadePe();
  // Sizes 0 through 599, the empty file included; each must give no resource and a non-empty
  // reason.
  for (size_t size = 0; size < pe.size(); ++size) {
    VersionReading r = ReadVersionResource(std::span<const uint8_t>(pe.data(), size));
    ASSERT_FALSE(r.resource) << "cut at " << size;
    ASSERT_FALSE(r.problem.empty()) << "cut at " << size;
  }
}

TEST(VersionResource, EveryDamagedByteIsReadSafely) {
  // Each byte replaced by several values in turn; the reading either finds a resource
  // or says why not. (The build with sanitizers turns any stray read into a failure.)
  Bytes pe = HandMadePe();
  size_t refused = 0;
  for (size_t at = 0; at < pe.size(); ++at)
    for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      Bytes copy = pe;
      // A value equal to the byte already there would not change the file, so it is skipped.
      if (copy[at] == value) continue;
      copy[at] = value;
      // Either outcome is accepted here; what matters is that each refusal carries a reason.
      VersionReading r = ReadVersionResource(copy);
      if (!r.resource) {
        ++refused;
        ASSERT_FALSE(r.problem.empty()) << "byte " << at << " = " << int(value);
      }
    }
  // At least one change must be refused, showing the loop reaches damage that matters.
  EXPECT_GT(refused, 0u);
}

// One patch of the hand-made file: the hex in `bytes` written over the file from offset `at`. With
// a problem, the reading must fail with exactly that text; without one, hasVersion and
// hasTranslation say which parts survive. For example, the version data runs from 0x58 to 0x58 +
// 0xA0 = 0xF8 in the section. A virtual size of 0xF0 ends the section before that.
struct Damage {
  const char* name;
  size_t at;
  const char* bytes;
  const char* problem;  // empty: a resource is still found
  bool hasVersion, hasTranslation;
  friend void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }
};

// Offsets in the hand-made file: optional header 0x58, section header 0x138,
// resources 0x160, VS_VERSIONINFO 0x1B8, its fixed information 0x1E0,
// VarFileInfo 0x214, Var 0x234.
const Damage kDamage[] = {
    {"no MZ", 0, "5A 4D", "it is not a Windows program: it does not start with \"MZ\""},
    {"e_lfanew outside the file", 0x3C, "F0 FF FF FF", "it is not a Windows program: it has no PE header after its MS-DOS header"},
    {"not PE", 0x40, "4E 45", "it is not a Windows program: it has no PE header after its MS-DOS header"},
    {"optional header too long", 0x54, "FF FF", "it is damaged: its optional header is cut short"},
    {"unknown magic", 0x58, "07 01", "it is damaged: its optional header has the unknown magic number 0x0107"},
    {"two data directories", 0x58 + 92, "02", "it has no resources"},
    {"no resource directory", 0x58 + 112, "00 00 00 00", "it has no resources"},
    {"resource size 0", 0x58 + 116, "00 00 00 00", "it has no resources"},
    {"too many sections", 0x46, "FF FF", "it is damaged: its section table runs past the end of the file"},
    {"resources outside every section", 0x58 + 112, "00 20 00 00", "it is damaged: its resource directory lies outside the file"},
    {"section shorter than the tree", 0x138 + 16, "10 00 00 00", "it is damaged: its resource directory lies outside the file"},
    {"virtual size cuts the data", 0x138 + 8, "F0 00 00 00", "its version resource is damaged: its data lies outside the file"},
    {"icon instead of version", 0x170, "03", "its resources hold no version information"},
    {"version entry counted as named", 0x16C, "01 00 00 00", "its resources hold no version information"},
    {"type entry leads to data", 0x177, "00", "its version resource is damaged: its resource directory leads to a data entry where a directory belongs"},
    {"name directory empty", 0x186, "00", "its version resource is damaged: the version resource's name directory is empty"},
    {"name directory outside", 0x174, "F0 FF 00 80", "its version resource is damaged: the version resource's name directory lies outside the file"},
    {"language entry leads to a directory", 0x1A7, "80", "its version resource is damaged: the version resource's language directory leads to a directory where a data entry belongs"},
    {"data entry outside", 0x1A4, "F0 FF 00 00", "its version resource is damaged: its data entry lies outside the file"},
    {"data outside the section", 0x1A8, "00 20 00 00", "its version resource is damaged: its data lies outside the file"},
    {"data longer than the section", 0x1AC, "A4 00 00 00", "its version resource is damaged: its data lies outside the file"},
    {"root longer than the data", 0x1B8, "A4 00", "its version resource is damaged: its VS_VERSION_INFO block is malformed"},
    {"root shorter than its header", 0x1B8, "04 00", "its version resource is damaged: its VS_VERSION_INFO block is malformed"},
    {"root key without NUL", 0x1B8, "20 00", "its version resource is damaged: its VS_VERSION_INFO block is malformed"},
    {"wrong root key", 0x1BE, "57", "its version resource is damaged: it does not start with VS_VERSION_INFO"},
    // Damage below the root leaves a resource with less in it.
    {"root key in other case", 0x1BE, "76 00 73", "", true, true},
    {"bad fixed signature", 0x1E0, "BE", "", false, true},
    {"fixed value too short", 0x1BA, "30 00", "", false, false},
    {"no VarFileInfo key", 0x214 + 6, "57", "", true, false},
    {"VarFileInfo longer than the root", 0x214, "48 00", "", true, false},
    {"Var of length 0", 0x234, "00 00", "", true, false},
    {"translation value too short", 0x236, "02 00", "", true, false},
    {"no Translation key", 0x234 + 6, "55", "", true, false},
    {"key compared without case", 0x234 + 6, "74 00 52", "", true, true},
};

class VersionResourceDamage : public testing::TestWithParam<Damage> {};

TEST_P(VersionResourceDamage, GivesTheReasonOrWhatIsLeft) {
  const Damage& d = GetParam();
  Bytes pe = HandMadePe();
  Bytes patch = Hex(d.bytes);
  // The patch must fit inside the 600 bytes before it is copied over.
  ASSERT_LE(d.at + patch.size(), pe.size());
  std::copy(patch.begin(), patch.end(), pe.begin() + long(d.at));
  VersionReading r = ReadVersionResource(pe);
  // A non-empty problem text means the reading has to fail with exactly that reason.
  if (*d.problem) {
    EXPECT_FALSE(r.resource);
    EXPECT_EQ(r.problem, d.problem);
    return;
  }
  ASSERT_TRUE(r.resource) << r.problem;
  EXPECT_EQ(r.resource->fileVersion.has_value(), d.hasVersion);
  EXPECT_EQ(r.resource->translation.has_value(), d.hasTranslation);
  // Only the high half of the version is compared here.
  if (d.hasVersion) EXPECT_EQ(r.resource->fileVersion->ms, kHandMadeMS);
  if (d.hasTranslation) EXPECT_EQ(r.resource->translation, kHandMadeTranslation);
}

// NameOfCase turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(Cases, VersionResourceDamage, testing::ValuesIn(kDamage), test::NameOfCase());

// ---- PE files composed from their parts -----------------------------------------

void Put16(Bytes& out, uint32_t v) {
  // Little-endian: low byte first.
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  // Low 16 bits first, keeping the little-endian order.
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Overwrites four bytes in place, low byte first; out must already hold at + 4 bytes.
void Set32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}
void Pad4(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}
// Each char becomes one 16-bit unit with that byte as its value, then a NUL unit is added. This is
// enough for the ASCII keys used here.
void PutWide(Bytes& out, std::string_view s) {
  for (char c : s) Put16(out, uint8_t(c));
  Put16(out, 0);
}

// One block of a version resource, as the platform lays it out.
Bytes VersionBlock(std::string_view key, const Bytes& value, uint16_t type, uint16_t valueLength,
                   const std::vector<Bytes>& children) {
  // The length word starts at zero and is filled in at the end, once the key, value and children
  // are in.
  Bytes b;
  Put16(b, 0);
  Put16(b, valueLength);
  Put16(b, type);
  PutWide(b, key);
  // The value starts on a 4-byte boundary, as does each child below.
  Pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& c : children) {
    Pad4(b);
    b.insert(b.end(), c.begin(), c.end());
  }
  // The length covers header, key, padding, value and children, but no padding after the last
  // child; only its low 16 bits are stored. For the hand-made Var block: 6 of header + 24 of key =
  // 30, padded to 32, + 4 of value = 36.
  b[0] = uint8_t(b.size());
  b[1] = uint8_t(b.size() >> 8);
  return b;
}

// Builds a VS_VERSION_INFO block around 13 dwords (52 bytes) of fixed information. A string table
// is added when strings is set, and a VarFileInfo when there are translations.
Bytes VersionInfo(uint32_t ms, uint32_t ls, const std::vector<uint32_t>& translations, bool strings) {
  Bytes fixed;
  // After the signature, structure version 1.0 and the file version ms and ls comes a product
  // version of 0x00090009 in both halves. It differs from every file version tested, so a reading
  // that took the product version would fail.
  for (uint32_t v : {0xFEEF04BDu, 0x00010000u, ms, ls, 0x00090009u, 0x00090009u, 0x3Fu, 0u, 0x40004u, 2u, 0u, 0u, 0u})
    Put32(fixed, v);
  std::vector<Bytes> children;
  if (strings) {
    // A string table whose texts say another version: the fixed information counts.
    Bytes text;
    PutWide(text, "9.9.9.9");
    Bytes fileVersion = VersionBlock("FileVersion", text, 1, 8, {});
    Bytes table = VersionBlock("040904B0", {}, 1, 0, {fileVersion});
    children.push_back(VersionBlock("StringFileInfo", {}, 1, 0, {table}));
  }
  if (!translations.empty()) {
    Bytes list;
    for (uint32_t t : translations) Put32(list, t);
    // A binary value's length counts bytes: 4 per translation.
    Bytes var = VersionBlock("Translation", list, 0, uint16_t(list.size()), {});
    children.push_back(VersionBlock("VarFileInfo", {}, 1, 0, {var}));
  }
  return VersionBlock("VS_VERSION_INFO", fixed, 0, uint16_t(fixed.size()), children);
}

// A resource tree: types, their names, their languages, each leaf with its data.
using Id = std::variant<uint32_t, std::string>;  // a number or a name
// A leaf of the tree: its language id and the bytes its data entry points to.
struct Leaf {
  uint16_t language;
  Bytes data;
};
struct Name {
  Id id;
  std::vector<Leaf> languages;
};
struct Type {
  Id id;
  std::vector<Name> names;
};

// Builds a resource section in the PE resource layout, with every data entry's RVA counted from
// rva. Each directory takes 16 bytes of header and 8 per entry. One type with one name and one
// language needs 24 + 24 + 24 = 72 bytes of directories and one 16-byte data entry: 88 bytes
// before the strings.
Bytes ResourceSection(const std::vector<Type>& types, uint32_t rva) {
  // Directories first (root, every type's, every name's), then the data entries, the
  // name strings and the data.
  size_t dirs = 16 + 8 * types.size(), leaves = 0;
  for (const Type& t : types) {
    dirs += 16 + 8 * t.names.size();
    for (const Name& n : t.names) {
      dirs += 16 + 8 * n.languages.size();
      leaves += n.languages.size();
    }
  }
  Bytes out(dirs + 16 * leaves, 0);
  Bytes strings, data;
  // Directories are placed from offset 0, data entries from the end of the directories, and name
  // strings after the data entries.
  size_t stringsAt = out.size(), nextDir = 0, nextLeaf = dirs;
  std::vector<std::pair<size_t, std::string>> nameFixups;  // entry offset, name
  // Reserves the next directory and writes its entry counts: named ones at +12, numbered ones at
  // +14. Only the low byte of each count is written, which is enough for the small trees here.
  auto directory = [&](size_t count, uint16_t named) {
    size_t at = nextDir;
    out[at + 12] = uint8_t(named);
    out[at + 14] = uint8_t(count - named);
    nextDir += 16 + 8 * count;
    return at;
  };
  // Numeric ids go straight into the entry. A name's offset is known only once the strings are
  // placed, so the name waits in nameFixups.
  auto entryId = [&](size_t at, const Id& id) {
    if (auto* n = std::get_if<uint32_t>(&id))
      Set32(out, at, *n);
    else
      nameFixups.push_back({at, std::get<std::string>(id)});
  };
  // Counts entries whose id is a name. Entries are written in the order given, so a caller lists
  // named ids first, as the format puts named entries before numbered ones.
  auto namedCount = [](const auto& items) {
    uint16_t n = 0;
    for (const auto& i : items) n += std::holds_alternative<std::string>(i.id);
    return n;
  };
  // The root goes at 0, then every type's directory, then every name's directory, so all type
  // directories come before any name directory.
  size_t root = directory(types.size(), namedCount(types));
  std::vector<size_t> typeDirs;
  for (size_t i = 0; i < types.size(); ++i) {
    size_t d = directory(types[i].names.size(), namedCount(types[i].names));
    entryId(root + 16 + 8 * i, types[i].id);
    // The high bit marks an entry that points to a subdirectory rather than to a data entry.
    Set32(out, root + 16 + 8 * i + 4, 0x80000000u | uint32_t(d));
    typeDirs.push_back(d);
  }
  for (size_t i = 0; i < types.size(); ++i)
    for (size_t j = 0; j < types[i].names.size(); ++j) {
      const Name& n = types[i].names[j];
      // Language directories hold numbered entries only.
      size_t d = directory(n.languages.size(), 0);
      entryId(typeDirs[i] + 16 + 8 * j, n.id);
      Set32(out, typeDirs[i] + 16 + 8 * j + 4, 0x80000000u | uint32_t(d));
      for (size_t k = 0; k < n.languages.size(); ++k) {
        Set32(out, d + 16 + 8 * k, n.languages[k].language);
        // A language entry points to its data entry with the high bit clear. Data entries are
        // handed out in order of type, name, language.
        Set32(out, d + 16 + 8 * k + 4, uint32_t(nextLeaf));
        nextLeaf += 16;
      }
    }
  for (auto& [at, name] : nameFixups) {
    // A name entry holds the string's offset with the high bit set. The string is a 16-bit length
    // followed by its UTF-16 units, without a NUL.
    Set32(out, at, 0x80000000u | uint32_t(stringsAt + strings.size()));
    Put16(strings, uint32_t(name.size()));
    for (char c : name) Put16(strings, uint8_t(c));
  }
  // Padding the strings makes the data start on a 4-byte boundary.
  Pad4(strings);
  size_t dataAt = stringsAt + strings.size();
  size_t leaf = dirs;
  // These loops walk types, names and languages in the same order that handed out the data
  // entries. So each leaf fills the data entry its language entry points to.
  for (const Type& t : types)
    for (const Name& n : t.names)
      for (const Leaf& l : n.languages) {
        // A data entry holds an RVA (the section's rva plus the data's offset in the section) and
        // the data's size.
        Set32(out, leaf, rva + uint32_t(dataAt + data.size()));
        Set32(out, leaf + 4, uint32_t(l.data.size()));
        leaf += 16;
        data.insert(data.end(), l.data.begin(), l.data.end());
        Pad4(data);
      }
  out.insert(out.end(), strings.begin(), strings.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The kinds of file MakePe can make; the defaults give a PE32 with a code section and resources.
struct PeShape {
  bool pe32Plus = false;
  bool codeSection = true;  // a ".text" section before the resources
  bool resources = true;
};

// Headers in the first 0x200 bytes, sections aligned to 0x200 in the file and
// 0x1000 in memory.
Bytes MakePe(const std::vector<Type>& types, PeShape shape = {}) {
  // With a .text section at 0x1000, the resources move to the next page, 0x2000.
  uint32_t resourceRva = shape.codeSection ? 0x2000 : 0x1000;
  Bytes rsrc = ResourceSection(types, resourceRva);
  // The data directory gives the tree's real size; the section itself is padded to the 0x200 file
  // alignment.
  uint32_t rsrcSize = uint32_t(rsrc.size());
  while (rsrc.size() % 0x200) rsrc.push_back(0);

  Bytes pe(0x40, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  // e_lfanew points past a gap, so the PE header starts at 0x80.
  pe[0x3C] = 0x80;  // a DOS stub's room between the headers
  pe.resize(0x80, 0);
  uint16_t optionalSize = shape.pe32Plus ? 0xF0 : 0xE0;
  uint16_t sections = shape.codeSection ? 2 : 1;
  // PE\0\0 as a little-endian dword.
  Put32(pe, 0x00004550);
  // x86-64 for PE32+, i386 otherwise.
  Put16(pe, shape.pe32Plus ? 0x8664 : 0x014C);
  Put16(pe, sections);
  // Time stamp, symbol table pointer and symbol count, all zero.
  Put32(pe, 0);
  Put32(pe, 0);
  Put32(pe, 0);
  Put16(pe, optionalSize);
  // The same characteristics as in the hand-made file: executable, 32-bit machine.
  Put16(pe, 0x0102);
  size_t optionalAt = pe.size();
  pe.resize(optionalAt + optionalSize, 0);
  pe[optionalAt] = 0x0B;  // magic 0x10B (PE32) or 0x20B (PE32+)
  pe[optionalAt + 1] = shape.pe32Plus ? 0x02 : 0x01;
  // PE32+ has an 8-byte ImageBase and no BaseOfData. That moves NumberOfRvaAndSizes from +92 to
  // +108 and the data directories from +96 to +112.
  size_t count = optionalAt + (shape.pe32Plus ? 108 : 92), dirs = optionalAt + (shape.pe32Plus ? 112 : 96);
  Set32(pe, count, 16);
  if (shape.resources) {
    // The resource directory is entry 2, 16 bytes into the directories.
    Set32(pe, dirs + 16, resourceRva);
    Set32(pe, dirs + 20, rsrcSize);
  }
  // Writes a 40-byte section header: the 8-byte name, virtual size, RVA, size in the file (the
  // same as the virtual size) and file offset. Then come zeros for the relocation and line-number
  // pointers and their two counts, and the flags.
  auto section = [&](std::string_view name, uint32_t rva, uint32_t size, uint32_t fileAt, uint32_t flags) {
    Bytes h(8, 0);
    std::copy(name.begin(), name.end(), h.begin());
    Put32(h, size);
    Put32(h, rva);
    Put32(h, size);
    Put32(h, fileAt);
    Put32(h, 0);
    Put32(h, 0);
    Put32(h, 0);
    Put32(h, flags);
    pe.insert(pe.end(), h.begin(), h.end());
  };
  uint32_t fileAt = 0x200;
  if (shape.codeSection) {
    // Section headers start at 0x80 + 0x18 + the optional header. For PE32+, two of them end at
    // 0x188 + 0x50 = 0x1D8, still under 0x200.
    section(".text", 0x1000, 0x200, fileAt, 0x60000020);
    fileAt += 0x200;
  }
  section(".rsrc", resourceRva, uint32_t(rsrc.size()), fileAt, 0x40000040);
  // Headers are padded to 0x200; the .text section then fills the next 0x200 bytes with 0xCC.
  pe.resize(0x200, 0);
  if (shape.codeSection) pe.resize(0x400, 0xCC);
  pe.insert(pe.end(), rsrc.begin(), rsrc.end());
  return pe;
}

// Filler standing for resource data that is not version information.
Bytes Icon() { return Bytes(40, 0x11); }

TEST(VersionResource, ComposedFilesOfSeveralShapes) {
  Bytes v1 = VersionInfo(0x00020003, 0x00040005, {0x04E40407, 0x04B00409}, true);
  Bytes v2 = VersionInfo(0x00070000, 0x00000000, {0x04E40409}, false);
  struct Case {
    const char* name;
    std::vector<Type> types;
    PeShape shape;
    uint32_t ms, ls, translation;
  };
  // The named MUI type comes first because named entries precede numbered ones. In the last case,
  // the named VERSION entry is likewise listed first, and its data, v2, is what gets read.
  const Case cases[] = {
      {"version only", {{16u, {{1u, {{0x0407, v1}}}}}}, {}, 0x00020003, 0x00040005, 0x04E40407},
      {"PE32+", {{16u, {{1u, {{0x0407, v1}}}}}}, {.pe32Plus = true}, 0x00020003, 0x00040005, 0x04E40407},
      {"resources in the only section", {{16u, {{1u, {{0x0407, v1}}}}}}, {.codeSection = false}, 0x00020003, 0x00040005, 0x04E40407},
      {"after icons and a named type",
       {{std::string("MUI"), {{1u, {{0, Icon()}}}}}, {3u, {{1u, {{0x0409, Icon()}}}}}, {14u, {{1u, {{0x0409, Icon()}}}}},
        {16u, {{1u, {{0x0407, v1}}}}}, {24u, {{1u, {{0, Icon()}}}}}},
       {}, 0x00020003, 0x00040005, 0x04E40407},
      {"first language counts", {{16u, {{1u, {{0x0409, v2}, {0x0407, v1}}}}}}, {}, 0x00070000, 0, 0x04E40409},
      {"first name counts, named first",
       {{16u, {{std::string("VERSION"), {{0x0409, v2}}}, {1u, {{0x0407, v1}}}}}}, {}, 0x00070000, 0, 0x04E40409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pe = MakePe(c.types, c.shape);
    VersionReading r = ReadVersionResource(pe);
    ASSERT_TRUE(r.resource) << r.problem;
    ASSERT_TRUE(r.resource->fileVersion);
    EXPECT_EQ(r.resource->fileVersion->ms, c.ms);
    EXPECT_EQ(r.resource->fileVersion->ls, c.ls);
    EXPECT_EQ(r.resource->translation, c.translation);
  }
}

TEST(VersionResource, FilesWithoutAVersionResource) {
  struct Case {
    const char* name;
    Bytes file;
    const char* problem;
  };
  // In the MS-DOS program, e_lfanew 0x40 points into zeros where the PE signature belongs.
  const Case cases[] = {
      {"empty", {}, "it is not a Windows program: it does not start with \"MZ\""},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "it is not a Windows program: it does not start with \"MZ\""},
      {"MZ alone", Bytes{'M', 'Z'}, "it is damaged: its MS-DOS header is cut short"},
      {"MS-DOS program", [] { Bytes b(0x200, 0); b[0] = 'M'; b[1] = 'Z'; b[0x3C] = 0x40; return b; }(),
       "it is not a Windows program: it has no PE header after its MS-DOS header"},
      {"no resource directory", MakePe({{16u, {{1u, {{0, Bytes(8, 0)}}}}}}, {.resources = false}), "it has no resources"},
      {"icons only", MakePe({{3u, {{1u, {{0x0409, Icon()}}}}}, {14u, {{1u, {{0x0409, Icon()}}}}}}),
       "its resources hold no version information"},
      {"version type without names", MakePe({{16u, {}}}),
       "its version resource is damaged: the version resource's name directory is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file must fail with exactly the reason given.
    VersionReading r = ReadVersionResource(c.file);
    EXPECT_FALSE(r.resource);
    EXPECT_EQ(r.problem, c.problem);
  }
}

TEST(VersionResource, ReadsFilesLikeMemory) {
  test::TempDir dir;
  // Icons and a version resource, written to disk.
  Bytes pe = MakePe({{3u, {{1u, {{0x0409, Icon()}}}}}, {16u, {{1u, {{0x0407, VersionInfo(0x10002, 0x30004, {0x04E40407}, true)}}}}}});
  auto path = dir.Write("app.dll", std::string_view(reinterpret_cast<const char*>(pe.data()), pe.size()));
  // The path overload reads the file and must give the same results as reading the bytes.
  VersionReading r = ReadVersionResource(path);
  ASSERT_TRUE(r.resource) << r.problem;
  EXPECT_EQ(r.resource->fileVersion->ms, 0x10002u);
  EXPECT_EQ(r.resource->fileVersion->ls, 0x30004u);
  EXPECT_EQ(r.resource->translation, 0x04E40407u);
  // Cut files read from disk fail the same way.
  for (size_t size : {size_t(0), size_t(0x100), pe.size() - 0x200}) {
    // The cut files are empty, 0x100 bytes ending inside the headers, and the file without its
    // last 0x200 bytes. That last cut is the whole resource section here, since the tree and its
    // data take 468 bytes, padded to 0x200.
    dir.Write("cut.dll", std::string_view(reinterpret_cast<const char*>(pe.data()), size));
    EXPECT_FALSE(ReadVersionResource(dir.path() / "cut.dll").resource) << size;
  }
  // A file that does not exist gives its own reason.
  EXPECT_EQ(ReadVersionResource(dir.path() / "missing.dll").problem, "it cannot be read");
}

// ---- what the build makes of it ----------------------------------------------------

void WriteBytes(const test::TempDir& dir, const std::string& name, const Bytes& b) {
  // Writes the bytes unchanged.
  dir.Write(name, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Extra keys for a [[files]] entry naming the hand-made file, and the versionMS, versionLS and
// translation the project reader must give it.
struct BlockCase {
  const char* name;
  const char* keys;  // lines added to a [[files]] table for "app.exe" (the hand-made file)
  uint32_t ms, ls, translation;
  friend void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }
};

const BlockCase kBlockCases[] = {
    {"version from the file", "version-check = true", kHandMadeMS, kHandMadeLS, kHandMadeTranslation},
    {"language from the file", "language-check = true", kHandMadeMS, kHandMadeLS, kHandMadeTranslation},
    {"explicit version wins", "version-check = true\nversion = \"9.8.7.6\"", 0x00090008, 0x00070006, kHandMadeTranslation},
    {"explicit language, file's code page", "language-check = true\nlanguage = 0x0407", kHandMadeMS, kHandMadeLS, 0x04B00407},
    {"explicit code page, file's language", "language-check = true\nlanguage-codepage = 1252", kHandMadeMS, kHandMadeLS,
     0x04E40409},
    {"everything explicit", "version-check = true\nlanguage-check = true\nversion = \"2\"\nlanguage = 0x0407\nlanguage-codepage = 1250",
     0x00020000, 0, 0x04E20407},
};

class VersionBlockFromFile : public testing::TestWithParam<BlockCase> {};

TEST_P(VersionBlockFromFile, FillsWhatTheProjectLeavesOut) {
  const BlockCase& c = GetParam();
  test::TempDir dir;
  WriteBytes(dir, "app.exe", HandMadePe());
  // With either check on, the reader fills whatever the keys leave out from the file's own version
  // resource.
  Project p = test::ReadFromText(dir, std::string("product = \"P\"\nuninstaller = false\n[[files]]\nsource = \"app.exe\"\n") + c.keys + "\n");
  ASSERT_EQ(p.groups[0].files.size(), 1u);
  const FileItem& f = p.groups[0].files[0];
  EXPECT_EQ(f.versionMS, c.ms);
  EXPECT_EQ(f.versionLS, c.ls);
  EXPECT_EQ(f.translation, c.translation);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionBlockFromFile, testing::ValuesIn(kBlockCases), test::NameOfCase());

TEST(VersionBlockFromFile, ExplicitValuesNeedNoVersionResource) {
  test::TempDir dir;
  // readme.txt has no version resource, yet reading succeeds because every value the checks need
  // is given.
  dir.Write("readme.txt", "text");
  Project p = test::ReadFromText(dir, R"(product = "P"
uninstaller = false
[[files]]
source = "readme.txt"
version-check = true
language-check = true
version = "1.0"
language = 0x0409
)");
  const FileItem& f = p.groups[0].files[0];
  EXPECT_EQ(f.versionMS, 0x00010000u);
  EXPECT_EQ(f.versionLS, 0u);
  EXPECT_EQ(f.translation, 0x04E40409u);  // code page 1252 when the file names none
}

TEST(VersionBlockFromFile, EntryBytesAndInspectShowTheFilesVersion) {
  test::TempDir dir;
  WriteBytes(dir, "app.exe", HandMadePe());
  Project p = test::ReadFromText(dir, "product = \"P\"\nuninstaller = false\n[[files]]\nsource = \"app.exe\"\nversion-check = true\n");
  const FileItem& f = p.groups[0].files[0];
  // Encodes the file's entry; only the bytes from offset 26 to 30 and from 44 to 64 are checked.
  Bytes entry = EncodeFileEntry(f, StoredData{0, 1, 0, 0}, std::nullopt, 0, 0);
  ASSERT_GE(entry.size(), 64u);
  EXPECT_EQ(Bytes(entry.begin() + 26, entry.begin() + 30), Hex("02 E0 0F 00"));  // version check, every system
  // versionBlock: MS 1.2, LS 3.4, two unused words, translation 0x0409 | 1200 << 16
  EXPECT_EQ(Bytes(entry.begin() + 44, entry.begin() + 64),
            Hex("02 00 01 00  04 00 03 00  00 00 00 00  00 00 00 00  09 04 B0 04"));

  // Builds an installer on a 2048-byte fake stub and reads it back. The inspection must find no
  // faults and show the version as text, the language in hex and the code page in decimal.
  Inspection r = InspectInstaller(BuildInstaller(p, test::FakeStub(2048)), "setup.exe");
  ASSERT_EQ(r.faults, 0) << r.report.ToText();
  const Node& file = r.report.Find("groups")->items()[0].Find("files")->items()[0];
  EXPECT_EQ(file.Find("version")->text(), "1.2.3.4");
  EXPECT_EQ(file.Find("language")->number(), 0x0409);
  EXPECT_EQ(file.Find("codepage")->number(), 1200);
  std::string text = r.report.ToText();
  EXPECT_NE(text.find("version: \"1.2.3.4\""), std::string::npos) << text;
  EXPECT_NE(text.find("language: 0x409"), std::string::npos) << text;
  EXPECT_NE(text.find("codepage: 1200"), std::string::npos) << text;
}

// A project that must be refused: the source, its extra keys, and the exact message.
struct MissingCase {
  const char* name;
  const char* source;
  const char* keys;
  const char* message;
  friend void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }
};

// The remedy names only the values still missing: with version given, only language is asked for.
// With a pattern, the file that fails is named, bin/b.dll, since bin/a.dll is the hand-made file.
const MissingCase kMissing[] = {
    {"text file, version check", "readme.txt", "version-check = true",
     "readme.txt has no version resource (it is not a Windows program: it does not start with \"MZ\"); "
     "give version = \"1.2.3.4\" or drop version-check"},
    {"no resources, language check", "plain.exe", "language-check = true",
     "plain.exe has no version resource (it has no resources); give language = 0x0409 or drop language-check"},
    {"icons only, both checks", "icons.exe", "version-check = true\nlanguage-check = true",
     "icons.exe has no version resource (its resources hold no version information); "
     "give version = \"1.2.3.4\" and language = 0x0409, or drop version-check and language-check"},
    {"version given, language still missing", "readme.txt", "version-check = true\nlanguage-check = true\nversion = \"1.0\"",
     "readme.txt has no version resource (it is not a Windows program: it does not start with \"MZ\"); "
     "give language = 0x0409 or drop language-check"},
    {"no translation", "notr.exe", "language-check = true",
     "notr.exe has no language in its version resource (no VarFileInfo\\Translation); give language = 0x0409 or drop language-check"},
    {"no fixed information", "nofixed.exe", "version-check = true",
     "nofixed.exe has no file version in its version resource (no sound VS_FIXEDFILEINFO); give version = \"1.2.3.4\" or drop version-check"},
    {"neither", "neither.exe", "version-check = true\nlanguage-check = true",
     "neither.exe has neither a file version nor a language in its version resource; "
     "give version = \"1.2.3.4\" and language = 0x0409, or drop version-check and language-check"},
    {"one file of a pattern", "bin/*.dll", "version-check = true",
     "bin/b.dll has no version resource (it is not a Windows program: it does not start with \"MZ\"); "
     "give version = \"1.2.3.4\" or drop version-check"},
};

class VersionBlockMissing : public testing::TestWithParam<MissingCase> {};

TEST_P(VersionBlockMissing, NamesTheFileTheLineAndTheRemedy) {
  const MissingCase& c = GetParam();
  test::TempDir dir;
  dir.Write("readme.txt", "text");
  // A PE with no resource directory at all.
  WriteBytes(dir, "plain.exe", MakePe({}, {.resources = false}));
  WriteBytes(dir, "icons.exe", MakePe({{3u, {{1u, {{0x0409, Icon()}}}}}}));
  // A version resource without translations, so no VarFileInfo is written.
  WriteBytes(dir, "notr.exe", MakePe({{16u, {{1u, {{0x0409, VersionInfo(1, 2, {}, true)}}}}}}));
  Bytes badFixed = HandMadePe();
  badFixed[0x1E0] = 0;  // fixed information signature
  WriteBytes(dir, "nofixed.exe", badFixed);
  // Both parts damaged: the resource is found but holds neither version nor language.
  Bytes neither = badFixed;
  neither[0x214 + 6] = 'W';  // VarFileInfo key
  WriteBytes(dir, "neither.exe", neither);
  WriteBytes(dir, "bin/a.dll", HandMadePe());
  dir.Write("bin/b.dll", "not a program");
  // Reading must throw a UserError; reaching FAIL means the project was accepted.
  try {
    test::ReadFromText(dir, std::string("product = \"P\"\n\n[[files]]\nsource = \"") + c.source + "\"\n" + c.keys + "\n");
    FAIL() << "accepted";
  } catch (const UserError& e) {
    // The error names the project text as test.toml and points at its [[files]] table, which comes
    // after the product line and a blank line.
    EXPECT_EQ(e.file(), "test.toml");
    EXPECT_EQ(e.line(), 3);  // the [[files]] table
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionBlockMissing, testing::ValuesIn(kMissing), test::NameOfCase());

}  // namespace
}  // namespace ferry
