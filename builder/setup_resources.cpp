/*
 * Gives the setup program's Windows resources the product's face and reads that face back.
 * StampSetupResources reads the stub's resource tree, swaps in the project's icon pictures and
 * icon group, and for a per-user product rewrites the manifest's rights request. It then replaces
 * the version resource with one built by EncodeVersionInfo and writes the tree back over the image
 * only. RunAsInvoker applies the same manifest change to another program and keeps its appended
 * bytes. ReadSetupFace reverses the path, parsing version blocks with ParseBlock and Children to
 * report version, strings, rights and icon pictures.
 */
#include "builder/setup_resources.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <set>

#include "builder/errors.h"
#include "builder/pe_resources.h"
#include "format/bytes.h"
#include "format/pe_image.h"

namespace ferry {

namespace {

using Bytes = std::vector<uint8_t>;

// Layout of an .ico file and of the group resource that lists an icon's pictures.
constexpr size_t kIconHeader = 6;          // u16 reserved 0, u16 type 1, u16 count
constexpr size_t kIconFileEntry = 16;      // u8 w, u8 h, u8 colours, u8 0, u16 planes, u16 bits, u32 size, u32 offset
constexpr size_t kIconGroupEntry = 14;     // the same first 12 bytes, then u16 resource id
// These are byte offsets, inside one 16-byte entry of an .ico file, of the picture's size and of
// its offset in the file.
constexpr size_t kIconSizeField = 8, kIconOffsetField = 12;
// Together with kUnicodeCodePage (1200 = 0x04B0), this forms the string table key "040904B0" used
// below.
constexpr uint16_t kEnglishUs = 0x0409;
constexpr uint16_t kUnicodeCodePage = 1200;
// VS_FIXEDFILEINFO.
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
// 13 fields of four bytes each.
constexpr size_t kFixedInfoSize = 52;
constexpr uint32_t kNtWindows32 = 0x00040004;  // VOS_NT_WINDOWS32
constexpr uint32_t kApplication = 1;           // VFT_APP

// Decodes by the lead byte alone, masking each following byte to its low 6 bits. For example, C3
// A9 gives (0x03 << 6) | 0x29 = 0xE9.
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut short by the end of the text uses only the bytes present. i then passes the
    // end, and the loop stops.
    for (int k = 1; k <= extra && i + size_t(k) < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + size_t(k)] & 0x3F);
    i += size_t(extra) + 1;
    // Code points above U+FFFF become a surrogate pair. For example, U+1F600 gives 0xF600, so
    // 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = text[i];
    // A high surrogate followed by a low one is joined back. For example, D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      put(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      // A surrogate without its partner becomes U+FFFD.
      put(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
    }
  }
  return out;
}

