// The pieces of `ferry inspect` that its files share: the list of faults, and the
// small formatters of values (colours, flag words, strings inside a block). Each
// inspect_*.cpp file shows one part of a package from its decoded view
// (package_view.h) in the words of the project file.
#pragma once

#include <cstdio>
#include <set>
#include <span>
#include <string>

#include "builder/package_view.h"
#include "builder/report.h"
#include "builder/words.h"
#include "format/bytes.h"
#include "format/checks.h"

namespace ferry::inspecting {

// The faults of a package, listed in the report's "faults" as they are found.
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

inline Node Check(Faults& faults, const std::string& where, const char* fault) {
  if (!fault) return Node::String("ok");
  return Node::String(faults.Add(where, fault));
}

inline std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

inline std::string Colour(const uint8_t* rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return buf;
}
inline std::string ColourOf(uint32_t colourRef) {
  const uint8_t rgb[3] = {uint8_t(colourRef), uint8_t(colourRef >> 8), uint8_t(colourRef >> 16)};
  return Colour(rgb);
}

// The string at offset in the block, or "" when absent or unsafe.
inline std::string StringAt(fmt::Block b, uint32_t offset) {
  if (offset == 0) return "";
  long n = fmt::StringLength(b, offset);
  if (n < 0) return "";
  return std::string(reinterpret_cast<const char*>(b.data + offset), size_t(n));
}

// Flag names, plus the value of bits no word stands for.
inline Node FlagNode(std::span<const words::Word> table, uint32_t bits) {
  uint32_t rest = 0;
  Node n = Node::Strings(words::Decode(table, bits, &rest));
  if (rest) n.Push(Node::String("other bits " + Hex(rest)));
  return n;
}

inline std::string RootName(uint32_t root) {
  std::string_view name = words::NameOf(words::RegistryRoots(), root);
  return name.empty() ? Hex(root) : std::string(name);
}

// A group's file list, its entries one by one with their data checked (sets
// "file-list-check" on the group). The archive offsets read are added to pieces.
Node InspectFileList(const Bytes& list, const PackageView& view, std::set<uint32_t>& pieces, const std::string& where,
                     Faults& faults, Node& group);

// The group key and the words for a group's set of system entries or its prepared
// log, or null for any other chunk.
struct GroupSet {
  const char* key;   // in the group's report: the list, and key + "-check"
  const char* name;  // in fault texts
};
const GroupSet* GroupSetOf(uint16_t id);

// A sound set's records (ini, registry, file-edit) or the prepared log's, in the
// project file's words; *check is "ok" or the fault of the engine's check.
Node InspectGroupSet(const ChunkRecord& chunk, const std::string& where, Faults& faults, Node* check);

// The layouts of a setup record (button bar, then each page kind's header, side panel
// and controls) and the pictures of an ImageTable. *fault is null when sound, else
// the first fault found (the rest is still shown).
Node InspectLayouts(const Bytes& record, const char** fault);
Node InspectPictures(const Bytes& table, const char** fault);

}  // namespace ferry::inspecting
