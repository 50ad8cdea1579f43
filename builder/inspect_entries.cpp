// `ferry inspect`: a group's registry, INI and file-edit entries and its prepared
// log, each record in the words of the project file.
#include <cctype>

#include "builder/inspect_format.h"
#include "builder/text_encoding.h"
#include "format/install_group.h"
#include "format/install_log.h"
#include "format/package.h"
#include "format/system_entries.h"

namespace ferry::inspecting {

namespace {

namespace g = fmt::group;
namespace se = fmt::entries;

// The records of the prepared log block, as far as their frames reach. *check is "ok"
// or the fault of the check the engine runs on the block when it loads the package.
Node InspectPreparedLog(const Bytes& block, const std::string& where, Faults& faults, Node* check) {
  // Walks the block by its own chunk frames, whatever the check found. A block that fails the
  // check therefore still lists its records up to the first frame that does not fit.
  fmt::Block b{block.data(), block.size()};
  *check = Check(faults, where, fmt::CheckPreparedLog(b));
  Node out = Node::Array();
  fmt::ChunkCursor cursor(0);
  while (cursor.Next() < block.size()) {
    // Stops at the first frame whose header cannot be taken or whose body would run past the
    // block.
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
      // A failed count read leaves count at 0, which gives an empty list.
      fmt::ReadU32(body, fmt::log::kKeyCount, &count);
      for (uint32_t i = 0; i < count; ++i) {
        fmt::log::RegistryKeyView key;
        // The loop stops at a key that cannot be viewed, so a declared count larger than the body
        // is cut short.
        if (!fmt::log::ViewRegistryKey(body, k, &key)) break;
        list.Push(Node::String(RootName(key.root) + "\\" + std::string(key.path, key.pathLength)));
        // Keys differ in size; each view gives its own size, which moves k to the next key.
        k += key.size;
      }
      rec.Set("uninstall-registry-keys", list);
    } else if (id == fmt::log::kChunkIniValues) {
      // The INI values the uninstaller removes: the file from the uninstaller's folder
      // or as written, then the section and the key.
      uint32_t count = 0;
      Node list = Node::Array();
      size_t k = fmt::log::kFirstIniValue;
      fmt::ReadU32(body, fmt::log::kIniCount, &count);
      for (uint32_t i = 0; i < count; ++i) {
        fmt::log::IniValueView v;
        if (!fmt::log::ReadIniValue(body, &k, &v)) break;
        Node value = Node::Object();
        value.Set("file", Node::String(std::string(v.file.text, v.file.length)));
        value.Set("from", Node::String(v.base == fmt::log::kIniBelowUninstaller ? "uninstaller-folder" : "as-written"));
        value.Set("section", Node::String(std::string(v.section.text, v.section.length)));
        value.Set("key", Node::String(std::string(v.key.text, v.key.length)));
        list.Push(value);
      }
      rec.Set("uninstall-ini-values", list);
    } else {
      // Other record kinds show only their length.
      rec.Set("length", Node::Int(length));
    }
    out.Push(rec);
  }
  return out;
}

// Formats bytes as lowercase hex pairs separated by spaces; for example, 0x0d and 0xff give "0d
// ff". The buffer of 4 fits a space, two digits and the terminator.
std::string HexBytes(const uint8_t* data, size_t size) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

// Adds the flag bits that no named field shows, in hex, so unknown bits are still visible. When
// there are none, nothing is added.
Node OtherBits(Node n, uint32_t bits) {
  if (bits) n.Set("other-flags", Node::Int(bits, true));
  return n;
}

Node RegistryNode(const se::RegistryRecord& r) {
  Node n = Node::Object();
  std::string key = r.key;
  const bool machine = r.root == g::kRootLocalMachine || r.root == g::kRootMachineThenUser;
  // The 64-bit-view prefix is recognised only under a machine root; there the key is marked
  // view-64 and two characters at index 8 are removed from it.
  const bool view64 = machine && StartsWithNoCase(key, se::kView64Prefix);
  if (view64) key.erase(8, 2);
  // Indexes below kRootMachineThenUser are named by RootName of 0x80000000 plus the index. The
  // machine-then-user index reads as HKLM, indexes from kRootCurrentUserFrom as HKCU, and any
  // other index by number.
  std::string root = r.root < g::kRootMachineThenUser ? RootName(0x80000000u + r.root)
                     : machine                         ? "HKLM"
                     : r.root >= g::kRootCurrentUserFrom ? "HKCU"
                                                         : "root index " + std::to_string(r.root);
  n.Set("key", Node::String(root + "\\" + key));
  if (view64) n.Set("view-64", Node::Bool(true));
  if (r.flags & se::kDelete) {
    // A delete record with an empty value name deletes the key, and otherwise it deletes the named
    // value.
    n.Set("delete", Node::String(*r.name ? "value" : "key"));
    if (*r.name) n.Set("value", Node::String(r.name));
    return OtherBits(n, r.flags & ~uint32_t(se::kDelete | se::kWriteIfAbsent | se::kDecimalNumber));
  }
  n.Set("value", Node::String(r.name));
  std::string data = r.data;
  // The kDecimalNumber flag gives "number". Otherwise data that starts with kBinaryPrefix, in any
  // case, is "binary" with the prefix removed, and all other data is "string".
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
    // The pattern is shown as text unless it holds a control byte other than tab, CR or LF; such a
    // pattern is shown as hex.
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
  // The stored bytes are const, so descrambling works on a copy.
  Bytes plain = stored;
  se::Scramble(plain.data(), plain.size(), key);
  fmt::Block b{plain.data(), plain.size()};
  Node list = Node::Array();
  *result = Check(faults, where, check(b));
  uint16_t count = 0;
  se::ReadCount(b, &count);
  size_t at = se::kCountSize;
  // Records follow the 16-bit count. Listing stops at the first record Read refuses, keeping the
  // records before it.
  for (uint32_t i = 0; i < count; ++i) {
    Record r;
    if (!Read(b, &at, &r)) break;
    list.Push(Show(r));
  }
  return list;
}

}  // namespace

// Maps the four group-set chunk ids to their report key and name, and any other id to null. The
// sets are static, so the returned pointers stay valid.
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


// Chooses the scramble key, check and record reader by chunk id, and reads any other id as the
// prepared log. c.body must be decoded.
Node InspectGroupSet(const ChunkRecord& c, const std::string& setWhere, Faults& faults, Node* check) {
  const Bytes& body = *c.body;
  if (c.id == fmt::kChunkIniEntries)
    return InspectEntrySet<se::IniRecord, se::ReadIniRecord, IniNode>(body, se::kIniScrambleKey, se::CheckIniEntries,
                                                                     setWhere, faults, check);
  if (c.id == fmt::kChunkRegistryEntries)
    return InspectEntrySet<se::RegistryRecord, se::ReadRegistryRecord, RegistryNode>(
        body, se::kRegistryScrambleKey, se::CheckRegistryEntries, setWhere, faults, check);
  if (c.id == fmt::kChunkFileEdits)
    return InspectEntrySet<se::FileEditRecord, se::ReadFileEditRecord, FileEditNode>(
        body, se::kFileEditScrambleKey, se::CheckFileEdits, setWhere, faults, check);
  return InspectPreparedLog(body, setWhere, faults, check);
}

}  // namespace ferry::inspecting