// Alignment counts from the start of this buffer. Each child is padded inside its parent, so the
// blocks stay aligned relative to the root block.
void Pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// One block of a version resource: u16 length, u16 value length, u16 type (1 = text),
// the key, then the value and the children, each on a 4-byte boundary.
Bytes VersionBlock(const std::string& key, const Bytes& value, uint16_t valueLength, bool text,
                   const std::vector<Bytes>& children) {
  // The 6 header bytes are filled in at the end, once the block's size is known.
  Bytes b(6, 0);
  for (char16_t c : Utf16(key)) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
  b.insert(b.end(), {0, 0});
  // A block without a value gets no padding for it, and its children follow the key directly after
  // alignment.
  if (!value.empty()) {
    Pad4(b);
    b.insert(b.end(), value.begin(), value.end());
  }
  for (const Bytes& child : children) {
    Pad4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  // The length covers header, key, value and children, but no padding after the last child.
  fmt::StoreU16(b.data(), uint16_t(b.size()));
  // The caller gives the value length in the block's own unit: UTF-16 units for text, bytes for
  // binary (see its calls below).
  fmt::StoreU16(b.data() + 2, valueLength);
  fmt::StoreU16(b.data() + 4, text ? 1 : 0);
  return b;
}

// UTF-16LE with a terminating zero unit. For example, "1.2" gives 8 bytes, counted as 4 units at
// the call below.
Bytes TextValue(const std::string& utf8) {
  Bytes v;
  for (char16_t c : Utf16(utf8)) v.insert(v.end(), {uint8_t(c), uint8_t(c >> 8)});
  v.insert(v.end(), {0, 0});
  return v;
}

// ---- reading a version resource back --------------------------------------------

struct ParsedBlock {
  // Each offset is into the whole buffer, and every offset is clamped to end, so reading a field
  // never passes the block.
  size_t end = 0, valueAt = 0, valueBytes = 0, childrenAt = 0;
  std::u16string key;
};

std::optional<ParsedBlock> ParseBlock(const Bytes& d, size_t at, size_t limit) {
  // A block must at least hold its 6-byte header inside the limit.
  if (at > limit || limit - at < 6) return std::nullopt;
  const uint16_t length = fmt::LoadU16(d.data() + at), valueLength = fmt::LoadU16(d.data() + at + 2);
  const bool text = fmt::LoadU16(d.data() + at + 4) == 1;
  // A length shorter than the header or running past the limit (the parent's end) makes the block
  // unreadable.
  if (length < 6 || length > limit - at) return std::nullopt;
  ParsedBlock b;
  b.end = at + length;
  size_t p = at + 6;
  for (;;) {
    // The key must end with a zero unit inside the block.
    if (b.end - p < 2) return std::nullopt;
    const char16_t c = char16_t(fmt::LoadU16(d.data() + p));
    p += 2;
    if (!c) break;
    b.key.push_back(c);
  }
  // The value starts on the next 4-byte boundary. For example, "VS_VERSION_INFO" at 0 has its key
  // end at 6 + 32 = 38, so its value starts at 40.
  b.valueAt = std::min((p + 3) & ~size_t(3), b.end);
  // A text value length counts UTF-16 units, so it is doubled to bytes, and it is cut to what the
  // block holds.
  b.valueBytes = std::min(size_t(valueLength) * (text ? 2 : 1), b.end - b.valueAt);
  b.childrenAt = std::min((b.valueAt + b.valueBytes + 3) & ~size_t(3), b.end);
  return b;
}

template <typename Visit>
void Children(const Bytes& d, const ParsedBlock& parent, Visit visit) {
  // Children are visited in order; the first one that does not parse ends the walk, and the later
  // ones are skipped.
  for (size_t at = parent.childrenAt; at < parent.end;) {
    auto child = ParseBlock(d, at, parent.end);
    if (!child) return;
    visit(*child);
    // The next sibling starts on the 4-byte boundary after this one's end.
    at = (child->end + 3) & ~size_t(3);
  }
}

// The manifest's request for rights: administrators only, or whoever starts it.
constexpr std::string_view kAdministratorLevel = "level=\"requireAdministrator\"";
constexpr std::string_view kInvokerLevel = "level=\"asInvoker\"";

// Only the first occurrence is replaced. The text may change length, since the bytes after it
// move.
bool ReplaceText(Bytes& text, std::string_view from, std::string_view to) {
  auto at = std::search(text.begin(), text.end(), from.begin(), from.end());
  if (at == text.end()) return false;
  const size_t offset = size_t(at - text.begin());
  text.erase(at, at + std::ptrdiff_t(from.size()));
  text.insert(text.begin() + std::ptrdiff_t(offset), to.begin(), to.end());
  return true;
}

bool Contains(const Bytes& text, std::string_view what) {
  return std::search(text.begin(), text.end(), what.begin(), what.end()) != text.end();
}

// The first data of a type and name, in whatever language it is.
const Bytes* FirstData(const pe::Tree& tree, uint16_t type, std::optional<uint16_t> id) {
  auto t = tree.find(pe::Key::Id(type));
  if (t == tree.end() || t->second.empty()) return nullptr;
  auto n = id ? t->second.find(pe::Key::Id(*id)) : t->second.begin();
  if (n == t->second.end() || n->second.empty()) return nullptr;
  return &n->second.begin()->second;
}

}  // namespace

