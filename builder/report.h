// A small ordered tree of values that `ferry inspect` fills once and prints either
// for people (indented "key: value" lines) or for tools (JSON).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ferry {

class Node {
 public:
  enum class Kind { kNull, kBool, kInt, kString, kArray, kObject };

  Node() = default;
  static Node Bool(bool v);
  static Node Int(int64_t v, bool hex = false);  // hex only changes the text form
  static Node String(std::string v);  // a text from the package, in its code page
  static Node Utf8(std::string v);    // a text of this machine (a file name), in UTF-8
  static Node Array();
  static Node Object();
  static Node Strings(const std::vector<std::string>& items);

  // Object members keep their order; Set appends (keys are not looked up).
  Node& Set(std::string key, Node value);
  Node& Push(Node value);
  Node& LastItem() { return items_.back(); }

  Kind kind() const { return kind_; }
  const Node* Find(const std::string& key) const;  // object member or nullptr
  const std::vector<std::pair<std::string, Node>>& members() const { return members_; }
  const std::vector<Node>& items() const { return items_; }
  int64_t number() const { return int_; }
  const std::string& text() const { return string_; }
  bool flag() const { return bool_; }
  bool utf8() const { return utf8_; }

  // JSON for tools, in UTF-8: strings are code page text from the package, read in
  // `codepage` (ferry's own words are ASCII, the same in every code page).
  std::string ToJson(unsigned codepage = 1252) const;
  std::string ToText() const;

 private:
  void Text(std::string& out, int indent) const;
  std::string Scalar() const;
  bool IsScalar() const { return kind_ != Kind::kArray && kind_ != Kind::kObject; }

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  bool hex_ = false;
  bool utf8_ = false;
  int64_t int_ = 0;
  std::string string_;
  std::vector<Node> items_;
  std::vector<std::pair<std::string, Node>> members_;
};

// A string as the text form shows it: quoted, with JSON's escapes, and bytes >= 0x7F
// written as \u00XX (the text form does not know the code page of a package's texts).
std::string JsonQuote(const std::string& s);

}  // namespace ferry
