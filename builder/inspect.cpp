#include "builder/inspect.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "builder/compression.h"
#include "builder/package_reader.h"
#include "builder/skin.h"
#include "builder/words.h"
#include "format/background.h"
#include "format/bytes.h"
#include "format/caption_style.h"
#include "format/checks.h"
#include "format/checksum.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/install_log.h"
#include "format/logfont.h"
#include "format/message_table.h"
#include "format/package.h"
#include "format/setup_record.h"
#include "format/system_entries.h"
#include "format/version_block.h"

namespace ferry {

namespace {

namespace e = fmt::entry;
namespace g = fmt::group;
namespace r = fmt::setup;

using Bytes = std::vector<uint8_t>;

class Faults {
 public:
  explicit Faults(Node* list) : list_(list) {}
  // Records a fault and returns the text for the node it concerns.
  std::string Add(const std::string& where, const std::string& what) {
    list_->Push(Node::String(where + ": " + what));
    ++count_;
    return what;
  }
  int count() const { return count_; }

 private:
  Node* list_;
  int count_ = 0;
};

Node Check(Faults& faults, const std::string& where, const char* fault) {
  if (!fault) return Node::String("ok");
  return Node::String(faults.Add(where, fault));
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

std::string Colour(const uint8_t* rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return buf;
}
std::string ColourOf(uint32_t colourRef) {
  const uint8_t rgb[3] = {uint8_t(colourRef), uint8_t(colourRef >> 8), uint8_t(colourRef >> 16)};
  return Colour(rgb);
}

// The string at offset in the block, or "" when absent or unsafe.
std::string StringAt(fmt::Block b, uint32_t offset) {
  if (offset == 0) return "";
  long n = fmt::StringLength(b, offset);
  if (n < 0) return "";
  return std::string(reinterpret_cast<const char*>(b.data + offset), size_t(n));
}

// Flag names, plus the value of bits no word stands for.
Node FlagNode(std::span<const words::Word> table, uint32_t bits) {
  uint32_t rest = 0;
  Node n = Node::Strings(words::Decode(table, bits, &rest));
  if (rest) n.Push(Node::String("other bits " + Hex(rest)));
  return n;
}

// A file's event action in the project file's words.
Node ActionNode(uint32_t flags, uint32_t flags2, const char* arguments) {
  Node a = Node::Object();
  const uint32_t code = (flags & e::kEventCodeMask) >> e::kEventCodeShift;
  const bool document = flags & e::kEventDocument;
  std::string_view when = words::NameOf(words::ActionPoints(), code == 4 && document ? words::kReadmePoint : code);
  a.Set("when", Node::String(when.empty() ? "point " + std::to_string(code) + " (never raised)" : std::string(when)));
  a.Set("open", Node::Bool(document));
  if (*arguments) a.Set("arguments", Node::String(arguments));
  if (flags & e::kEventWait) a.Set("wait", Node::Bool(true));
  if (flags & e::kEventDeleteAfter) a.Set("delete-after", Node::Bool(true));
  if (flags & e::kEventAskFirst) a.Set("ask", Node::Bool(true));
  if (flags & e::kEventAfterRestart) a.Set("after-restart", Node::Bool(true));
  if (uint32_t n = (flags2 & e::kPrerequisiteMask) >> e::kPrerequisiteShift)
    a.Set("unless-dotnet", Node::String(std::string(words::NameOf(words::DotNetVersions(), n))));
  return a;
}

std::string RootName(uint32_t root) {
  std::string_view name = words::NameOf(words::RegistryRoots(), root);
  return name.empty() ? Hex(root) : std::string(name);
}

std::string FileTimeText(uint64_t ft) {
  const uint64_t kEpochDiff = 116444736000000000ull;
  if (ft < kEpochDiff) return "before 1970";
  time_t secs = time_t((ft - kEpochDiff) / 10000000ull);
  std::tm tm{};
  if (!gmtime_r(&secs, &tm)) return "out of range";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Node InspectSetup(const Bytes& rec, Faults& faults) {
  Node n = Node::Object();
  fmt::Block b{rec.data(), rec.size()};
  n.Set("check", Check(faults, "setup record", fmt::CheckSetupRecord(b)));
  if (rec.size() < r::kDataStart) return n;
  const uint8_t* p = rec.data();
  n.Set("flags", FlagNode(words::SetupFlags(), fmt::LoadU32(p + r::kFlags)));
  n.Set("background-colour", Node::String(Colour(p + r::kBackgroundColour)));
  n.Set("gradient-end-colour", Node::String(Colour(p + r::kGradientEndColour)));
  n.Set("window-width", Node::Int(fmt::LoadU32(p + r::kWindowWidth)));
  n.Set("window-height", Node::Int(fmt::LoadU32(p + r::kWindowHeight)));
  n.Set("button-bar-flags", FlagNode(words::ButtonBarFlags(), fmt::LoadU32(p + r::kButtonBarFlags)));
  uint32_t bar = fmt::LoadU32(p + r::kButtonBarColour);
  uint8_t rgb[3] = {uint8_t(bar), uint8_t(bar >> 8), uint8_t(bar >> 16)};
  n.Set("button-bar-colour", Node::String(bar == r::kSystemColour ? "system" : Colour(rgb)));
  n.Set("button-bar-height", Node::Int(fmt::LoadU32(p + r::kButtonBarHeight)));
  n.Set("button-bar-controls", Node::Int(fmt::LoadU32(p + r::kButtonBarControlCount)));
  fmt::logfont::FontView f;
  fmt::logfont::ViewFont(p + r::kDialogFont, &f);
  Node font = Node::Object();
  font.Set("face", Node::String(f.face));
  font.Set("height", Node::Int(f.height));
  font.Set("weight", Node::Int(f.weight));
  font.Set("italic", Node::Bool(f.italic));
  font.Set("underline", Node::Bool(f.underline));
  font.Set("charset", Node::Int(f.charset));
  n.Set("font", font);
  uint32_t root = fmt::LoadU32(p + r::kMarkerRootKey);
  if (root != 0)
    n.Set("marker-key", Node::String(RootName(root) + "\\" + StringAt(b, fmt::LoadU32(p + r::kMarkerSubkeyOffset))));
  if (auto s = StringAt(b, fmt::LoadU32(p + r::kRequiredFileOffset)); !s.empty()) n.Set("required-file", Node::String(s));
  if (auto s = StringAt(b, fmt::LoadU32(p + r::kExternalDataPrefixOffset)); !s.empty())
    n.Set("external-data", Node::String(s));
  Node layouts = Node::Array();
  for (uint32_t i = 0; i < r::kPageLayoutCount; ++i) layouts.Push(Node::Int(fmt::LoadU32(p + r::kPageLayoutOffsets + 4 * i)));
  n.Set("page-layout-offsets", layouts);
  const char* fault = nullptr;
  Node look = InspectLayouts(rec, &fault);
  n.Set("layout-check", Check(faults, "page layouts", fault));
  n.Set("layouts", look);
  return n;
}

Node InspectGroupHeader(const Bytes& hdr, const std::string& where, Faults& faults) {
  Node n = Node::Object();
  fmt::Block b{hdr.data(), hdr.size()};
  n.Set("check", Check(faults, where, fmt::CheckGroupHeader(b)));
  if (hdr.size() < g::kDataStart) return n;
  const uint8_t* p = hdr.data();
  auto str = [&](uint32_t field) { return StringAt(b, fmt::LoadU32(p + field)); };
  n.Set("name", Node::String(str(g::kGroupNameOffset)));
  n.Set("folder-name", Node::String(str(g::kFolderNameOffset)));
  n.Set("default-folder", Node::String(str(g::kDefaultFolderOffset)));
  n.Set("flags", FlagNode(words::GroupFlags(), fmt::LoadU16(p + g::kGroupFlags)));
  n.Set("options", FlagNode(words::GroupOptions(), fmt::LoadU32(p + g::kGroupOptions)));
  if (fmt::LoadU32(p + g::kRegistrySubkeyOffset)) {
    Node reg = Node::Object();
    uint32_t root = fmt::LoadU32(p + g::kRootIndex);
    std::string_view name = words::NameOf(words::GroupRoots(), root);
    reg.Set("root", root >= g::kRootCurrentUserFrom ? Node::String("HKCU")
                    : name.empty()                  ? Node::String("index " + std::to_string(root))
                                                    : Node::String(std::string(name)));
    reg.Set("key", Node::String(str(g::kRegistrySubkeyOffset)));
    reg.Set("value", Node::String(str(g::kRegistryValueOffset)));
    n.Set("folder-registry", reg);
  }
  if (fmt::LoadU32(p + g::kIniFileOffset)) {
    Node ini = Node::Object();
    ini.Set("file", Node::String(str(g::kIniFileOffset)));
    ini.Set("section", Node::String(str(g::kIniSectionOffset)));
    ini.Set("key", Node::String(str(g::kIniKeyOffset)));
    n.Set("folder-ini", ini);
  }
  Node pages = Node::Array();
  for (uint32_t i = 0; i < g::kPageSequenceSize; ++i) {
    uint8_t kind = p[g::kPageSequence + i];
    if (kind == g::kPageSequenceEnd) break;
    std::string_view name = words::NameOf(words::Pages(), kind);
    pages.Push(Node::String(name.empty() ? "page " + std::to_string(kind) : std::string(name)));
  }
  n.Set("pages", pages);
  Node sizes = Node::Array();
  Node texts = Node::Object();
  for (int t = 0; t < fmt::messages::kTableCount; ++t) {
    uint32_t offset = fmt::LoadU32(p + g::kMessageTableOffsets + 4 * t);
    if (offset == 0 || fmt::CheckMessageTable(b, offset)) {
      sizes.Push(Node());
      continue;
    }
    uint16_t count = fmt::LoadU16(p + offset);
    sizes.Push(Node::Int(count));
    for (uint16_t i = 0; i < count; ++i)
      texts.Set(std::to_string(t) + "." + std::to_string(i), Node::String(fmt::MessageAt(p + offset, i)));
  }
  n.Set("table-sizes", sizes);
  n.Set("texts", texts);
  return n;
}

struct ArchiveView {
  std::span<const uint8_t> present;  // the archive bytes that are in the file
  uint32_t size = 0;                 // the size the archive announces
  bool found = false;
};

std::string VerifyData(const ArchiveView& a, uint32_t offset, uint32_t stored, uint32_t fileSize, uint32_t checksum,
                       const Bytes* prefix, std::set<uint32_t>& pieces) {
  if (!a.found) return "no file archive";
  if (stored == 0) return "no stored data";
  if (uint64_t(offset) + stored > a.size) return "data lies outside the archive";
  if (uint64_t(offset) + stored > a.present.size()) return "data lies beyond the end of the file";
  pieces.insert(offset);
  uint64_t limit = prefix ? uint64_t(fileSize) - std::min<uint64_t>(fileSize, prefix->size()) : fileSize;
  auto decoded = DecompressPiece(a.present.subspan(offset, stored), size_t(limit));
  if (!decoded) return "data does not decode to " + std::to_string(fileSize) + " bytes";
  uint32_t sum = 0;
  size_t total = decoded->size();
  if (prefix) {
    sum = fmt::RollingChecksum(0, prefix->data(), prefix->size());
    total += prefix->size();
  }
  sum = fmt::RollingChecksum(sum, decoded->data(), decoded->size());
  if (total != fileSize) return "data decodes to " + std::to_string(total) + " bytes, not " + std::to_string(fileSize);
  if (sum != checksum) return "checksum " + Hex(sum) + " does not match " + Hex(checksum);
  return "verified";
}

Node InspectEntry(const uint8_t* rec, int index, const ArchiveView& archive, const Bytes* uninstallerImage,
                  std::set<uint32_t>& pieces, const std::string& where, Faults& faults) {
  fmt::EntryView v;
  fmt::ViewEntry(rec, &v);
  Node n = Node::Object();
  uint16_t kind = fmt::LoadU16(rec + e::kKindBits);
  uint32_t flags = fmt::LoadU32(rec + e::kFlags);
  uint32_t flags2 = fmt::LoadU32(rec + e::kFlags2);
  uint32_t dest = fmt::LoadU32(rec + e::kDestinationKind);
  uint32_t offset = fmt::LoadU32(rec + e::kDataOffset), stored = fmt::LoadU32(rec + e::kStoredSize);
  uint32_t size = fmt::LoadU32(rec + e::kFileSize), checksum = fmt::LoadU32(rec + e::kChecksum);
  n.Set("index", Node::Int(index));
  n.Set("name", Node::String(v.strings[e::kSlotRelativeName]));
  Node kinds = Node::Array();
  if (kind & e::kKindPatch) kinds.Push(Node::String("patch"));
  if (kind & e::kKindUninstaller) kinds.Push(Node::String("uninstaller"));
  if (kind & ~(e::kKindPatch | e::kKindUninstaller)) kinds.Push(Node::String("other bits " + Hex(kind)));
  if (!kinds.items().empty()) n.Set("kind", kinds);
  std::string_view destName = words::NameOf(words::Destinations(), dest);
  n.Set("destination", Node::String(destName.empty() ? "install-folder (kind " + std::to_string(dest) + ")" : std::string(destName)));
  if (v.strings[e::kSlotCustomFolder]) n.Set("folder", Node::String(v.strings[e::kSlotCustomFolder]));
  n.Set("flags", FlagNode(words::EntryFlags(), flags & ~(e::kOsMaskBits | e::kEventActionMask)));
  uint32_t os = flags & e::kOsMaskBits;
  n.Set("os", os == e::kOsMaskBits ? Node::Strings({"all"}) : FlagNode(words::OsClasses(), os));
  uint32_t rest = 0;
  Node f2 = Node::Strings(words::Decode(words::EntryFlags2(), flags2, &rest));
  rest &= ~(e::kStartMenuShowMask | e::kDesktopShowMask | e::kRegistrationMethodMask);
  if (flags & e::kSelfRegister)
    f2.Push(Node::String("registration " + std::string(words::NameOf(words::Registrations(), flags2 & e::kRegistrationMethodMask))));
  rest &= ~e::kPrerequisiteMask;
  if (rest) f2.Push(Node::String("other bits " + Hex(rest)));
  n.Set("flags2", f2);
  n.Set("size", Node::Int(size));
  n.Set("stored-size", Node::Int(stored));
  n.Set("data-offset", Node::Int(offset));
  n.Set("checksum", Node::Int(checksum, true));
  if (kind & e::kKindPatch) {
    n.Set("base-group", Node::Int(fmt::LoadU16(rec + e::kBaseGroup)));
    n.Set("base-index", Node::Int(fmt::LoadU32(rec + e::kBaseIndex)));
  }
  size_t at = e::kFixedSize;
  if (flags & e::kHasVersionBlock) {
    const fmt::version::VersionBlock vb = fmt::version::ViewVersionBlock(rec + at);
    const uint32_t ms = vb.fileVersionMS, ls = vb.fileVersionLS, tr = vb.translation;
    n.Set("version", Node::String(std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                                  std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF)));
    n.Set("language", Node::Int(tr & 0xFFFF, true));
    n.Set("codepage", Node::Int(tr >> 16));
    at += e::kVersionBlockSize;
  }
  if (flags & e::kHasTimeBlock) {
    Node times = Node::Object();
    times.Set("created", Node::String(FileTimeText(fmt::LoadU64(rec + at))));
    times.Set("accessed", Node::String(FileTimeText(fmt::LoadU64(rec + at + 8))));
    times.Set("written", Node::String(FileTimeText(fmt::LoadU64(rec + at + 16))));
    n.Set("times", times);
  }
  static constexpr std::string_view kWindow[] = {"normal", "minimised", "maximised", "normal"};
  if (*v.strings[e::kSlotStartMenuLinkName] || *v.strings[e::kSlotDesktopLinkName]) {
    Node s = Node::Object();
    if (*v.strings[e::kSlotStartMenuLinkName]) {
      s.Set("start-menu", Node::String(v.strings[e::kSlotStartMenuFolders]));
      s.Set("name", Node::String(v.strings[e::kSlotStartMenuLinkName]));
      s.Set("arguments", Node::String(v.strings[e::kSlotStartMenuArguments]));
      s.Set("icon", Node::String(v.strings[e::kSlotStartMenuIcon]));
      s.Set("icon-index", Node::Int(fmt::LoadU16(rec + e::kIconIndex)));
      s.Set("window", Node::String(std::string(kWindow[flags2 & 3])));
      s.Set("all-users", Node::Bool(flags & e::kStartMenuAllUsers));
    }
    if (*v.strings[e::kSlotDesktopLinkName]) {
      s.Set("desktop", Node::String(v.strings[e::kSlotDesktopLinkName]));
      s.Set("desktop-arguments", Node::String(v.strings[e::kSlotDesktopArguments]));
      s.Set("desktop-icon", Node::String(v.strings[e::kSlotDesktopIcon]));
      s.Set("desktop-window", Node::String(std::string(kWindow[(flags2 >> 2) & 3])));
      s.Set("desktop-all-users", Node::Bool(flags & e::kDesktopAllUsers));
    }
    n.Set("shortcut", s);
  }
  if (flags & e::kEventActionMask) n.Set("action", ActionNode(flags, flags2, v.strings[e::kSlotEventArguments]));
  else if (*v.strings[e::kSlotEventArguments])
    n.Set("event-arguments", Node::String(v.strings[e::kSlotEventArguments]));

  std::string data;
  if (flags & e::kFolderEntry)
    data = "folder: no data";
  else if (flags & (e::kFromSourceFolder | e::kUsedInPlace))
    data = "beside the setup program";
  else if (flags & e::kExternalData)
    data = "in external data file " + std::to_string(offset);
  else if (kind & e::kKindPatch)
    data = VerifyData(archive, offset, stored, stored, 0, nullptr, pieces) == "no stored data" ? "no stored data" : "patch data";
  else if (kind & e::kKindUninstaller)
    data = uninstallerImage ? VerifyData(archive, offset, stored, size, checksum, uninstallerImage, pieces)
                            : "no uninstaller image in the package";
  else
    data = VerifyData(archive, offset, stored, size, checksum, nullptr, pieces);
  bool fine = data == "verified" || data.starts_with("folder") || data.starts_with("beside") ||
              data.starts_with("in external") || data == "patch data";
  n.Set("data", Node::String(fine ? data : faults.Add(where + " entry " + std::to_string(index), data)));
  return n;
}

Node InspectFileList(const Bytes& list, const ArchiveView& archive, const Bytes* uninstallerImage,
                     std::set<uint32_t>& pieces, const std::string& where, Faults& faults, Node& group) {
  fmt::Block b{list.data(), list.size()};
  group.Set("file-list-check", Check(faults, where + " file list", fmt::CheckFileList(b)));
  Node files = Node::Array();
  uint32_t count = 0;
  if (!fmt::ReadU32(b, 0, &count)) return files;
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t size = 0;
    if (!fmt::ReadU16(b, at, &size) || !fmt::Fits(b, at, size)) break;
    // Each record is checked on its own, as a one-entry list, so that the sound
    // entries before a damaged one are still shown.
    Bytes single(4, 0);
    fmt::StoreU32(single.data(), 1);
    single.insert(single.end(), list.begin() + long(at), list.begin() + long(at) + size);
    if (fmt::CheckFileList({single.data(), single.size()})) break;
    files.Push(InspectEntry(single.data() + 4, int(i), archive, uninstallerImage, pieces, where, faults));
    at += size;
  }
  return files;
}

// The records of the prepared log block, as far as their frames reach. *check is "ok"
// or the fault of the check the engine runs on the block when it loads the package.
Node InspectPreparedLog(const Bytes& block, const std::string& where, Faults& faults, Node* check) {
  fmt::Block b{block.data(), block.size()};
  *check = Check(faults, where, fmt::CheckPreparedLog(b));
  Node out = Node::Array();
  fmt::ChunkCursor cursor(0);
  while (cursor.Next() < block.size()) {
    if (!fmt::TakeChunk(b, &cursor) || !cursor.BodyWithin(block.size())) break;
    const uint16_t id = cursor.header.id, flags = cursor.header.flags;
    const uint32_t length = cursor.header.length;
    const fmt::Block body{block.data() + cursor.body, length};
    Node rec = Node::Object();
    rec.Set("id", Node::Int(id, true));
    if (flags != 0) rec.Set("flags", Node::Int(flags, true));
    if (id == fmt::log::kChunkRegistryKeys) {
      uint32_t count = 0;
      Node list = Node::Array();
      size_t k = fmt::log::kFirstKey;
      fmt::ReadU32(body, fmt::log::kKeyCount, &count);
      for (uint32_t i = 0; i < count; ++i) {
        fmt::log::RegistryKeyView key;
        if (!fmt::log::ViewRegistryKey(body, k, &key)) break;
        list.Push(Node::String(RootName(key.root) + "\\" + std::string(key.path, key.pathLength)));
        k += key.size;
      }
      rec.Set("uninstall-registry-keys", list);
    } else {
      rec.Set("length", Node::Int(length));
    }
    out.Push(rec);
  }
  return out;
}

// How a screen picture's pixels are stored, as a packager would say it.
std::string ScreenCompressionWord(uint32_t compression) {
  namespace B = fmt::background;
  switch (compression) {
    case B::kUncompressed: return "uncompressed";
    case B::kRle8: return "RLE8";
    case B::kRle4: return "RLE4";
    case B::kBitFields: return "bit fields";
    default: return "compression " + std::to_string(compression);
  }
}

namespace se = fmt::entries;

bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string HexBytes(const uint8_t* data, size_t size) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

Node OtherBits(Node n, uint32_t bits) {
  if (bits) n.Set("other-flags", Node::Int(bits, true));
  return n;
}

Node RegistryNode(const se::RegistryRecord& r) {
  Node n = Node::Object();
  std::string key = r.key;
  const bool machine = r.root == g::kRootLocalMachine || r.root == g::kRootMachineThenUser;
  const bool view64 = machine && StartsWithNoCase(key, se::kView64Prefix);
  if (view64) key.erase(8, 2);
  std::string root = r.root < g::kRootMachineThenUser ? RootName(0x80000000u + r.root)
                     : machine                         ? "HKLM"
                     : r.root >= g::kRootCurrentUserFrom ? "HKCU"
                                                         : "root index " + std::to_string(r.root);
  n.Set("key", Node::String(root + "\\" + key));
  if (view64) n.Set("view-64", Node::Bool(true));
  if (r.flags & se::kDelete) {
    n.Set("delete", Node::String(*r.name ? "value" : "key"));
    if (*r.name) n.Set("value", Node::String(r.name));
    return OtherBits(n, r.flags & ~uint32_t(se::kDelete | se::kWriteIfAbsent | se::kDecimalNumber));
  }
  n.Set("value", Node::String(r.name));
  std::string data = r.data;
  if (r.flags & se::kDecimalNumber) {
    n.Set("type", Node::String("number"));
  } else if (StartsWithNoCase(data, se::kBinaryPrefix)) {
    n.Set("type", Node::String("binary"));
    data.erase(0, se::kBinaryPrefixLength);
  } else {
    n.Set("type", Node::String("string"));
  }
  n.Set("data", Node::String(data));
  if (r.flags & se::kWriteIfAbsent) n.Set("write-if-absent", Node::Bool(true));
  return OtherBits(n, r.flags & ~uint32_t(se::kDelete | se::kWriteIfAbsent | se::kDecimalNumber));
}

Node IniNode(const se::IniRecord& r) {
  Node n = Node::Object();
  n.Set("file", Node::String(r.file));
  n.Set("section", Node::String(r.section));
  n.Set("key", Node::String(r.key));
  n.Set("value", Node::String(r.value));
  if (r.flags & se::kIniWriteIfAbsent) n.Set("write-if-absent", Node::Bool(true));
  return OtherBits(n, r.flags & ~uint32_t(se::kIniWriteIfAbsent));
}

Node FileEditNode(const se::FileEditRecord& r) {
  Node n = Node::Object();
  n.Set("file", Node::String(r.file));
  n.Set("text", Node::String(r.text));
  if (r.flags & se::kEditAppend) {
    n.Set("append", Node::Bool(true));
    n.Set("line-break", Node::Bool(r.flags & se::kEditLineBreak));
  } else if (r.offset == se::kEditAfterPattern) {
    bool printable = true;
    for (uint32_t i = 0; i < r.patternLength; ++i)
      if (r.pattern[i] < 0x20 && r.pattern[i] != '\t' && r.pattern[i] != '\r' && r.pattern[i] != '\n') printable = false;
    if (printable)
      n.Set("after", Node::String(std::string(reinterpret_cast<const char*>(r.pattern), r.patternLength)));
    else
      n.Set("after-bytes", Node::String(HexBytes(r.pattern, r.patternLength)));
  } else {
    n.Set("at", Node::Int(r.offset));
  }
  return OtherBits(n, r.flags & ~uint32_t(se::kEditAppend | se::kEditLineBreak));
}

// Descrambles a copy of a stored set and lists its records in the project file's
// words. A damaged set is recorded as a fault (and *result is "ok" or the fault); the
// sound records before the damage are still listed.
template <typename Record, bool (*Read)(fmt::Block, size_t*, Record*), Node (*Show)(const Record&)>
Node InspectEntrySet(const Bytes& stored, uint8_t key, const char* (*check)(fmt::Block), const std::string& where,
                     Faults& faults, Node* result) {
  Bytes plain = stored;
  se::Scramble(plain.data(), plain.size(), key);
  fmt::Block b{plain.data(), plain.size()};
  Node list = Node::Array();
  *result = Check(faults, where, check(b));
  uint16_t count = 0;
  se::ReadCount(b, &count);
  size_t at = se::kCountSize;
  for (uint32_t i = 0; i < count; ++i) {
    Record r;
    if (!Read(b, &at, &r)) break;
    list.Push(Show(r));
  }
  return list;
}

// The group key and the words for a group's set of system entries or its prepared
// log, or null for any other chunk.
struct GroupSet {
  const char* key;   // in the group's report: the list, and key + "-check"
  const char* name;  // in fault texts
};
const GroupSet* GroupSetOf(uint16_t id) {
  static const GroupSet kIni{"ini", "INI entries"}, kRegistry{"registry", "registry entries"},
      kEdits{"file-edit", "file edits"}, kLog{"prepared-log", "prepared log"};
  switch (id) {
    case fmt::kChunkIniEntries: return &kIni;
    case fmt::kChunkRegistryEntries: return &kRegistry;
    case fmt::kChunkFileEdits: return &kEdits;
    case fmt::kChunkPreparedLog: return &kLog;
    default: return nullptr;
  }
}

}  // namespace

Inspection InspectInstaller(std::span<const uint8_t> file, const std::string& displayName) {
  Node report = Node::Object();
  Node faultList = Node::Array();
  Faults faults(&faultList);
  report.Set("file", Node::String(displayName));
  report.Set("file-size", Node::Int(int64_t(file.size())));

  PackageScan scan = ScanPackage(file);
  if (!scan.found) {
    faults.Add("package", scan.fault);
    report.Set("faults", faultList);
    return {report, faults.count()};
  }
  Node package = Node::Object();
  package.Set("marker-offset", Node::Int(int64_t(scan.markerOffset)));
  package.Set("start", Node::Int(int64_t(scan.start)));
  report.Set("package", package);

  ArchiveView archive;
  if (scan.archiveFound && scan.archiveData <= file.size()) {
    archive.found = true;
    archive.size = scan.archiveSize;
    archive.present = file.subspan(scan.archiveData, std::min<uint64_t>(scan.archiveSize, file.size() - scan.archiveData));
  }

  Node chunks = Node::Array();
  const Bytes* uninstallerImage = nullptr;
  bool fixedPage = false;
  for (const ChunkRecord& c : scan.chunks) {
    Node n = Node::Object();
    n.Set("id", Node::Int(c.id, true));
    n.Set("name", Node::String(ChunkName(c.id)));
    n.Set("offset", Node::Int(int64_t(c.offset)));
    n.Set("length", Node::Int(c.length));
    if (c.flags & fmt::kChunkCompressed && c.id != fmt::kChunkArchive && c.id != fmt::kChunkFixedPage) {
      n.Set("compressed", Node::String(c.method == fmt::kMethodZlib    ? "zlib"
                                       : c.method == fmt::kMethodBzip2 ? "bzip2"
                                                                       : "method " + std::to_string(c.method)));
      n.Set("decoded-length", Node::Int(c.declaredLength));
    }
    if (c.group >= 0) n.Set("group", Node::Int(c.group));
    if (c.length == 0 && c.id != fmt::kChunkArchive) n.Set("skipped", Node::String("empty chunk"));
    if (!c.fault.empty()) {
      // A damaged set is named by its group and kind, as the report shows it.
      const GroupSet* set = GroupSetOf(c.id);
      std::string where = set && c.group >= 0 ? "group " + std::to_string(c.group) + " " + set->name + " (chunk at " +
                                                    std::to_string(c.offset) + ")"
                                              : std::string(ChunkName(c.id)) + " chunk at " + std::to_string(c.offset);
      n.Set("fault", Node::String(faults.Add(where, c.fault)));
    }
    chunks.Push(n);
    if (c.id == fmt::kChunkUninstallerImage && c.body) uninstallerImage = &*c.body;
    if (c.id == fmt::kChunkFixedPage && c.body) fixedPage = true;
  }
  report.Set("chunks", chunks);

  Node groups = Node::Array();
  Node* current = nullptr;
  std::set<uint32_t> pieces;
  Node backgrounds = Node::Array();
  std::vector<std::pair<int32_t, int32_t>> resolutions;
  size_t images = 0;
  for (const ChunkRecord& c : scan.chunks) {
    // A set whose body could not be decoded as framed is shown as damaged, never
    // listed: what it holds may be anything.
    if (const GroupSet* set = GroupSetOf(c.id); set && !c.fault.empty()) {
      if (current) current->Set(std::string(set->key) + "-check", Node::String(c.fault));
      continue;
    }
    if (!c.body) continue;
    const Bytes& body = *c.body;
    fmt::Block b{body.data(), body.size()};
    std::string where = "group " + std::to_string(c.group);
    switch (c.id) {
      case fmt::kChunkSetupRecord: report.Set("setup", InspectSetup(body, faults)); break;
      case fmt::kChunkPageImages: {
        const char* fault = nullptr;
        Node pictures = InspectPictures(body, &fault);
        report.Set("pictures-check", Check(faults, "pictures", fault));
        report.Set("pictures", pictures);
        break;
      }
      case fmt::kChunkCaption: {
        Node cap = Node::Object();
        const char* fault = fmt::CheckText(b);
        cap.Set("check", Check(faults, "caption", fault));
        if (!fault) cap.Set("text", Node::String(reinterpret_cast<const char*>(body.data())));
        report.Set("caption", cap);
        break;
      }
      case fmt::kChunkCaptionStyle: {
        Node style = Node::Object();
        fmt::caption::CaptionStyleView v;
        if (!fmt::caption::ViewCaptionStyle(b, &v)) {
          style.Set("check", Node::String(faults.Add("caption style", "shorter than its 72 bytes")));
        } else {
          style.Set("check", Node::String("ok"));
          style.Set("shadow-colour", Node::String(ColourOf(v.shadowColour)));
          style.Set("colour", Node::String(ColourOf(v.textColour)));
          style.Set("align", Node::String(v.alignRight ? "right" : "left"));
          fmt::logfont::FontView font;
          fmt::logfont::ViewFont(v.font, &font);
          style.Set("face", Node::String(font.face));
          style.Set("height", Node::Int(font.height));
          style.Set("bold", Node::Bool(uint32_t(font.weight) >= uint32_t(fmt::logfont::kBoldWeight)));
          style.Set("italic", Node::Bool(font.italic));
        }
        report.Set("caption-style", style);
        break;
      }
      case fmt::kChunkResolutionList: {
        const char* fault = fmt::CheckResolutionList(b);
        report.Set("resolution-list-check", Check(faults, "resolution list", fault));
        if (!fault)
          for (uint32_t i = 0; i < fmt::LoadU32(body.data() + fmt::kResolutionCount); ++i) {
            int32_t w, h;
            fmt::ResolutionAt(body.data(), i, &w, &h);
            resolutions.emplace_back(w, h);
          }
        break;
      }
      case fmt::kChunkScreenImage: {
        Node img = Node::Object();
        if (images < resolutions.size()) {
          img.Set("width", Node::Int(resolutions[images].first));
          img.Set("height", Node::Int(resolutions[images].second));
        }
        img.Set("image-size", Node::Int(int64_t(body.size())));
        ++images;
        // The check the engine runs on each screen picture when it loads the package.
        fmt::ScreenDibView v;
        const char* fault = fmt::CheckScreenImage(b, &v);
        img.Set("check", Check(faults, "screen image " + std::to_string(images), fault));
        if (!fault) {
          img.Set("picture", Node::String(std::to_string(v.width) + "x" + std::to_string(v.height) + ", " +
                                          std::to_string(v.bitCount) + " bits per pixel, " +
                                          ScreenCompressionWord(v.compression)));
        }
        backgrounds.Push(img);
        break;
      }
      case fmt::kChunkFixedPage: {
        Node fp = Node::Object();
        uint16_t page = fmt::LoadU16(body.data() + fmt::kFixedPageKind);
        std::string_view name = words::NameOf(words::Pages(), page);
        fp.Set("page", Node::String(name.empty() ? "page " + std::to_string(page) : std::string(name)));
        fp.Set("group", Node::Int(fmt::LoadU16(body.data() + fmt::kFixedPageGroup)));
        report.Set("fixed-page", fp);
        break;
      }
      case fmt::kChunkUninstallerImage: {
        Node u = Node::Object();
        u.Set("size", Node::Int(int64_t(body.size())));
        report.Set("uninstaller-image", u);
        break;
      }
      case fmt::kChunkGroupHeader: {
        Node grp = InspectGroupHeader(body, where, faults);
        Node withIndex = Node::Object();
        withIndex.Set("index", Node::Int(c.group));
        for (const auto& [k, v] : grp.members()) withIndex.Set(k, v);
        groups.Push(withIndex);
        current = &groups.LastItem();
        break;
      }
      case fmt::kChunkFileList:
        if (current) {
          Node files = InspectFileList(body, archive, uninstallerImage, pieces, where, faults, *current);
          current->Set("files", files);
        }
        break;
      case fmt::kChunkIniEntries:
      case fmt::kChunkRegistryEntries:
      case fmt::kChunkFileEdits:
      case fmt::kChunkPreparedLog: {
        if (!current) break;
        const GroupSet& set = *GroupSetOf(c.id);
        const std::string setWhere = where + " " + set.name;
        Node check, list;
        if (c.id == fmt::kChunkIniEntries)
          list = InspectEntrySet<se::IniRecord, se::ReadIniRecord, IniNode>(body, se::kIniScrambleKey, se::CheckIniEntries,
                                                                           setWhere, faults, &check);
        else if (c.id == fmt::kChunkRegistryEntries)
          list = InspectEntrySet<se::RegistryRecord, se::ReadRegistryRecord, RegistryNode>(
              body, se::kRegistryScrambleKey, se::CheckRegistryEntries, setWhere, faults, &check);
        else if (c.id == fmt::kChunkFileEdits)
          list = InspectEntrySet<se::FileEditRecord, se::ReadFileEditRecord, FileEditNode>(
              body, se::kFileEditScrambleKey, se::CheckFileEdits, setWhere, faults, &check);
        else
          list = InspectPreparedLog(body, setWhere, faults, &check);
        current->Set(std::string(set.key) + "-check", check);
        current->Set(set.key, list);
        break;
      }
      default: break;
    }
  }
  if (!backgrounds.items().empty()) report.Set("backgrounds", backgrounds);
  report.Set("groups", groups);

  Node arch = Node::Object();
  if (scan.archiveFound) {
    arch.Set("offset", Node::Int(int64_t(scan.archiveData)));
    arch.Set("size", Node::Int(scan.archiveSize));
    arch.Set("complete", Node::Bool(scan.archiveComplete));
    arch.Set("stored-pieces", Node::Int(int64_t(pieces.size())));
    if (scan.archiveComplete && file.size() > scan.archiveData + scan.archiveSize)
      arch.Set("bytes-after-archive", Node::Int(int64_t(file.size() - scan.archiveData - scan.archiveSize)));
  } else {
    arch.Set("complete", Node::Bool(false));
    if (fixedPage)
      arch.Set("note", Node::String("fixed page package: complete without a file archive"));
  }
  report.Set("archive", arch);
  if (!scan.fault.empty() && !(fixedPage && !scan.archiveFound)) faults.Add("package", scan.fault);
  report.Set("faults", faultList);
  return {report, faults.count()};
}

}  // namespace ferry