std::string IconFileProblem(std::span<const uint8_t> ico) {
  fmt::Block b{ico.data(), ico.size()};
  // These starting values fail the check below, so a field the reads leave unset counts as no icon
  // file.
  uint16_t reserved = 1, type = 0, count = 0;
  fmt::ReadU16(b, 0, &reserved);
  fmt::ReadU16(b, 2, &type);
  fmt::ReadU16(b, 4, &count);
  if (reserved != 0 || type != 1) return "it is not an icon file (.ico)";
  if (count == 0) return "it holds no picture";
  // All picture entries must fit behind the 6-byte header before any of them is read.
  if (!fmt::Fits(b, kIconHeader, size_t(count) * kIconFileEntry)) return "its list of pictures is cut short";
  for (uint16_t i = 0; i < count; ++i) {
    const size_t e = kIconHeader + size_t(i) * kIconFileEntry;
    const uint32_t size = fmt::LoadU32(ico.data() + e + kIconSizeField), offset = fmt::LoadU32(ico.data() + e + kIconOffsetField);
    // At least 8 bytes are needed, because the picture's first 8 bytes are compared below.
    if (size < 8 || !fmt::Fits(b, offset, size)) return "picture " + std::to_string(i + 1) + " lies outside the file";
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool png = std::equal(kPng, kPng + 8, ico.data() + offset);
    // A bitmap picture starts with its header size, 40.
    if (!png && fmt::LoadU32(ico.data() + offset) != 40)
      return "picture " + std::to_string(i + 1) + " is neither a PNG nor a bitmap";
  }
  // An empty text means the file can be used.
  return "";
}

// Takes 1 to 4 dot-separated numbers, 0..65535 each, missing ones as 0, packed two to a word. For
// example, "1.2.3" gives (0x00010002, 0x00030000).
std::optional<std::pair<uint32_t, uint32_t>> ParseVersionNumbers(const std::string& text) {
  uint32_t n[4] = {0, 0, 0, 0};
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = std::min(text.find('.', at), text.size());
    unsigned long v = 0;
    auto [end, err] = std::from_chars(text.data() + at, text.data() + dot, v);
    // An empty part ("1..2", "1.2."), a sign or other character, or a number above 65535 rejects
    // the whole text.
    if (dot == at || err != std::errc() || end != text.data() + dot || v > 0xFFFF) return std::nullopt;
    n[part] = uint32_t(v);
    if (dot == text.size()) return std::pair{n[0] << 16 | n[1], n[2] << 16 | n[3]};
    at = dot + 1;
  }
  // Reached only after a fifth part such as "1.2.3.4.5".
  return std::nullopt;
}

Bytes EncodeVersionInfo(const SetupDetails& d) {
  const auto numbers = ParseVersionNumbers(d.version).value_or(std::pair<uint32_t, uint32_t>{0, 0});
  Bytes fixed(kFixedInfoSize, 0);
  // The fields are, in order: the signature, the structure version, the file version, the same
  // numbers as product version, a flags mask and flags, the OS, the file type, and a subtype and
  // date of 0.
  const uint32_t fields[13] = {kFixedSignature, 0x00010000, numbers.first, numbers.second, numbers.first, numbers.second,
                               0x3F, 0, kNtWindows32, kApplication, 0, 0, 0};
  for (size_t i = 0; i < 13; ++i) fmt::StoreU32(fixed.data() + 4 * i, fields[i]);

  // With no description, a product "Tool" gets "Tool Setup".
  const std::string description = d.description.empty() ? d.product + " Setup" : d.description;
  const std::pair<const char*, std::string> texts[] = {
      {"CompanyName", d.publisher},      {"FileDescription", description}, {"FileVersion", d.version},
      {"ProductName", d.product},        {"ProductVersion", d.version},    {"LegalCopyright", d.copyright},
      {"OriginalFilename", "setup.exe"},
  };
  std::vector<Bytes> strings;
  for (const auto& [key, value] : texts) {
    // Empty values are left out, so no empty string entry is written.
    if (value.empty()) continue;
    Bytes v = TextValue(value);
    strings.push_back(VersionBlock(key, v, uint16_t(v.size() / 2), true, {}));
  }
  // The table key must agree with the Translation value below: language 0409, code page 04B0.
  Bytes table = VersionBlock("040904B0", {}, 0, true, strings);
  Bytes stringInfo = VersionBlock("StringFileInfo", {}, 0, true, {table});
  Bytes translation(4);
  fmt::StoreU16(translation.data(), kEnglishUs);
  fmt::StoreU16(translation.data() + 2, kUnicodeCodePage);
  Bytes var = VersionBlock("Translation", translation, 4, false, {});
  Bytes varInfo = VersionBlock("VarFileInfo", {}, 0, true, {var});
  // The root's value is the fixed info, counted in bytes as a binary value.
  return VersionBlock("VS_VERSION_INFO", fixed, uint16_t(kFixedInfoSize), false, {stringInfo, varInfo});
}

