/*
 * Helpers for reading a project file: they name TOML value types for messages, build lists of
 * known keys, and parse colours, registry paths, version numbers, byte lists and text files. Each
 * parser reports a bad value through the Context's Fail with the node that held it, so the message
 * can point at that node. Context gathers mistakes, and ThrowMistakes later raises them ordered by
 * line.
 */
#include "builder/project_reading.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "builder/project_paths.h"
#include "builder/text_encoding.h"

namespace ferry::reading {

// Every node type not listed here reaches the default, so it is described as a date or time.
std::string TypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true/false";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    default: return "a date or time";
  }
}

// Gives the items separated by ", "; an empty vector gives an empty string.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

std::vector<std::string> Names(std::span<const words::Word> table) {
  std::vector<std::string> out;
  for (const auto& w : table) out.emplace_back(w.name);
  return out;
}

// Keeps the table's order and drops only the names found in skip.
std::vector<std::string> FlagKeys(std::span<const words::Word> table, const std::set<std::string_view>& skip) {
  std::vector<std::string> out;
  for (const auto& w : table)
    if (!skip.count(w.name)) out.emplace_back(w.name);
  return out;
}

// The left vector is taken by value, so the result is a copy of a followed by b.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void Context::ThrowMistakes() const {
  // With no mistakes recorded this returns without throwing.
  if (mistakes.empty()) return;
  std::vector<UserError> sorted = mistakes;
  // A stable sort keeps mistakes on the same line in the order they were recorded.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const UserError& a, const UserError& b) { return a.line() < b.line(); });
  // The earliest mistake by line is thrown, carrying the rest as its others.
  UserError first = sorted.front();
  sorted.erase(sorted.begin());
  first.set_others(std::move(sorted));
  throw first;
}

// A table knows up to some seventy keys; listing them all buries the one that was
// meant, so the list is given only when it is short.
std::string Table::UnknownKey(const std::string& key) const {
  constexpr size_t kListedKeys = 12;
  std::string message = "unknown key \"" + key + "\" in " + where_;
  std::string suggestion = Suggest(key, known_);
  // A suggestion is given on its own, in place of any list of keys.
  if (!suggestion.empty()) return message + suggestion;
  if (known_.size() <= kListedKeys) {
    std::vector<std::string> sorted = known_;
    std::sort(sorted.begin(), sorted.end());
    return message + "; known keys: " + Join(sorted);
  }
  return message + "; docs/project-file.md lists the keys it may hold";
}

// ---- small value parsers -------------------------------------------------------

std::array<uint8_t, 3> ParseColour(const Table& t, std::string_view key, std::string_view text) {
  // Gives -1 for any character that is not a hex digit, which marks the colour as bad.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Only '#' followed by exactly six hex digits is accepted; for example "#003366" gives {0, 51,
  // 102}.
  bool ok = text.size() == 7 && text[0] == '#';
  std::array<uint8_t, 3> rgb{};
  for (int i = 0; ok && i < 3; ++i) {
    int hi = hex(text[1 + 2 * i]), lo = hex(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) ok = false;
    rgb[i] = uint8_t(hi * 16 + lo);
  }
  if (!ok)
    t.ctx().Fail(*t.Node(key), Table::Quote(key) + " must be a colour written \"#RRGGBB\", for example \"#003366\", not \"" +
                                   std::string(text) + "\"");
  return rgb;
}

std::optional<uint32_t> ColourOrSystem(const Table& t, std::string_view key) {
  auto v = t.String(key);
  if (!v) return std::nullopt;
  // "system" maps to 0xFFFFFFFF in place of a parsed colour; an absent key gives nullopt.
  if (*v == "system") return 0xFFFFFFFFu;
  return ColourRefOf(ParseColour(t, key, *v));
}

