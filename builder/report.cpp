#include "builder/report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "builder/text_encoding.h"

namespace ferry {

Node Node::Bool(bool v) {
  Node n;
  n.kind_ = Kind::kBool;
  n.bool_ = v;
  return n;
}
Node Node::Int(int64_t v, bool hex) {
  Node n;
  n.kind_ = Kind::kInt;
  n.int_ = v;
  n.hex_ = hex;
  return n;
}
Node Node::String(std::string v) {
  Node n;
  n.kind_ = Kind::kString;
  n.string_ = std::move(v);
  return n;
}
Node Node::Utf8(std::string v) {
  Node n = String(std::move(v));
  n.utf8_ = true;
  return n;
}
Node Node::Array() {
  Node n;
  n.kind_ = Kind::kArray;
  return n;
}
Node Node::Object() {
  Node n;
  n.kind_ = Kind::kObject;
  return n;
}
Node Node::Strings(const std::vector<std::string>& items) {
  Node n = Array();
  for (const std::string& s : items) n.Push(String(s));
  return n;
}

Node& Node::Set(std::string key, Node value) {
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}
Node& Node::Push(Node value) {
  items_.push_back(std::move(value));
  return *this;
}

const Node* Node::Find(const std::string& key) const {
  for (const auto& [k, v] : members_)
    if (k == key) return &v;
  return nullptr;
}

std::string JsonQuote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

std::string Node::Scalar() const {
  switch (kind_) {
    case Kind::kNull: return "null";
    case Kind::kBool: return bool_ ? "true" : "false";
    case Kind::kInt: {
      if (hex_ && int_ >= 0) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(int_));
        return buf;
      }
      return std::to_string(int_);
    }
    case Kind::kString: return JsonQuote(string_);
    default: return "";
  }
}

namespace {

using Json = nlohmann::ordered_json;

Json ToJsonValue(const Node& n, unsigned codepage) {
  switch (n.kind()) {
    case Node::Kind::kNull: return nullptr;
    case Node::Kind::kBool: return n.flag();
    case Node::Kind::kInt: return n.number();
    case Node::Kind::kString: return n.utf8() ? n.text() : FromCodePage(n.text(), codepage);
    case Node::Kind::kArray: {
      Json out = Json::array();
      for (const Node& item : n.items()) out.push_back(ToJsonValue(item, codepage));
      return out;
    }
    case Node::Kind::kObject: {
      Json out = Json::object();
      // Members keep their order, and a key met twice stays twice, as the tree holds
      // them: appended to the ordered map's list, which does not look keys up.
      auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
      for (const auto& [key, value] : n.members()) members.emplace_back(key, ToJsonValue(value, codepage));
      return out;
    }
  }
  return nullptr;
}

}  // namespace

// A UTF-8 text that is not sound UTF-8 (a file name of another encoding) is written
// with U+FFFD in place of what cannot be read.
std::string Node::ToJson(unsigned codepage) const {
  return ToJsonValue(*this, codepage).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Text form: objects as "key: value" lines, nested objects indented below their key,
// arrays of scalars on one line, arrays of objects as "-" items.
void Node::Text(std::string& out, int indent) const {
  std::string pad(indent, ' ');
  if (kind_ == Kind::kObject) {
    for (const auto& [key, value] : members_) {
      if (value.IsScalar()) {
        out += pad + key + ": " + value.Scalar() + "\n";
      } else if (value.kind_ == Kind::kArray) {
        bool flat = true;
        for (const Node& item : value.items_) flat = flat && item.IsScalar();
        if (flat) {
          out += pad + key + ": [";
          for (size_t i = 0; i < value.items_.size(); ++i) out += (i ? ", " : "") + value.items_[i].Scalar();
          out += "]\n";
        } else {
          out += pad + key + ":\n";
          value.Text(out, indent + 2);
        }
      } else {
        out += pad + key + ":\n";
        value.Text(out, indent + 2);
      }
    }
  } else if (kind_ == Kind::kArray) {
    for (const Node& item : items_) {
      if (item.IsScalar()) {
        out += pad + "- " + item.Scalar() + "\n";
      } else {
        std::string inner;
        item.Text(inner, indent + 2);
        // Put the first line of the item behind the dash.
        if (inner.size() >= size_t(indent + 2)) inner.replace(size_t(indent), 2, "- ");
        out += inner;
      }
    }
  } else {
    out += pad + Scalar() + "\n";
  }
}

std::string Node::ToText() const {
  std::string out;
  Text(out, 0);
  return out;
}

}  // namespace ferry