Bytes StampSetupResources(std::span<const uint8_t> stub, const SetupDetails& d) {
  // Only the program image is rewritten: a stub file padded behind its image keeps
  // its padding behind the new image.
  // A stand-in that is no Windows program (as tests use) is written as it is, unless
  // the project asked for an icon that it cannot carry.
  uint64_t imageEnd = 0;
  if (!fmt::pe::ImageEnd(fmt::Block{stub.data(), stub.size()}, &imageEnd)) {
    if (d.icon.empty()) return Bytes(stub.begin(), stub.end());
    throw UserError("the engine stub is not a whole Windows program, so it cannot carry the setup icon");
  }
  pe::Reading r = pe::ReadResources(stub);
  if (!r.problem.empty()) throw UserError("the engine stub's resources cannot be read: " + r.problem);
  pe::Tree tree = std::move(r.tree);

  if (!d.icon.empty()) {
    if (std::string why = IconFileProblem(d.icon); !why.empty()) throw UserError("the setup icon: " + why);
    // Indexing creates the icon and group types when the stub has none.
    pe::Names& icons = tree[pe::Key::Id(pe::kTypeIcon)];
    pe::Names& groups = tree[pe::Key::Id(pe::kTypeGroupIcon)];
    // The new group takes the old group's first language, else English (US).
    uint16_t lang = kEnglishUs;
    // The pictures of the engine's own icon go with it.
    if (auto old = groups.find(pe::Key::Id(kSetupIconId)); old != groups.end()) {
      if (!old->second.empty()) lang = old->second.begin()->first;
      for (const auto& [l, group] : old->second) {
        const uint16_t count = group.size() >= kIconHeader ? fmt::LoadU16(group.data() + 4) : 0;
        // Each 14-byte group entry ends in the id of a picture; the count is trusted only as far
        // as whole entries fit in the group.
        for (size_t i = 0; i < count && kIconHeader + (i + 1) * kIconGroupEntry <= group.size(); ++i)
          icons.erase(pe::Key::Id(fmt::LoadU16(group.data() + kIconHeader + i * kIconGroupEntry + 12)));
      }
      groups.erase(old);
    }
    // IconFileProblem has already checked the count and every picture's place in the file.
    const uint16_t count = fmt::LoadU16(d.icon.data() + 4);
    Bytes group(d.icon.begin(), d.icon.begin() + kIconHeader);
    // Pictures take the lowest ids still free. For example, with ids 1 and 2 kept by other icons,
    // a two-picture file gets 3 and 4.
    uint16_t nextId = 1;
    for (uint16_t i = 0; i < count; ++i) {
      while (icons.count(pe::Key::Id(nextId))) ++nextId;
      const uint8_t* e = d.icon.data() + kIconHeader + size_t(i) * kIconFileEntry;
      const uint32_t size = fmt::LoadU32(e + kIconSizeField), offset = fmt::LoadU32(e + kIconOffsetField);
      icons[pe::Key::Id(nextId)][lang] = Bytes(d.icon.begin() + offset, d.icon.begin() + offset + size);
      // A group entry takes the file entry's first 12 bytes, then the 2-byte id in place of the
      // 4-byte file offset.
      group.insert(group.end(), e, e + 12);
      group.insert(group.end(), {uint8_t(nextId), uint8_t(nextId >> 8)});
      ++nextId;
    }
    groups[pe::Key::Id(kSetupIconId)][lang] = group;
  }
  if (d.perUser) {
    // A per-user installation runs with the rights of whoever starts it: the
    // manifest asks Windows for no elevation.
    bool changed = false;
    // Every manifest in every language is rewritten. Failing to change any means the stub did not
    // carry the expected request, which is refused rather than ignored.
    for (auto& [name, langs] : tree[pe::Key::Id(pe::kTypeManifest)])
      for (auto& [lang, text] : langs) changed = ReplaceText(text, kAdministratorLevel, kInvokerLevel) || changed;
    if (!changed) throw UserError("the engine stub's manifest does not ask for administrator rights as expected");
  }
  pe::Names& versions = tree[pe::Key::Id(pe::kTypeVersion)];
  // Every version resource of the stub is dropped, so the one built here is the only one left.
  versions.clear();
  versions[pe::Key::Id(1)][kEnglishUs] = EncodeVersionInfo(d);

  // The stub may be padded behind its image; the padding is dropped, the writer
  // puts the package marker where the engine looks for it.
  const std::span<const uint8_t> image = stub.first(size_t(imageEnd));
  std::string problem;
  Bytes out = pe::WriteResources(image, tree, &problem);
  // An empty result is how the writer reports failure; problem then holds why.
  if (out.empty()) throw UserError("the engine stub cannot be given the product's icon and version: " + problem);
  return out;
}