model::KeyPath ParseRegistryPath(const Context& ctx, const toml::node& n, std::string_view what, const std::string& text) {
  static const std::map<std::string, std::string> kLongNames = {
      {"HKEY_CLASSES_ROOT", "HKCR"}, {"HKEY_CURRENT_USER", "HKCU"}, {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_USERS", "HKU"}};
  // The root is the text before the first backslash. With no backslash the whole text becomes the
  // root and rest stays empty, which the empty-path check below reports.
  size_t slash = text.find('\\');
  std::string root = text.substr(0, slash);
  std::string rest = slash == std::string::npos ? "" : text.substr(slash + 1);
  // Long root names such as HKEY_LOCAL_MACHINE are turned into their short form, e.g. HKLM.
  if (!words::Find(words::RegistryRoots(), root)) {
    auto it = kLongNames.find(root);
    if (it == kLongNames.end())
      ctx.Fail(n, std::string(what) + " must start with a registry root (" + words::List(words::RegistryRoots()) +
                      ") and a backslash, as in \"HKLM\\\\Software\\\\Acme\", not \"" + text + "\"");
    root = it->second;
  }
  // Rejects a bare root and a path ending in a backslash. For example, "HKLM\Software\Acme" gives
  // root HKLM and rest "Software\Acme".
  if (rest.empty() || rest.back() == '\\') ctx.Fail(n, std::string(what) + " needs a key path after the root, as in \"HKLM\\\\Software\\\\Acme\"");
  // Checked again once the path is in its code page, which seldom makes it longer.
  if (rest.size() > kMaxKeyPath) ctx.Fail(n, std::string(what) + KeyPathTooLong(rest.size()));
  return model::KeyPath{root, rest};
}

FileVersionNumber ParseVersion(const Context& ctx, const toml::node& n, const std::string& text) {
  // Parts that are left out stay 0, so "1.2" reads as 1.2.0.0.
  uint32_t parts[4] = {0, 0, 0, 0};
  int count = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  bool ok = !text.empty();
  while (ok && p < end) {
    unsigned v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    // from_chars into an unsigned rejects a sign or a leading dot, and count == 4 rejects a fifth
    // number.
    if (ec != std::errc() || v > 0xFFFF || count == 4) {
      ok = false;
      break;
    }
    parts[count++] = v;
    p = next;
    if (p < end) {
      // A separator must be a dot followed by more text, so "1.2." fails.
      if (*p != '.' || p + 1 == end) ok = false;
      ++p;
    }
  }
  if (!ok) ctx.Fail(n, "\"version\" must be up to four numbers 0..65535 separated by dots, as in \"1.2.3.4\", not \"" + text + "\"");
  return FileVersionNumber{(parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]};
}

std::string Backslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

void CheckPlace(const Context& ctx, const toml::node& n, const std::string& what, const std::string& rule,
                const std::string& value, const std::string& problem) {
  // An empty problem means the value passed its check, and nothing is reported.
  if (!problem.empty()) ctx.Fail(n, what + " must be " + rule + ", not \"" + value + "\": " + problem);
}

std::string BelowFolderProblem(const std::string& path) {
  // The literal-variable check runs only when the below-folder check finds nothing, so at most one
  // problem is reported.
  std::string problem = paths::BelowFolderProblem(path);
  return problem.empty() ? paths::LiteralVariableProblem(path) : problem;
}

std::string ReadTextFile(const Context& ctx, const toml::node& n, const fs::path& p) {
  // Binary mode keeps the file's line endings exactly as they are on disk.
  std::ifstream in(p, std::ios::binary);
  if (!in) ctx.Fail(n, "cannot read " + p.string() + ": no such file");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  // Any NUL byte means the file is treated as not being text.
  if (s.find('\0') != std::string::npos) ctx.Fail(n, p.string() + " is not a text file (it contains NUL bytes)");
  return s;
}

std::string ReadByteList(const Table& t, std::string_view key) {
  const Context& ctx = t.ctx();
  const toml::node& n = *t.Node(key);
  std::string out;
  const std::string usage = Table::Quote(key) + " must be bytes written in hex, as in \"01 ff 2a\", or an array of numbers 0..255";
  // Array form: each item must be an integer from 0 to 255, and it becomes one byte.
  if (const toml::array* a = n.as_array()) {
    for (const toml::node& item : *a) {
      if (!item.is_integer() || item.value<int64_t>().value() < 0 || item.value<int64_t>().value() > 255)
        ctx.Fail(item, usage);
      out.push_back(char(item.value<int64_t>().value()));
    }
    return out;
  }
  if (!n.is_string()) ctx.Fail(n, usage + ", not " + TypeName(n));
  std::string text = n.value<std::string>().value();
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  size_t i = 0;
  // String form: spaces and commas separate groups of hex digits. For example, "01 ff,2a" gives
  // the bytes 01, ff, 2a, and "0102" gives 01, 02.
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ',') {
      ++i;
      continue;
    }
    size_t end = text.find_first_of(" ,", i);
    if (end == std::string::npos) end = text.size();
    // Each group must have an even number of digits, since two digits make one byte; "abc" is
    // refused.
    if ((end - i) % 2) ctx.Fail(n, usage + "; \"" + text.substr(i, end - i) + "\" has an odd number of digits");
    for (; i < end; i += 2) {
      int hi = hex(text[i]), lo = hex(text[i + 1]);
      if (hi < 0 || lo < 0) ctx.Fail(n, usage + ", not \"" + text + "\"");
      out.push_back(char(hi * 16 + lo));
    }
  }
  return out;
}

void RejectLineBreaks(const Table& t, std::string_view key, const std::string& text) {
  // A carriage return or a line feed anywhere in the text is refused.
  if (text.find_first_of("\r\n") != std::string::npos)
    t.ctx().Fail(*t.Node(key), Table::Quote(key) + " must be one line: an INI file holds no line breaks in it");
}

}  // namespace ferry::reading
