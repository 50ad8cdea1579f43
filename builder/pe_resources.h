// The resources of a Windows program (its icon, version, manifest, dialogs) as a tree
// that can be read, changed and written back into the program. The builder uses it to
// give its copy of the engine stub the product's icon, version and manifest.
//
// Writing keeps the program loadable: the resource section is laid out anew at its own
// address and the sections behind it (only the base relocations may follow it) move up.
// The image is untrusted input: every offset is checked, damage is a reason, never a
// read outside the bytes.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace ferry::pe {

// Resource types by number, as the platform numbers them.
constexpr uint16_t kTypeIcon = 3;        // RT_ICON: one picture of an icon
constexpr uint16_t kTypeGroupIcon = 14;  // RT_GROUP_ICON: the list of an icon's pictures
constexpr uint16_t kTypeVersion = 16;    // RT_VERSION
constexpr uint16_t kTypeManifest = 24;   // RT_MANIFEST

// A type, name or language of the tree: a number, or a name when `name` is not empty.
// Named entries come before numbered ones, as the directory keeps them.
struct Key {
  uint16_t id = 0;
  std::u16string name;
  static Key Id(uint16_t id) { return Key{id, {}}; }
  bool operator<(const Key& o) const {
    if (name.empty() != o.name.empty()) return !name.empty();
    return name.empty() ? id < o.id : name < o.name;
  }
  bool operator==(const Key& o) const { return id == o.id && name == o.name; }
};

// type -> name -> language -> data.
using Languages = std::map<uint16_t, std::vector<uint8_t>>;
using Names = std::map<Key, Languages>;
using Tree = std::map<Key, Names>;

struct Reading {
  Tree tree;
  std::string problem;  // empty on success; else why the resources cannot be read
};

// The resources of a program image (a PE32 file; anything behind the image is ignored).
Reading ReadResources(std::span<const uint8_t> image);

// The image with its resource section replaced by `tree`, or an empty vector and a
// reason in *problem (a signed image, sections behind the resources that cannot move,
// damaged headers). The image's check sum is written anew.
std::vector<uint8_t> WriteResources(std::span<const uint8_t> image, const Tree& tree, std::string* problem);

// The directory bytes of `tree` as they would lie at address `rva` (exposed for tests).
std::vector<uint8_t> EncodeResourceSection(const Tree& tree, uint32_t rva);

}  // namespace ferry::pe