// Unlike StampSetupResources, an input that is no program, whose resources cannot be read, or that
// does not ask for administrator rights is returned unchanged. Only a failed write throws.
Bytes RunAsInvoker(std::span<const uint8_t> image, const std::string& what) {
  uint64_t imageEnd = 0;
  if (!fmt::pe::ImageEnd(fmt::Block{image.data(), image.size()}, &imageEnd)) return Bytes(image.begin(), image.end());
  pe::Reading r = pe::ReadResources(image);
  if (!r.problem.empty()) return Bytes(image.begin(), image.end());
  bool changed = false;
  for (auto& [name, langs] : r.tree[pe::Key::Id(pe::kTypeManifest)])
    for (auto& [lang, text] : langs) changed = ReplaceText(text, kAdministratorLevel, kInvokerLevel) || changed;
  if (!changed) return Bytes(image.begin(), image.end());
  std::string problem;
  Bytes out = pe::WriteResources(image.first(size_t(imageEnd)), r.tree, &problem);
  if (out.empty()) throw UserError(what + " asks for administrator rights and cannot be changed to run without: " + problem);
  // Bytes behind the program's image (an uninstaller's appended data) stay behind it.
  out.insert(out.end(), image.begin() + std::ptrdiff_t(imageEnd), image.end());
  return out;
}

SetupFace ReadSetupFace(std::span<const uint8_t> installer) {
  SetupFace face;
  uint64_t imageEnd = 0;
  if (!fmt::pe::ImageEnd(fmt::Block{installer.data(), installer.size()}, &imageEnd)) {
    face.problem = "the engine is not a Windows program";
    return face;
  }
  // Only the image is read, so data appended behind it is not taken as part of the resources.
  pe::Reading r = pe::ReadResources(installer.first(size_t(imageEnd)));
  if (!r.problem.empty()) {
    face.problem = r.problem;
    return face;
  }
  if (const Bytes* v = FirstData(r.tree, pe::kTypeVersion, std::nullopt)) {
    if (auto root = ParseBlock(*v, 0, v->size())) {
      if (root->valueBytes >= kFixedInfoSize && fmt::LoadU32(v->data() + root->valueAt) == kFixedSignature) {
        const uint32_t ms = fmt::LoadU32(v->data() + root->valueAt + 8), ls = fmt::LoadU32(v->data() + root->valueAt + 12);
        face.fileVersion = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) +
                           "." + std::to_string(ls & 0xFFFF);
      }
      // Only the StringFileInfo block is read. Each string table in it is walked, and every string
      // gives its key and value.
      Children(*v, *root, [&](const ParsedBlock& info) {
        if (Utf8(info.key) != "StringFileInfo") return;
        Children(*v, info, [&](const ParsedBlock& table) {
          Children(*v, table, [&](const ParsedBlock& s) {
            std::u16string value;
            // A value ends at its first zero unit or at the block's value bytes, whichever comes
            // first.
            for (size_t i = 0; i + 1 < s.valueBytes; i += 2) {
              const char16_t c = char16_t(fmt::LoadU16(v->data() + s.valueAt + i));
              if (!c) break;
              value.push_back(c);
            }
            face.strings.emplace_back(Utf8(s.key), Utf8(value));
          });
        });
      });
    }
  }
  if (const Bytes* m = FirstData(r.tree, pe::kTypeManifest, std::nullopt))
    face.rights = Contains(*m, kAdministratorLevel) ? "administrator" : Contains(*m, kInvokerLevel) ? "as invoker" : "";
  if (const Bytes* g = FirstData(r.tree, pe::kTypeGroupIcon, kSetupIconId)) {
    const uint16_t count = g->size() >= kIconHeader ? fmt::LoadU16(g->data() + 4) : 0;
    for (size_t i = 0; i < count && kIconHeader + (i + 1) * kIconGroupEntry <= g->size(); ++i) {
      const uint8_t* e = g->data() + kIconHeader + i * kIconGroupEntry;
      // A width or height byte of 0 stands for 256, and the bit count sits at bytes 6 and 7 of the
      // entry.
      const int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
      face.iconPictures.push_back(std::to_string(w) + "x" + std::to_string(h) + ", " +
                                  std::to_string(fmt::LoadU16(e + 6)) + " bits");
    }
  }
  return face;
}

}  // namespace ferry
