#include "builder/project_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

// Debian's toml++ 3.3 installs toml.h; newer releases also name it toml.hpp.
#if __has_include(<toml++/toml.hpp>)
#include <toml++/toml.hpp>
#else
#include <toml++/toml.h>
#endif

#include "builder/default_texts.h"
#include "builder/errors.h"
#include "builder/png.h"
#include "builder/project_paths.h"
#include "builder/skin.h"
#include "builder/text_encoding.h"
#include "builder/version_resource.h"
#include "builder/words.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "format/package.h"
#include "format/system_entries.h"

namespace ferry {

namespace {

namespace fs = std::filesystem;
namespace e = fmt::entry;
namespace g = fmt::group;

constexpr uint32_t kAllSystems = e::kOsMaskBits;
constexpr size_t kMaxPath = 259;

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

using words::Suggest;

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

// Reading context: the file's name for messages and the folder sources are found in.
struct Context {
  std::string file;
  fs::path baseDir;

  [[noreturn]] void Fail(int line, const std::string& message) const { throw UserError(file, line, message); }
  [[noreturn]] void Fail(const toml::node& n, const std::string& message) const {
    Fail(int(n.source().begin.line), message);
  }
};

// One TOML table with the keys it may hold. Every getter marks its key as known;
// Finish() rejects the keys nobody asked for and names the ones that would be right.
class Table {
 public:
  Table(const Context& ctx, const toml::table& t, std::string where, std::vector<std::string> known)
      : ctx_(ctx), t_(t), where_(std::move(where)), known_(std::move(known)) {}

  const Context& ctx() const { return ctx_; }
  int line() const { return int(t_.source().begin.line); }
  const std::string& where() const { return where_; }
  bool Has(std::string_view key) const { return t_.contains(key); }
  const toml::node* Node(std::string_view key) const { return t_.get(key); }

  void Finish() const {
    for (auto&& [k, v] : t_) {
      std::string key(k.str());
      if (std::find(known_.begin(), known_.end(), key) != known_.end()) continue;
      std::vector<std::string> sorted = known_;
      std::sort(sorted.begin(), sorted.end());
      ctx_.Fail(int(k.source().begin.line), "unknown key \"" + key + "\" in " + where_ + Suggest(key, known_) +
                                                 "; known keys: " + Join(sorted));
    }
  }

  std::optional<std::string> String(std::string_view key) const {
    const toml::node* n = Node(key);
    if (!n) return std::nullopt;
    if (!n->is_string()) ctx_.Fail(*n, Quote(key) + " must be a string, not " + TypeName(*n));
    std::string s = n->value<std::string>().value();
    if (s.find('\0') != std::string::npos) ctx_.Fail(*n, Quote(key) + " must not contain a NUL character");
    return s;
  }

  std::optional<bool> Bool(std::string_view key) const {
    const toml::node* n = Node(key);
    if (!n) return std::nullopt;
    if (!n->is_boolean()) ctx_.Fail(*n, Quote(key) + " must be true or false, not " + TypeName(*n));
    return n->value<bool>().value();
  }

  std::optional<int64_t> Int(std::string_view key, int64_t min, int64_t max) const {
    const toml::node* n = Node(key);
    if (!n) return std::nullopt;
    if (!n->is_integer()) ctx_.Fail(*n, Quote(key) + " must be an integer, not " + TypeName(*n));
    int64_t v = n->value<int64_t>().value();
    if (v < min || v > max)
      ctx_.Fail(*n, Quote(key) + " must be between " + std::to_string(min) + " and " + std::to_string(max) +
                        ", not " + std::to_string(v));
    return v;
  }

  // A string, or an array of strings.
  std::optional<std::vector<std::string>> Strings(std::string_view key) const {
    const toml::node* n = Node(key);
    if (!n) return std::nullopt;
    std::vector<std::string> out;
    if (n->is_string()) {
      out.push_back(n->value<std::string>().value());
      return out;
    }
    const toml::array* a = n->as_array();
    if (!a) ctx_.Fail(*n, Quote(key) + " must be a string or an array of strings, not " + TypeName(*n));
    for (const toml::node& item : *a) {
      if (!item.is_string()) ctx_.Fail(item, Quote(key) + " must hold strings only, not " + TypeName(item));
      out.push_back(item.value<std::string>().value());
    }
    return out;
  }

  const toml::table* SubTable(std::string_view key) const {
    const toml::node* n = Node(key);
    if (!n) return nullptr;
    if (!n->is_table()) ctx_.Fail(*n, Quote(key) + " must be a table, not " + TypeName(*n));
    return n->as_table();
  }

  // An array of tables ([[key]]).
  std::vector<const toml::table*> Tables(std::string_view key) const {
    std::vector<const toml::table*> out;
    const toml::node* n = Node(key);
    if (!n) return out;
    const toml::array* a = n->as_array();
    if (!a) ctx_.Fail(*n, Quote(key) + " must be an array of tables ([[" + std::string(key) + "]]), not " + TypeName(*n));
    for (const toml::node& item : *a) {
      if (!item.is_table()) ctx_.Fail(item, Quote(key) + " must hold tables only, not " + TypeName(item));
      out.push_back(item.as_table());
    }
    return out;
  }

  // A word from a table of words.
  std::optional<uint32_t> Word(std::string_view key, std::span<const words::Word> table, std::string_view what) const {
    auto s = String(key);
    if (!s) return std::nullopt;
    if (auto v = words::Find(table, *s)) return v;
    ctx_.Fail(*Node(key), "unknown " + std::string(what) + " \"" + *s + "\"" + Suggest(*s, Names(table)) + "; valid " +
                              std::string(what) + "s: " + words::List(table));
  }

  // Boolean keys named after flag words: each true sets its bits, false clears them.
  template <typename T>
  void Flags(std::span<const words::Word> table, T* bits, const std::set<std::string_view>& skip = {}) const {
    for (const auto& w : table) {
      if (skip.count(w.name)) continue;
      if (auto b = Bool(w.name)) {
        if (*b)
          *bits = T(*bits | w.value);
        else
          *bits = T(*bits & ~w.value);
      }
    }
  }

  static std::string Quote(std::string_view key) { return "\"" + std::string(key) + "\""; }

 private:
  const Context& ctx_;
  const toml::table& t_;
  std::string where_;
  std::vector<std::string> known_;
};

std::vector<std::string> FlagKeys(std::span<const words::Word> table, const std::set<std::string_view>& skip = {}) {
  std::vector<std::string> out;
  for (const auto& w : table)
    if (!skip.count(w.name)) out.emplace_back(w.name);
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- small value parsers -------------------------------------------------------

std::array<uint8_t, 3> ParseColour(const Table& t, std::string_view key, std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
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

// A colour key: "#RRGGBB", or "system" for the system's own colour (0xFFFFFFFF).
std::optional<uint32_t> ColourOrSystem(const Table& t, std::string_view key) {
  auto v = t.String(key);
  if (!v) return std::nullopt;
  if (*v == "system") return 0xFFFFFFFFu;
  return ColourRefOf(ParseColour(t, key, *v));
}

constexpr size_t kMaxKeyPath = 0xFFFF;
std::string KeyPathTooLong(size_t size) {
  return " is " + std::to_string(size) + " bytes long after the root; the uninstaller takes key paths of at most 65535 bytes";
}

// "HKLM\Software\Acme" -> root handle value and subkey.
RegistryKey ParseRegistryPath(const Context& ctx, const toml::node& n, std::string_view what, const std::string& text) {
  static const std::map<std::string, uint32_t> kLongNames = {
      {"HKEY_CLASSES_ROOT", 0x80000000}, {"HKEY_CURRENT_USER", 0x80000001},
      {"HKEY_LOCAL_MACHINE", 0x80000002}, {"HKEY_USERS", 0x80000003}};
  size_t slash = text.find('\\');
  std::string root = text.substr(0, slash);
  std::string rest = slash == std::string::npos ? "" : text.substr(slash + 1);
  std::optional<uint32_t> value = words::Find(words::RegistryRoots(), root);
  if (!value)
    if (auto it = kLongNames.find(root); it != kLongNames.end()) value = it->second;
  if (!value)
    ctx.Fail(n, std::string(what) + " must start with a registry root (" + words::List(words::RegistryRoots()) +
                    ") and a backslash, as in \"HKLM\\\\Software\\\\Acme\", not \"" + text + "\"");
  if (rest.empty() || rest.back() == '\\') ctx.Fail(n, std::string(what) + " needs a key path after the root, as in \"HKLM\\\\Software\\\\Acme\"");
  // The uninstaller's list of keys stores a path's length in 16 bits. Checked again
  // once the path is in its code page, which seldom makes it longer.
  if (rest.size() > kMaxKeyPath) ctx.Fail(n, std::string(what) + KeyPathTooLong(rest.size()));
  return RegistryKey{*value, rest};
}

void ParseVersion(const Context& ctx, const toml::node& n, const std::string& text, FileItem& f) {
  uint32_t parts[4] = {0, 0, 0, 0};
  int count = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  bool ok = !text.empty();
  while (ok && p < end) {
    unsigned v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc() || v > 0xFFFF || count == 4) {
      ok = false;
      break;
    }
    parts[count++] = v;
    p = next;
    if (p < end) {
      if (*p != '.' || p + 1 == end) ok = false;
      ++p;
    }
  }
  if (!ok) ctx.Fail(n, "\"version\" must be up to four numbers 0..65535 separated by dots, as in \"1.2.3.4\", not \"" + text + "\"");
  f.versionMS = (parts[0] << 16) | parts[1];
  f.versionLS = (parts[2] << 16) | parts[3];
}

std::string Backslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Refuses a text that would lead somewhere else on the target machine than the key
// means: "<what> must be <rule>, not "<value>": <problem>".
void CheckPlace(const Context& ctx, const toml::node& n, const std::string& what, const std::string& rule,
                const std::string& value, const std::string& problem) {
  if (!problem.empty()) ctx.Fail(n, what + " must be " + rule + ", not \"" + value + "\": " + problem);
}

// A folder below another one, where folder variables are not expanded.
std::string BelowFolderProblem(const std::string& path) {
  std::string problem = paths::BelowFolderProblem(path);
  return problem.empty() ? paths::LiteralVariableProblem(path) : problem;
}

// The colour of dialogs on a classic Windows display, behind a picture on a panel of
// the system colour.
constexpr uint32_t kButtonFace = 0xF0F0F0;

std::string ReadTextFile(const Context& ctx, const toml::node& n, const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) ctx.Fail(n, "cannot read " + p.string() + ": no such file");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  if (s.find('\0') != std::string::npos) ctx.Fail(n, p.string() + " is not a text file (it contains NUL bytes)");
  return s;
}

// ---- the keys of each table ----------------------------------------------------

const std::set<std::string_view> kGroupFlagsByTable = {"store-folder-in-registry", "store-folder-in-ini"};

std::vector<std::string> GroupKeys() {
  return std::vector<std::string>{"name",        "folder-name",   "default-folder", "pages",
                                  "texts",       "licence-file",  "information-file",
                                  "folder-registry", "folder-ini", "uninstall-registry-keys",
                                  "folders",     "files",         "always-restart", "codepage",
                                  "registry",    "ini",           "file-edit"} +
         FlagKeys(words::GroupFlags(), kGroupFlagsByTable) + FlagKeys(words::GroupOptions());
}

std::vector<std::string> TopKeys() {
  return std::vector<std::string>{"product", "compression", "uninstaller", "uninstaller-name", "caption",
                                  "window-width", "window-height", "button-bar-height", "button-bar-colour",
                                  "background-colour", "gradient-end-colour", "marker-key", "required-file",
                                  "external-data", "font", "skin", "background", "fixed-page", "group", "caption-style", "layout"} +
         FlagKeys(words::SetupFlags()) + FlagKeys(words::ButtonBarFlags()) + GroupKeys();
}

const std::set<std::string_view> kEntryFlagsByOtherKeys = {"folder", "external-data", "start-menu-all-users",
                                                           "desktop-all-users", "used-in-place"};

std::vector<std::string> FileKeys() {
  return std::vector<std::string>{"source", "name", "into", "destination", "folder", "keep-folders",
                                  "compression", "os", "version", "language", "language-codepage", "hidden",
                                  "read-only", "registration", "shortcut", "action"} +
         FlagKeys(words::EntryFlags(), kEntryFlagsByOtherKeys);
}

const std::vector<std::string> kShortcutKeys = {"start-menu", "name",    "arguments",         "icon",
                                                "icon-index", "window",  "all-users",         "desktop",
                                                "desktop-arguments",     "desktop-icon",      "desktop-window",
                                                "desktop-all-users"};

constexpr words::Word kCompressions[] = {{"zlib", fmt::kMethodZlib}, {"bzip2", fmt::kMethodBzip2}};

// ---- registry, INI and file-edit entries ---------------------------------------

namespace se = fmt::entries;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Bytes given as hex text ("01 ff 2a", "01,ff,2a", "01ff2a": each group between
// spaces and commas an even number of hex digits) or as an array of integers 0..255.
std::string ReadByteList(const Table& t, std::string_view key) {
  const Context& ctx = t.ctx();
  const toml::node& n = *t.Node(key);
  std::string out;
  const std::string usage = Table::Quote(key) + " must be bytes written in hex, as in \"01 ff 2a\", or an array of numbers 0..255";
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
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ',') {
      ++i;
      continue;
    }
    size_t end = text.find_first_of(" ,", i);
    if (end == std::string::npos) end = text.size();
    if ((end - i) % 2) ctx.Fail(n, usage + "; \"" + text.substr(i, end - i) + "\" has an odd number of digits");
    for (; i < end; i += 2) {
      int hi = hex(text[i]), lo = hex(text[i + 1]);
      if (hi < 0 || lo < 0) ctx.Fail(n, usage + ", not \"" + text + "\"");
      out.push_back(char(hi * 16 + lo));
    }
  }
  return out;
}

std::string HexList(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ",";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Text without line breaks, for INI names and values.
void RejectLineBreaks(const Table& t, std::string_view key, const std::string& text) {
  if (text.find_first_of("\r\n") != std::string::npos)
    t.ctx().Fail(*t.Node(key), Table::Quote(key) + " must be one line: an INI file holds no line breaks in it");
}

void ReadRegistryEntries(const Table& parent, std::vector<RegistryEntry>& out) {
  const Context& ctx = parent.ctx();
  int index = 0;
  for (const toml::table* rt : parent.Tables("registry")) {
    ++index;
    std::string where = "[[registry]] number " + std::to_string(index);
    Table t(ctx, *rt, where, {"key", "value", "type", "data", "write-if-absent", "delete", "view-64", "uninstall"});
    RegistryEntry e;
    e.origin = {ctx.file, t.line()};
    auto keyText = t.String("key");
    if (!keyText)
      ctx.Fail(t.line(), where + " needs \"key\": the registry key with its root, e.g. key = \"HKCU\\\\Software\\\\Acme\"");
    const toml::node& keyNode = *t.Node("key");
    RegistryKey k = ParseRegistryPath(ctx, keyNode, "\"key\"", *keyText);
    e.rootIndex = k.root - 0x80000000u;
    e.key = k.path;
    const bool machine = e.rootIndex == g::kRootLocalMachine;
    if (machine && StartsWithNoCase(e.key, se::kView64Prefix))
      ctx.Fail(keyNode, "a key below HKLM that starts with \"Software64\" stands for the 64-bit registry view; write "
                        "key = \"HKLM\\\\Software\\\\...\" with view-64 = true");
    if (t.Bool("view-64").value_or(false)) {
      bool software = e.key.size() >= 8 && StartsWithNoCase(e.key, "Software") && (e.key.size() == 8 || e.key[8] == '\\');
      if (!machine || !software)
        ctx.Fail(*t.Node("view-64"), "\"view-64\" is for keys below HKLM\\\\Software only, not for \"" + *keyText + "\"");
      e.key = std::string(se::kView64Prefix) + e.key.substr(8);
    }
    e.name = t.String("value").value_or("");

    if (const toml::node* del = t.Node("delete")) {
      std::optional<uint32_t> what;
      if (del->is_string()) what = words::Find(words::RegistryDeletes(), del->value<std::string>().value());
      if (!what)
        ctx.Fail(*del, "\"delete\" must be \"value\" (remove one value) or \"key\" (remove the key with its values and subkeys)");
      for (const char* other : {"type", "data", "write-if-absent", "uninstall"})
        if (t.Has(other))
          ctx.Fail(*t.Node(other), "\"" + std::string(other) + "\" has no meaning in an entry that deletes; drop it");
      if (*what == words::kDeleteValue && e.name.empty())
        ctx.Fail(*del, "delete = \"value\" needs the value's name, value = \"Name\"; to remove the whole key write delete = \"key\"");
      if (*what == words::kDeleteKey && t.Has("value"))
        ctx.Fail(*t.Node("value"), "delete = \"key\" removes the whole key; drop \"value\", or write delete = \"value\" to remove only that value");
      e.flags = se::kDelete;
      e.uninstall = false;
    } else {
      const toml::node* data = t.Node("data");
      uint32_t type = words::kRegistryString;
      if (auto given = t.Word("type", words::RegistryTypes(), "registry type"))
        type = *given;
      else if (data && data->is_integer())
        type = words::kRegistryNumber;
      else if (data && data->is_array())
        type = words::kRegistryBinary;
      if (type != words::kRegistryString && !data)
        ctx.Fail(t.line(), where + " needs \"data\": " +
                               (type == words::kRegistryNumber ? "a number, e.g. data = 42" : "bytes, e.g. data = \"01 ff 2a\""));
      if (type == words::kRegistryString) {
        if (data && !data->is_string())
          ctx.Fail(*data, "\"data\" of a string value must be a string, not " + TypeName(*data));
        e.data = t.String("data").value_or("");
        if (StartsWithNoCase(e.data, se::kBinaryPrefix))
          ctx.Fail(*data, "a string value cannot start with \":hex:\" (the installer would write bytes); for bytes use type = \"binary\"");
      } else if (type == words::kRegistryNumber) {
        const std::string range = "\"data\" of a number value must be an integer from -2147483648 to 4294967295";
        if (data->is_integer()) {
          int64_t v = data->value<int64_t>().value();
          if (v < -2147483648LL || v > 4294967295LL) ctx.Fail(*data, range + ", not " + std::to_string(v));
          e.data = std::to_string(v);
        } else if (data->is_string()) {
          std::string text = data->value<std::string>().value();
          int64_t v = 0;
          const char* first = text.data() + (!text.empty() && (text[0] == '-' || text[0] == '+'));
          auto [end, ec] = std::from_chars(first, text.data() + text.size(), v);
          bool number = ec == std::errc() && end == text.data() + text.size() && v <= 4294967295LL &&
                        !(text[0] == '-' && v > 2147483648LL);
          if (!number && text.find('#') == std::string::npos)
            ctx.Fail(*data, range + ", or text with folder variables such as \"#Year#\", not \"" + text + "\"");
          e.data = text;
        } else {
          ctx.Fail(*data, range + ", not " + TypeName(*data));
        }
        e.flags |= se::kDecimalNumber;
      } else {
        e.data = std::string(se::kBinaryPrefix) + HexList(ReadByteList(t, "data"));
      }
      if (t.Bool("write-if-absent").value_or(false)) e.flags |= se::kWriteIfAbsent;
      e.uninstall = t.Bool("uninstall").value_or(true);
    }
    t.Finish();
    out.push_back(std::move(e));
  }
}

void ReadIniEntries(const Table& parent, std::vector<IniEntry>& out) {
  const Context& ctx = parent.ctx();
  int index = 0;
  for (const toml::table* it : parent.Tables("ini")) {
    ++index;
    std::string where = "[[ini]] number " + std::to_string(index);
    Table t(ctx, *it, where, {"file", "section", "key", "value", "write-if-absent"});
    IniEntry e;
    e.origin = {ctx.file, t.line()};
    auto file = t.String("file"), section = t.String("section"), key = t.String("key");
    if (!file || !section || !key || file->empty() || section->empty() || key->empty())
      ctx.Fail(t.line(), where + " needs \"file\", \"section\" and \"key\", e.g. file = \"#Windows#\\\\acme.ini\", "
                                 "section = \"Acme\", key = \"Folder\"");
    if (section->find(']') != std::string::npos) ctx.Fail(*t.Node("section"), "\"section\" must not contain ']'");
    if (key->find('=') != std::string::npos) ctx.Fail(*t.Node("key"), "\"key\" must not contain '='");
    e.file = Backslashes(*file);
    CheckPlace(ctx, *t.Node("file"), "\"file\"", "an installed file's name or a path such as \"#Windows#\\\\acme.ini\"",
               *file, paths::TargetFileProblem(e.file));
    e.section = *section;
    e.key = *key;
    e.value = t.String("value").value_or("");
    RejectLineBreaks(t, "section", e.section);
    RejectLineBreaks(t, "key", e.key);
    if (t.Has("value")) RejectLineBreaks(t, "value", e.value);
    if (t.Bool("write-if-absent").value_or(false)) e.flags |= se::kIniWriteIfAbsent;
    t.Finish();
    out.push_back(std::move(e));
  }
}

void ReadFileEdits(const Table& parent, std::vector<FileEdit>& out) {
  const Context& ctx = parent.ctx();
  int index = 0;
  for (const toml::table* ft : parent.Tables("file-edit")) {
    ++index;
    std::string where = "[[file-edit]] number " + std::to_string(index);
    Table t(ctx, *ft, where, {"file", "text", "at", "after", "after-bytes", "append", "line-break"});
    FileEdit e;
    e.origin = {ctx.file, t.line()};
    auto file = t.String("file");
    if (!file || file->empty())
      ctx.Fail(t.line(), where + " needs \"file\": an installed file's name or a path, e.g. file = \"#InstallDir#\\\\acme.cfg\"");
    e.file = Backslashes(*file);
    CheckPlace(ctx, *t.Node("file"), "\"file\"", "an installed file's name or a path such as \"#InstallDir#\\\\acme.cfg\"",
               *file, paths::TargetFileProblem(e.file));
    auto text = t.String("text");
    if (!text || text->empty()) ctx.Fail(t.line(), where + " needs \"text\", the text to write (an empty text writes nothing)");
    e.text = *text;
    const bool append = t.Bool("append").value_or(false);
    int ways = (t.Has("at") ? 1 : 0) + (t.Has("after") ? 1 : 0) + (t.Has("after-bytes") ? 1 : 0) + (append ? 1 : 0);
    if (ways != 1)
      ctx.Fail(t.line(), where + " needs exactly one of \"at\" (a byte offset), \"after\" (a text to find), "
                                 "\"after-bytes\" (bytes to find) or append = true");
    if (t.Has("line-break") && !append)
      ctx.Fail(*t.Node("line-break"), "\"line-break\" belongs to append = true");
    if (auto at = t.Int("at", 0, 0x7FFFFFFF)) {
      e.offset = int32_t(*at);
    } else if (append) {
      e.flags = se::kEditAppend;
      if (t.Bool("line-break").value_or(true)) e.flags |= se::kEditLineBreak;
    } else {
      e.offset = se::kEditAfterPattern;
      if (auto after = t.String("after")) {
        e.pattern = *after;
        e.patternIsText = true;
      } else {
        e.pattern = ReadByteList(t, "after-bytes");
      }
      const std::string_view key = t.Has("after") ? "after" : "after-bytes";
      if (e.pattern.empty()) ctx.Fail(*t.Node(key), Table::Quote(key) + " must not be empty");
      if (e.pattern.size() > se::kMaxPatternLength)
        ctx.Fail(*t.Node(key), Table::Quote(key) + " is " + std::to_string(e.pattern.size()) + " bytes long; at most 16384 are searched for");
    }
    t.Finish();
    out.push_back(std::move(e));
  }
}

// ---- group settings, which the top level gives as defaults for every group -----

struct GroupDraft {
  GroupSettings settings;
  std::map<std::pair<int, int>, std::string> texts;  // (table, entry) -> text
  std::optional<std::vector<uint8_t>> pages;
  bool alwaysRestart = false;
  int parentLine = 0;        // of default-folder = "#parent#", 0 when the folder is another
  unsigned codepage = 1252;  // of the group's texts and names
  std::vector<FileItem> files;
};

void ReadFiles(const Table& parent, std::string_view key, uint8_t method, std::vector<FileItem>& out);

void ReadGroupKeys(const Table& t, GroupDraft& d, uint8_t method) {
  const Context& ctx = t.ctx();
  GroupSettings& g = d.settings;
  if (auto v = t.String("name")) g.name = *v;
  if (auto v = t.String("folder-name")) {
    if (v->empty() || v->find_first_of("\\/:*?\"<>|") != std::string::npos)
      ctx.Fail(*t.Node("folder-name"), "\"folder-name\" must be one folder name without \\ / : * ? \" < > |");
    g.folderName = *v;
  }
  if (auto v = t.String("default-folder")) {
    std::string folder = Backslashes(*v);
    if (folder.size() == 8 && StartsWithNoCase(folder, "#parent#")) {
      d.parentLine = int(t.Node("default-folder")->source().begin.line);
    } else {
      CheckPlace(ctx, *t.Node("default-folder"), "\"default-folder\"",
                 "a whole folder such as \"#Program Files#\\\\Acme\", or \"#parent#\"", *v,
                 paths::WholePathProblem(folder));
      d.parentLine = 0;
    }
    g.defaultFolder = folder;
  }
  t.Flags(words::GroupFlags(), &g.flags, kGroupFlagsByTable);
  t.Flags(words::GroupOptions(), &g.options);
  if (auto v = t.Bool("always-restart")) d.alwaysRestart = *v;
  if (auto v = t.Int("codepage", 1, 65535)) {
    if (!KnownCodePage(unsigned(*v)))
      ctx.Fail(*t.Node("codepage"), "code page " + std::to_string(*v) + " is not known; use a Windows code page such as 1252, 1250 or 932");
    d.codepage = unsigned(*v);
  }

  if (auto pages = t.Strings("pages")) {
    const toml::node& n = *t.Node("pages");
    std::vector<uint8_t> kinds;
    for (const std::string& name : *pages) {
      auto kind = words::Find(words::Pages(), name);
      if (!kind)
        ctx.Fail(n, "unknown page \"" + name + "\"" + Suggest(name, Names(words::Pages())) +
                        "; valid pages: " + words::List(words::Pages()));
      kinds.push_back(uint8_t(*kind));
    }
    if (kinds.empty()) ctx.Fail(n, "\"pages\" must name at least one page");
    if (kinds.size() > g::kPageSequenceSize - 1)
      ctx.Fail(n, "\"pages\" may name at most " + std::to_string(g::kPageSequenceSize - 1) + " pages, not " +
                      std::to_string(kinds.size()));
    d.pages = kinds;
  }

  if (const toml::table* texts = t.SubTable("texts")) {
    for (auto&& [k, v] : *texts) {
      std::string key(k.str());
      int line = int(k.source().begin.line);
      int table = -1, entry = -1;
      size_t dot = key.find('.');
      if (dot != std::string::npos) {
        auto r1 = std::from_chars(key.data(), key.data() + dot, table);
        auto r2 = std::from_chars(key.data() + dot + 1, key.data() + key.size(), entry);
        if (r1.ptr != key.data() + dot || r2.ptr != key.data() + key.size() || r1.ec != std::errc() ||
            r2.ec != std::errc())
          table = entry = -1;
      }
      if (table < 0 || table > 12 || entry < 0 || entry > 999)
        ctx.Fail(line, "text key \"" + key + "\" must be \"TABLE.ENTRY\" with a table 0..12 and an entry 0..999, as in \"7.31\"");
      if (!v.is_string()) ctx.Fail(v, "text \"" + key + "\" must be a string, not " + TypeName(v));
      d.texts[{table, entry}] = v.value<std::string>().value();
    }
  }
  if (auto file = t.String("licence-file"))
    d.texts[{fmt::kPageLicence, 3}] = ReadTextFile(ctx, *t.Node("licence-file"), ctx.baseDir / *file);
  if (auto file = t.String("information-file"))
    d.texts[{fmt::kPageInformation, 2}] = ReadTextFile(ctx, *t.Node("information-file"), ctx.baseDir / *file);

  if (const toml::table* reg = t.SubTable("folder-registry")) {
    Table r(ctx, *reg, "[folder-registry]", {"root", "key", "value", "store"});
    g.rootIndex = r.Word("root", words::GroupRoots(), "registry root").value_or(g::kRootLocalMachine);
    auto key = r.String("key");
    if (!key || key->empty()) ctx.Fail(r.line(), "[folder-registry] needs \"key\", the registry key that holds the install folder, e.g. key = \"Software\\\\Acme\"");
    g.registrySubkey = *key;
    g.registryValue = r.String("value").value_or("");
    if (r.Bool("store").value_or(true))
      g.flags |= g::kStoreFolderInRegistry;
    else
      g.flags &= ~g::kStoreFolderInRegistry;
    r.Finish();
  }
  if (const toml::table* ini = t.SubTable("folder-ini")) {
    Table r(ctx, *ini, "[folder-ini]", {"file", "section", "key", "store"});
    auto file = r.String("file"), section = r.String("section"), key = r.String("key");
    if (!file || !section || !key || file->empty() || section->empty() || key->empty())
      ctx.Fail(r.line(), "[folder-ini] needs \"file\", \"section\" and \"key\", e.g. file = \"#Windows#\\\\acme.ini\", section = \"Setup\", key = \"Folder\"");
    g.iniFile = Backslashes(*file);
    CheckPlace(ctx, *r.Node("file"), "\"file\" of [folder-ini]", "an INI file's name or a path such as \"#Windows#\\\\acme.ini\"",
               *file, paths::TargetFileProblem(g.iniFile));
    g.iniSection = *section;
    g.iniKey = *key;
    if (r.Bool("store").value_or(true))
      g.flags |= g::kStoreFolderInIni;
    else
      g.flags &= ~g::kStoreFolderInIni;
    r.Finish();
  }
  if (auto keys = t.Strings("uninstall-registry-keys")) {
    g.uninstallKeys.clear();
    for (const std::string& k : *keys)
      g.uninstallKeys.push_back(ParseRegistryPath(ctx, *t.Node("uninstall-registry-keys"), "a key of \"uninstall-registry-keys\"", k));
  }
  if (auto folders = t.Strings("folders")) {
    for (const std::string& f : *folders) {
      std::string name = Backslashes(f);
      CheckPlace(ctx, *t.Node("folders"), "\"folders\"", "folder paths below the install folder, such as \"data\\\\cache\"", f,
                 BelowFolderProblem(name));
      name = paths::Tidy(name);
      if (name.empty())
        ctx.Fail(*t.Node("folders"), "\"folders\" must hold folder paths below the install folder, not \"" + f + "\"");
      FileItem folderEntry;
      folderEntry.flags = e::kFolderEntry | kAllSystems;
      folderEntry.strings[e::kSlotRelativeName] = name + "\\";
      folderEntry.origin = {ctx.file, int(t.Node("folders")->source().begin.line)};
      d.files.push_back(folderEntry);
    }
  }
  ReadFiles(t, "files", method, d.files);
  // A readme or a launch action brings its finish-page control with it unless the
  // project says otherwise.
  for (const FileItem& f : d.files) {
    if ((f.flags & e::kEventCodeMask) != (4u << e::kEventCodeShift)) continue;
    const bool readme = f.flags & e::kEventDocument;
    const char* key = readme ? "offer-readme" : "offer-launch";
    if (!t.Has(key)) g.flags |= readme ? g::kOfferReadme : g::kOfferLaunch;
  }
  ReadIniEntries(t, g.iniEntries);
  ReadRegistryEntries(t, g.registryEntries);
  ReadFileEdits(t, g.fileEdits);
}

// ---- files ----------------------------------------------------------------------

std::string JoinRelative(const std::string& into, const std::string& rel) {
  if (into.empty()) return rel;
  return into + "\\" + rel;
}

std::string WithLinkExtension(std::string name) {
  auto ends = [&](std::string_view ext) {
    if (name.size() < ext.size()) return false;
    std::string tail = name.substr(name.size() - ext.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return tail == ext;
  };
  if (!ends(".lnk") && !ends(".pif")) name += ".lnk";
  return name;
}

void ReadShortcut(const Table& file, const toml::table& s, FileItem& f) {
  const Context& ctx = file.ctx();
  Table t(ctx, s, "the shortcut of " + file.where(), kShortcutKeys);
  std::string fileName = f.strings[e::kSlotRelativeName];
  fileName = fileName.substr(fileName.find_last_of('\\') + 1);
  std::string stem = fileName.substr(0, fileName.find_last_of('.'));
  std::string linkName = WithLinkExtension(t.String("name").value_or(stem));
  if (t.Has("name"))
    CheckPlace(ctx, *t.Node("name"), "the shortcut's \"name\"", "a file name such as \"Acme Widget\"", *t.String("name"),
               paths::NameProblem(linkName));
  // A shortcut's icon is a file below the install folder, found without expanding
  // folder variables.
  auto icon = [&](const char* key) {
    std::string path = Backslashes(t.String(key).value_or(""));
    if (t.Has(key))
      CheckPlace(ctx, *t.Node(key), Table::Quote(key), "a file below the install folder, such as \"acme.ico\"",
                 *t.String(key), BelowFolderProblem(path));
    return paths::Tidy(path);
  };

  if (auto folders = t.Strings("start-menu")) {
    std::string joined;
    for (const std::string& one : *folders) {
      if (one.find(';') != std::string::npos)
        ctx.Fail(*t.Node("start-menu"), "a start-menu folder must not contain ';'; give several folders as an array");
      CheckPlace(ctx, *t.Node("start-menu"), "a start-menu folder",
                 "a folder below Programs such as \"Acme\", or start with #Start Menu# or #Desktop#, or be "
                 "#Startup# or #QuickLaunch#",
                 one, paths::ShortcutFolderProblem(Backslashes(one)));
      if (!joined.empty()) joined += ";";
      joined += Backslashes(one);
    }
    f.strings[e::kSlotStartMenuFolders] = joined;
    f.strings[e::kSlotStartMenuLinkName] = linkName;
    f.strings[e::kSlotStartMenuArguments] = t.String("arguments").value_or("");
    f.strings[e::kSlotStartMenuIcon] = icon("icon");
    f.iconIndex = uint16_t(t.Int("icon-index", 0, 0xFFFF).value_or(0));
    f.flags2 |= t.Word("window", words::ShowCommands(), "window state").value_or(0);
    if (t.Bool("all-users").value_or(false)) f.flags |= e::kStartMenuAllUsers;
  } else {
    for (const char* k : {"arguments", "icon", "icon-index", "window", "all-users"})
      if (t.Has(k)) ctx.Fail(*t.Node(k), "\"" + std::string(k) + "\" belongs to a start-menu shortcut; add start-menu = \"FOLDER\" to make one");
  }

  if (const toml::node* desktop = t.Node("desktop")) {
    std::string name;
    if (desktop->is_boolean()) {
      if (desktop->value<bool>().value()) name = linkName;
    } else if (desktop->is_string()) {
      name = WithLinkExtension(desktop->value<std::string>().value());
      CheckPlace(ctx, *desktop, "\"desktop\"", "true or a file name such as \"Acme Widget\"",
                 desktop->value<std::string>().value(), paths::NameProblem(name));
    } else {
      ctx.Fail(*desktop, "\"desktop\" must be true or the link's name, not " + TypeName(*desktop));
    }
    if (!name.empty()) {
      f.strings[e::kSlotDesktopLinkName] = name;
      f.strings[e::kSlotDesktopArguments] = t.String("desktop-arguments").value_or("");
      f.strings[e::kSlotDesktopIcon] = icon("desktop-icon");
      f.flags2 |= t.Word("desktop-window", words::ShowCommands(), "window state").value_or(0) << 2;
      if (t.Bool("desktop-all-users").value_or(false)) f.flags |= e::kDesktopAllUsers;
    }
  }
  t.Finish();
}

const std::vector<std::string> kActionKeys = {"when", "open", "arguments", "wait", "delete-after", "ask", "after-restart",
                                              "unless-dotnet"};

// What a file does at a point of the run: run as a program, or opened as a document.
void ReadAction(const Table& file, const toml::table& s, FileItem& f) {
  const Context& ctx = file.ctx();
  Table t(ctx, s, "the action of " + file.where(), kActionKeys);
  auto when = t.Word("when", words::ActionPoints(), "action point");
  if (!when)
    ctx.Fail(t.line(), "an action needs \"when\": " + words::List(words::ActionPoints()) +
                           ", e.g. action.when = \"launch\"");
  const bool readme = *when == words::kReadmePoint;
  const uint32_t code = readme ? 4 : *when;
  bool document = readme;
  if (auto open = t.Bool("open")) {
    if (readme && !*open) ctx.Fail(*t.Node("open"), "the readme is always opened as a document; leave \"open\" out");
    if (code == 4 && !readme && *open)
      ctx.Fail(*t.Node("open"), "a document opened at launch is the readme: write when = \"readme\"");
    document = *open;
  }
  uint32_t bits = code << e::kEventCodeShift;
  if (document) bits |= e::kEventDocument;
  if (auto args = t.String("arguments")) {
    if (document) ctx.Fail(*t.Node("arguments"), "\"arguments\" go to a program; a document is opened without them");
    f.strings[e::kSlotEventArguments] = *args;
  }
  const bool wait = t.Bool("wait").value_or(false);
  if (wait) {
    if (document) ctx.Fail(*t.Node("wait"), "\"wait\" applies to programs; a document is opened and left to the user");
    bits |= e::kEventWait;
  }
  if (t.Bool("delete-after").value_or(false)) {
    if (!wait) ctx.Fail(*t.Node("delete-after"), "\"delete-after\" needs wait = true: a file is deleted once its program has ended");
    bits |= e::kEventDeleteAfter;
  }
  if (t.Bool("ask").value_or(false)) bits |= e::kEventAskFirst;
  if (t.Bool("after-restart").value_or(false)) {
    if (code != 1 && code != 2)
      ctx.Fail(*t.Node("after-restart"), "\"after-restart\" applies to when = \"after-install\" or \"finish-page\"");
    bits |= e::kEventAfterRestart;
  }
  if (auto version = t.Word("unless-dotnet", words::DotNetVersions(), ".NET Framework version"))
    f.flags2 |= *version << e::kPrerequisiteShift;
  f.flags |= bits;
  t.Finish();
}

// The version-block values a [[files]] table gives itself.
struct ExplicitVersion {
  bool version = false;
  std::optional<int64_t> language, codepage;
};

// Fills what the project left out of a checked file's version block from the file's
// own version resource: the file version, and the language and code page of its first
// translation. What the project gives wins, half by half. A check that has neither the
// project's value nor the file's is an error that names the file and the remedy.
void CompleteVersionBlock(const Context& ctx, int line, const ExplicitVersion& given, const fs::path& source,
                          FileItem& f) {
  if (given.version && given.language && given.codepage) return;
  VersionReading reading = ReadVersionResource(source);
  const VersionResource* r = reading.resource ? &*reading.resource : nullptr;
  if (!given.version && r && r->fileVersion) {
    f.versionMS = r->fileVersion->ms;
    f.versionLS = r->fileVersion->ls;
  }
  if (r && r->translation) {
    uint32_t language = given.language ? uint32_t(*given.language) : (*r->translation & 0xFFFF);
    uint32_t codepage = given.codepage ? uint32_t(*given.codepage) : (*r->translation >> 16);
    f.translation = language | (codepage << 16);
  }

  bool noVersion = (f.flags & e::kVersionCheck) && !given.version && !(r && r->fileVersion);
  bool noLanguage = (f.flags & e::kLanguageCheck) && !given.language && !(r && r->translation);
  if (!noVersion && !noLanguage) return;
  std::string name = source.lexically_relative(ctx.baseDir).generic_string();
  if (name.empty() || name.starts_with("..")) name = source.generic_string();
  std::string what;
  if (!r)
    what = name + " has no version resource (" + reading.problem + ")";
  else if (noVersion && noLanguage)
    what = name + " has neither a file version nor a language in its version resource";
  else if (noVersion)
    what = name + " has no file version in its version resource (no sound VS_FIXEDFILEINFO)";
  else
    what = name + " has no language in its version resource (no VarFileInfo\\Translation)";
  std::string remedy;
  if (noVersion && noLanguage)
    remedy = "give version = \"1.2.3.4\" and language = 0x0409, or drop version-check and language-check";
  else if (noVersion)
    remedy = "give version = \"1.2.3.4\" or drop version-check";
  else
    remedy = "give language = 0x0409 or drop language-check";
  ctx.Fail(line, what + "; " + remedy);
}

void ReadFiles(const Table& parent, std::string_view key, uint8_t projectMethod, std::vector<FileItem>& out) {
  const Context& ctx = parent.ctx();
  int index = 0;
  for (const toml::table* ft : parent.Tables(key)) {
    ++index;
    std::string where = "[[files]] number " + std::to_string(index);
    Table t(ctx, *ft, where, FileKeys());
    int line = t.line();
    auto source = t.String("source");
    if (!source || source->empty())
      ctx.Fail(line, where + " needs \"source\": a file, a folder or a pattern such as \"payload/**/*.txt\"");

    FileItem base;
    base.origin = {ctx.file, line};
    base.flags = kAllSystems;
    t.Flags(words::EntryFlags(), &base.flags, kEntryFlagsByOtherKeys);
    if (t.Bool("hidden").value_or(false)) base.flags2 |= e::kHidden;
    if (t.Bool("read-only").value_or(false)) base.flags2 |= e::kReadOnly;
    if (auto r = t.Word("registration", words::Registrations(), "registration")) {
      if (!(base.flags & e::kSelfRegister))
        ctx.Fail(*t.Node("registration"), "\"registration\" needs self-register = true");
      base.flags2 |= *r;
    }
    if (auto os = t.Strings("os")) {
      uint32_t mask = 0;
      for (const std::string& name : *os) {
        auto bit = words::Find(words::OsClasses(), name);
        if (!bit)
          ctx.Fail(*t.Node("os"), "unknown Windows version \"" + name + "\"" + Suggest(name, Names(words::OsClasses())) +
                                      "; valid versions: " + words::List(words::OsClasses()));
        mask |= *bit;
      }
      if (mask == 0) ctx.Fail(*t.Node("os"), "\"os\" must name at least one Windows version, or be left out for all");
      base.flags = (base.flags & ~kAllSystems) | mask;
    }
    base.method = uint8_t(t.Word("compression", kCompressions, "compression").value_or(projectMethod));

    // Destination.
    std::optional<uint32_t> kind = t.Word("destination", words::Destinations(), "destination");
    if (auto folder = t.String("folder")) {
      if (kind && *kind != e::kDestCustomFolder)
        ctx.Fail(*t.Node("folder"), "\"folder\" goes with destination = \"custom\" (or no destination), not \"" +
                                        std::string(words::NameOf(words::Destinations(), *kind)) + "\"");
      if (folder->empty()) ctx.Fail(*t.Node("folder"), "\"folder\" must not be empty");
      kind = e::kDestCustomFolder;
      base.strings[e::kSlotCustomFolder] = Backslashes(*folder);
      CheckPlace(ctx, *t.Node("folder"), "\"folder\"", "a whole folder such as \"#CommonFiles#\\\\Acme\"", *folder,
                 paths::WholePathProblem(base.strings[e::kSlotCustomFolder]));
    } else if (kind && *kind == e::kDestCustomFolder) {
      ctx.Fail(*t.Node("destination"), "destination = \"custom\" needs \"folder\", e.g. folder = \"#CommonFiles#\\\\Acme\"");
    }
    base.destinationKind = kind.value_or(e::kDestInstallDir);
    if (base.destinationKind == e::kDestCustomFolder && t.Bool("keep-folders").value_or(true))
      base.flags2 |= e::kKeepFoldersInCustom;
    else if (t.Has("keep-folders") && base.destinationKind != e::kDestCustomFolder)
      ctx.Fail(*t.Node("keep-folders"), "\"keep-folders\" applies to a custom \"folder\" only");

    // Version block: what the project says; the rest comes from each file's own
    // version resource (below, once the files are known).
    ExplicitVersion given;
    given.version = t.String("version").has_value();
    given.language = t.Int("language", 0, 0xFFFF);
    given.codepage = t.Int("language-codepage", 0, 0xFFFF);
    if (given.version) ParseVersion(ctx, *t.Node("version"), *t.String("version"), base);
    base.translation = uint32_t(given.language.value_or(0)) | (uint32_t(given.codepage.value_or(1252)) << 16);

    std::string into;
    if (auto given = t.String("into")) {
      into = Backslashes(*given);
      CheckPlace(ctx, *t.Node("into"), "\"into\"",
                 "a folder below the destination, such as \"docs\\\\manual\" (a folder elsewhere is given as "
                 "folder = \"#AppData#\\\\Acme\")",
                 *given, BelowFolderProblem(into));
      into = paths::Tidy(into);
    }
    auto name = t.String("name");

    std::string problem;
    std::vector<SourceMatch> matches = ExpandSource(ctx.baseDir, *source, &problem);
    if (!problem.empty()) ctx.Fail(*t.Node("source"), problem);
    if (matches.empty()) {
      bool pattern = source->find_first_of("*?") != std::string::npos;
      ctx.Fail(*t.Node("source"), pattern ? "the pattern \"" + *source + "\" matches no files"
                                          : "cannot find \"" + *source + "\" (looked in " + (ctx.baseDir / *source).string() + ")");
    }
    std::error_code ec;
    if (name && (matches.size() != 1 || fs::is_directory(ctx.baseDir / *source, ec)))
      ctx.Fail(*t.Node("name"), "\"name\" renames a single file; \"" + *source + "\" is a folder or a pattern");
    if (name && (name->empty() || name->find_first_of("\\/") != std::string::npos))
      ctx.Fail(*t.Node("name"), "\"name\" must be a file name without folders; use \"into\" for the folder");
    if (name) CheckPlace(ctx, *t.Node("name"), "\"name\"", "a file name such as \"acme.exe\"", *name, paths::NameProblem(*name));

    const toml::table* shortcut = t.SubTable("shortcut");
    if (shortcut && matches.size() != 1)
      ctx.Fail(*t.Node("shortcut"), "a shortcut needs a single file, but \"" + *source + "\" names " +
                                        std::to_string(matches.size()));
    const toml::table* action = t.SubTable("action");
    if (action && matches.size() != 1)
      ctx.Fail(*t.Node("action"), "an action needs a single file, but \"" + *source + "\" names " +
                                      std::to_string(matches.size()));
    for (const SourceMatch& m : matches) {
      FileItem f = base;
      f.source = m.path;
      std::string rel = name ? *name : Backslashes(m.relative);
      if (!name)
        if (std::string why = paths::BelowFolderProblem(rel); !why.empty())
          ctx.Fail(*t.Node("source"), "the file \"" + m.relative + "\" of \"" + *source +
                                          "\" cannot be installed under its name: " + why + "; rename it" +
                                          (matches.size() == 1 ? " or give \"name\"" : ""));
      // A file too large for its entry is refused from its size, before anything
      // reads it.
      std::error_code sizeError;
      uintmax_t size = fs::file_size(m.path, sizeError);
      if (!sizeError && size > kMaxFileSize)
        ctx.Fail(*t.Node("source"), "\"" + m.relative + "\" " + TooLargeText(size));
      f.strings[e::kSlotRelativeName] = JoinRelative(into, rel);
      if (f.strings[e::kSlotRelativeName].size() > kMaxPath)
        ctx.Fail(line, "the name \"" + f.strings[0] + "\" is longer than " + std::to_string(kMaxPath) + " characters");
      if (shortcut) ReadShortcut(t, *shortcut, f);
      if (action) ReadAction(t, *action, f);
      if (f.flags & e::kHasVersionBlock) CompleteVersionBlock(ctx, line, given, m.path, f);
      out.push_back(std::move(f));
    }
    t.Finish();
  }
}

// ---- package-wide settings -------------------------------------------------------

std::vector<std::string> SkinKeys() {
  return {"header-picture", "side-picture", "header-colour", "header-text-colour", "side-colour",
          "page-colour", "welcome-colour", "text-colour"};
}

// The wizard's look: pictures from BMP files (or "none"), panel and text colours.
void ReadSkin(const Table& t, Skin& skin) {
  const Context& ctx = t.ctx();
  auto colour = [&](const char* key, uint32_t& out) { out = ColourOrSystem(t, key).value_or(out); };
  colour("header-colour", skin.headerColour);
  colour("header-text-colour", skin.headerTextColour);
  colour("side-colour", skin.sideColour);
  colour("page-colour", skin.pageColour);
  colour("welcome-colour", skin.welcomeColour);
  colour("text-colour", skin.textColour);
  // Pictures after the colours: a PNG's transparency is blended over its panel's colour.
  auto picture = [&](const char* key, fs::path& path, Bytes& data, bool& none, uint32_t panel) {
    auto v = t.String(key);
    if (!v) return;
    if (*v == "none") {
      none = true;
      return;
    }
    path = ctx.baseDir / *v;
    std::ifstream in(path, std::ios::binary);
    if (!in) ctx.Fail(*t.Node(key), "cannot read the picture " + path.string() + ": no such file");
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (IsPng(file)) {
      auto image = DecodePng(file, &error);
      if (!image) ctx.Fail(*t.Node(key), path.string() + " " + error);
      data = DibFromRgba(*image, panel == 0xFFFFFFFF ? kButtonFace : panel);
      return;
    }
    data = PictureFromBmp(file, &error);
    if (!error.empty()) ctx.Fail(*t.Node(key), path.string() + " " + error);
  };
  picture("header-picture", skin.headerPicture, skin.headerPictureData, skin.noHeaderPicture, skin.headerColour);
  picture("side-picture", skin.sidePicture, skin.sidePictureData, skin.noSidePicture, skin.sideColour);
  t.Finish();
}

// A font's face, size in points (4 to maxPoints, at 96 dots per inch), bold and italic.
void ReadFontKeys(const Table& t, FontSettings& font, int64_t maxPoints) {
  if (auto v = t.String("face")) {
    if (v->empty() || v->size() > 31) t.ctx().Fail(*t.Node("face"), "\"face\" must be a font name of 1 to 31 characters");
    font.face = *v;
  }
  if (auto v = t.Int("size", 4, maxPoints)) font.height = -int32_t((*v * 96 + 36) / 72);
  if (auto v = t.Bool("bold")) font.weight = *v ? 700 : 400;
  if (auto v = t.Bool("italic")) font.italic = *v;
}

// Two numbers written [A, B], each between min and max.
std::array<int32_t, 2> ReadPair(const Table& t, std::string_view key, const char* example, int64_t min, int64_t max) {
  const toml::node* n = t.Node(key);
  const toml::array* a = n->as_array();
  const std::string quoted = Table::Quote(key);
  if (!a || a->size() != 2 || !(*a)[0].is_integer() || !(*a)[1].is_integer())
    t.ctx().Fail(*n, quoted + " must be two numbers written " + example + ", not " + TypeName(*n));
  std::array<int32_t, 2> out{};
  for (size_t i = 0; i < 2; ++i) {
    int64_t v = (*a)[i].value<int64_t>().value();
    if (v < min || v > max)
      t.ctx().Fail(*n, quoted + " numbers must be between " + std::to_string(min) + " and " + std::to_string(max) +
                           ", not " + std::to_string(v));
    out[i] = int32_t(v);
  }
  return out;
}

// [[layout]]: changes to the default layout of one page.
void ReadLayouts(const Table& top, Skin& skin) {
  const Context& ctx = top.ctx();
  int index = 0;
  for (const toml::table* lt : top.Tables("layout")) {
    ++index;
    Table t(ctx, *lt, "[[layout]] number " + std::to_string(index),
            {"page", "header", "side", "colour", "text-colour", "edit-colour", "controls"});
    LayoutChange change;
    change.file = ctx.file;
    change.line = t.line();
    auto page = t.Word("page", words::Pages(), "page");
    if (!page) ctx.Fail(t.line(), "[[layout]] needs \"page\", the page it changes, e.g. page = \"welcome\"");
    for (const LayoutChange& earlier : skin.layouts)
      if (earlier.page == *page)
        ctx.Fail(*t.Node("page"), "the " + std::string(words::NameOf(words::Pages(), *page)) +
                                      " page already has a [[layout]] at line " + std::to_string(earlier.line));
    change.page = uint8_t(*page);
    change.header = t.Bool("header");
    change.side = t.Bool("side");
    change.colour = ColourOrSystem(t, "colour");
    change.textColour = ColourOrSystem(t, "text-colour");
    change.editColour = ColourOrSystem(t, "edit-colour");
    int number = 0;
    for (const toml::table* ct : t.Tables("controls")) {
      ++number;
      Table c(ctx, *ct, "control " + std::to_string(number) + " of " + t.where(), {"id", "kind", "at", "size", "remove"});
      ControlChange cc;
      cc.line = c.line();
      const toml::node* id = c.Node("id");
      if (!id) ctx.Fail(c.line(), "a control needs \"id\": a role such as \"folder\" or \"text-2\", or a number");
      if (id->is_integer()) {
        cc.id = uint16_t(c.Int("id", 1, 65535).value());
      } else {
        cc.id = uint16_t(c.Word("id", words::ControlIds(), "control").value());
      }
      if (cc.id == 1 || cc.id == 2 || cc.id == 1045)
        ctx.Fail(*id, "Back, Next and Cancel are on the button bar, not on a page");
      cc.remove = c.Bool("remove").value_or(false);
      cc.kind = c.Word("kind", words::ControlKinds(), "control kind");
      if (c.Has("at")) cc.at = ReadPair(c, "at", "[x, y]", 0, 4096);
      if (c.Has("size")) cc.size = ReadPair(c, "size", "[width, height]", 1, 4096);
      if (cc.remove && (cc.kind || cc.at || cc.size))
        ctx.Fail(c.line(), "a control to remove needs only its \"id\"");
      c.Finish();
      change.controls.push_back(cc);
    }
    t.Finish();
    skin.layouts.push_back(std::move(change));
  }
}

void ReadSetup(const Table& t, Project& p) {
  const Context& ctx = t.ctx();
  SetupSettings& s = p.setup;
  t.Flags(words::SetupFlags(), &s.flags);
  t.Flags(words::ButtonBarFlags(), &s.buttonBarFlags);
  if (auto v = t.Int("window-width", 100, 4096)) s.windowWidth = uint32_t(*v);
  if (auto v = t.Int("window-height", 100, 4096)) s.windowHeight = uint32_t(*v);
  if (auto v = t.Int("button-bar-height", 0, 4096)) s.buttonBarHeight = uint32_t(*v);
  if (s.buttonBarHeight > s.windowHeight)
    ctx.Fail(t.line(), "\"button-bar-height\" (" + std::to_string(s.buttonBarHeight) + ") is taller than the window (" +
                           std::to_string(s.windowHeight) + ")");
  s.buttonBarColour = ColourOrSystem(t, "button-bar-colour").value_or(s.buttonBarColour);
  if (auto v = t.String("background-colour")) s.background = ParseColour(t, "background-colour", *v);
  if (auto v = t.String("gradient-end-colour")) s.gradientEnd = ParseColour(t, "gradient-end-colour", *v);
  if (auto v = t.String("marker-key")) {
    RegistryKey k = ParseRegistryPath(ctx, *t.Node("marker-key"), "\"marker-key\"", *v);
    s.markerRoot = k.root;
    s.markerSubkey = k.path;
  }
  if (auto v = t.String("required-file")) {
    if (v->size() > kMaxPath) ctx.Fail(*t.Node("required-file"), "\"required-file\" is longer than 259 characters");
    // ":!:" in front turns the condition round: no such file may exist.
    std::string path = Backslashes(*v);
    const size_t negation = StartsWithNoCase(path, ":!:") ? 3 : 0;
    CheckPlace(ctx, *t.Node("required-file"), "\"required-file\"",
               "a whole path such as \"#System#\\\\msvcrt.dll\" (wildcards allowed), after \":!:\" when the file must "
               "be absent",
               *v, paths::WholePathProblem(std::string_view(path).substr(negation), true));
    s.requiredFile = path;
  }
  if (auto v = t.String("external-data")) s.externalDataPrefix = *v;

  if (const toml::table* ft = t.SubTable("font")) {
    Table f(ctx, *ft, "[font]", {"face", "size", "bold", "italic", "underline", "charset"});
    ReadFontKeys(f, s.font, 72);
    if (auto v = f.Bool("underline")) s.font.underline = *v;
    if (auto v = f.Int("charset", 0, 255)) s.font.charset = uint8_t(*v);
    f.Finish();
  }
  if (const toml::table* st = t.SubTable("skin")) ReadSkin(Table(ctx, *st, "[skin]", SkinKeys()), p.skin);
  ReadLayouts(t, p.skin);
}

void ReadOtherChunks(const Table& t, Project& p) {
  const Context& ctx = t.ctx();
  if (auto v = t.String("caption")) p.caption = *v;
  if (const toml::table* ct = t.SubTable("caption-style")) {
    Table c(ctx, *ct, "[caption-style]", {"colour", "shadow-colour", "align", "face", "size", "bold", "italic"});
    if (!t.Has("caption")) ctx.Fail(c.line(), "[caption-style] styles the background caption; give caption = \"TEXT\" too");
    CaptionStyle& s = p.captionStyle;
    if (auto v = c.String("colour")) s.colour = ParseColour(c, "colour", *v);
    if (auto v = c.String("shadow-colour")) s.shadow = ParseColour(c, "shadow-colour", *v);
    if (auto v = c.String("align")) {
      if (*v != "left" && *v != "right") ctx.Fail(*c.Node("align"), "\"align\" must be \"left\" or \"right\", not \"" + *v + "\"");
      s.right = *v == "right";
    }
    ReadFontKeys(c, s.font, 200);
    c.Finish();
  }
  if (auto v = t.String("uninstaller")) {
    fs::path image = ctx.baseDir / *v;
    std::error_code ec;
    if (!fs::is_regular_file(image, ec)) ctx.Fail(*t.Node("uninstaller"), "cannot find the uninstaller \"" + *v + "\" (looked in " + image.string() + ")");
    p.uninstaller = image;
  }
  int index = 0;
  for (const toml::table* bt : t.Tables("background")) {
    ++index;
    Table b(ctx, *bt, "[[background]] number " + std::to_string(index), {"width", "height", "image"});
    auto w = b.Int("width", 1, 100000), h = b.Int("height", 1, 100000);
    auto image = b.String("image");
    if (!w || !h || !image)
      ctx.Fail(b.line(), "[[background]] needs \"width\", \"height\" and \"image\" (a PNG or BMP file), e.g. width = 1024, height = 768, image = \"bg1024.png\"");
    fs::path path = ctx.baseDir / *image;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) ctx.Fail(*b.Node("image"), "cannot find the image \"" + *image + "\" (looked in " + path.string() + ")");
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (IsPng(file)) {
      std::string error;
      auto decoded = DecodePng(file, &error);
      if (!decoded) ctx.Fail(*b.Node("image"), "\"" + *image + "\" " + error);
      // Transparency shows the background colour behind the picture.
      file = BmpFileFromRgba(*decoded, ColourRefOf(p.setup.background));
    } else if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
      ctx.Fail(*b.Node("image"), "\"" + *image + "\" is neither a BMP file (starting with \"BM\") nor a PNG file");
    } else {
      // Refused here, with its line, rather than by the installer when it starts.
      std::string error;
      file = ScreenImageFromBmp(file, &error);
      if (!error.empty()) ctx.Fail(*b.Node("image"), "\"" + *image + "\" " + error);
    }
    p.backgrounds.push_back({int32_t(*w), int32_t(*h), path, std::move(file)});
    b.Finish();
  }
  if (const toml::table* ft = t.SubTable("fixed-page")) {
    Table f(ctx, *ft, "[fixed-page]", {"page", "group"});
    auto page = f.Word("page", words::Pages(), "page");
    if (!page) ctx.Fail(f.line(), "[fixed-page] needs \"page\": one of " + words::List(words::Pages()));
    p.fixedPage = FixedPage{uint16_t(*page), uint16_t(f.Int("group", 0, fmt::kMaxGroups - 1).value_or(0))};
    f.Finish();
  }
}

// Package strings are code page text; the project file is UTF-8.
void Encode(const Context& ctx, int line, unsigned codepage, std::string& text) {
  auto converted = ToCodePage(text, codepage);
  if (!converted)
    ctx.Fail(line, "\"" + text + "\" has characters that code page " + std::to_string(codepage) +
                       " cannot hold; set codepage to one that can (for example 1250, 1251 or 932)");
  text = *converted;
}

GroupSettings FinishGroup(const Context& ctx, const Project& p, GroupDraft d, size_t groupCount, const std::string& uninstallerName) {
  GroupSettings g = d.settings;
  if (d.parentLine && g.registrySubkey.empty() && g.iniFile.empty())
    ctx.Fail(d.parentLine, "default-folder = \"#parent#\" takes the parent of the folder an earlier installation "
                           "left in the registry or an INI file; give [folder-registry] or [folder-ini] too, or a "
                           "whole folder such as \"#Program Files#\\\\Acme\"");
  if (g.folderName.empty()) g.folderName = p.product;
  if (g.name.empty()) g.name = p.product;
  if (g.defaultFolder.empty()) g.defaultFolder = "#Program Files#\\" + g.folderName;

  TextChoices choices{(g.flags & g::kOfferReadme) != 0, (g.flags & g::kOfferLaunch) != 0};
  g.texts = DefaultTexts(choices);
  if (d.alwaysRestart) g.texts[fmt::kPageFinish][fmt::messages::kAlwaysRestart] = "yes";
  for (auto& [where, text] : d.texts) {
    auto& table = g.texts[where.first];
    if (table.size() <= size_t(where.second)) table.resize(where.second + 1);
    table[where.second] = text;
  }
  for (auto& table : g.texts)
    for (std::string& text : table) text = SubstituteProduct(text, p.product);
  const int line = g.origin.line;
  for (auto& table : g.texts)
    for (std::string& text : table) Encode(ctx, line, d.codepage, text);
  for (std::string* s : {&g.folderName, &g.name, &g.defaultFolder, &g.registrySubkey, &g.registryValue, &g.iniFile,
                         &g.iniSection, &g.iniKey})
    Encode(ctx, line, d.codepage, *s);
  for (RegistryKey& k : g.uninstallKeys) {
    Encode(ctx, line, d.codepage, k.path);
    if (k.path.size() > kMaxKeyPath) ctx.Fail(line, "a key of \"uninstall-registry-keys\"" + KeyPathTooLong(k.path.size()));
  }
  for (IniEntry& e : g.iniEntries)
    for (std::string* s : {&e.file, &e.section, &e.key, &e.value}) Encode(ctx, e.origin.line, d.codepage, *s);
  for (RegistryEntry& e : g.registryEntries)
    for (std::string* s : {&e.key, &e.name, &e.data}) Encode(ctx, e.origin.line, d.codepage, *s);
  for (FileEdit& e : g.fileEdits) {
    for (std::string* s : {&e.file, &e.text}) Encode(ctx, e.origin.line, d.codepage, *s);
    if (e.patternIsText) Encode(ctx, e.origin.line, d.codepage, e.pattern);
    if (e.pattern.size() > fmt::entries::kMaxPatternLength)
      ctx.Fail(e.origin.line, "the text to find is longer than 16384 bytes in code page " + std::to_string(d.codepage));
  }
  // The keys the registry entries write are handed to the uninstaller too, except
  // keys named with folder variables (known only when installing) and keys right
  // below a root, such as Software, which hold far more than this product.
  for (const RegistryEntry& e : g.registryEntries) {
    if (!e.uninstall || (e.flags & fmt::entries::kDelete) || e.key.find('#') != std::string::npos ||
        e.key.find('\\') == std::string::npos)
      continue;
    RegistryKey k{0x80000000u + e.rootIndex, e.key};
    bool listed = std::any_of(g.uninstallKeys.begin(), g.uninstallKeys.end(), [&](const RegistryKey& other) {
      return other.root == k.root && other.path.size() == k.path.size() && StartsWithNoCase(other.path, k.path);
    });
    if (listed) continue;
    if (k.path.size() > kMaxKeyPath) ctx.Fail(e.origin.line, "the registry entry's key" + KeyPathTooLong(k.path.size()));
    g.uninstallKeys.push_back(k);
  }
  for (FileItem& f : d.files)
    for (std::string& s : f.strings) Encode(ctx, f.origin.line, d.codepage, s);

  if (d.pages) {
    g.pages = *d.pages;
  } else {
    g.pages = {fmt::kPageWelcome};
    if (!g.texts[fmt::kPageInformation][fmt::messages::kInformationText].empty()) g.pages.push_back(fmt::kPageInformation);
    if (!g.texts[fmt::kPageLicence][fmt::messages::kLicenceText].empty()) g.pages.push_back(fmt::kPageLicence);
    if (groupCount > 1) g.pages.push_back(fmt::kPageGroupSelect);
    for (uint8_t k : {fmt::kPageFolder, fmt::kPageConfirm, fmt::kPageInstall, fmt::kPageFinish}) g.pages.push_back(k);
  }

  g.files = std::move(d.files);
  if (!p.uninstaller.empty()) {
    FileItem u;
    u.kindBits = e::kKindUninstaller;
    u.flags = kAllSystems;
    u.strings[e::kSlotRelativeName] = uninstallerName;
    Encode(ctx, 0, d.codepage, u.strings[e::kSlotRelativeName]);
    u.method = fmt::kMethodZlib;
    u.origin = {ctx.file, 0};
    // The uninstaller comes first: an installer looks at the first entry of a group
    // to find an earlier installation's uninstaller.
    g.files.insert(g.files.begin(), u);
  }
  // One destination per file: two entries writing the same place are a mistake.
  std::map<std::string, const FileItem*> seen;
  for (const FileItem& f : g.files) {
    std::string place = std::to_string(f.destinationKind) + "|" + f.strings[e::kSlotCustomFolder] + "|" + f.strings[0];
    std::transform(place.begin(), place.end(), place.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto [it, fresh] = seen.emplace(place, &f);
    if (!fresh)
      ctx.Fail(f.origin.line, "\"" + f.strings[0] + "\" is installed twice (also by the entry at line " +
                                  std::to_string(it->second->origin.line) + ")");
  }
  return g;
}

Project ReadTable(const toml::table& root, const Context& ctx) {
  Project p;
  p.file = ctx.file;
  Table top(ctx, root, "the top level", TopKeys());
  auto product = top.String("product");
  if (!product || product->empty())
    ctx.Fail(0, "\"product\" is missing: name the product at the top of the file, e.g. product = \"Acme Widget\"");
  p.product = *product;
  uint8_t method = uint8_t(top.Word("compression", kCompressions, "compression").value_or(fmt::kMethodZlib));
  ReadSetup(top, p);
  ReadOtherChunks(top, p);
  std::string uninstallerName = Backslashes(top.String("uninstaller-name").value_or("uninstall.exe"));
  if (top.Has("uninstaller-name")) {
    std::string problem = BelowFolderProblem(uninstallerName);
    if (problem.empty() && paths::Tidy(uninstallerName).empty()) problem = "it names no file";
    CheckPlace(ctx, *top.Node("uninstaller-name"), "\"uninstaller-name\"", "a file name below the install folder, such as \"uninstall.exe\"",
               *top.String("uninstaller-name"), problem);
    uninstallerName = paths::Tidy(uninstallerName);
  }
  p.uninstallerTexts = DefaultUninstallerTexts();
  for (std::string& text : p.uninstallerTexts) text = SubstituteProduct(text, p.product);

  GroupDraft base;
  base.settings.flags = g::kFolderChangeable | g::kRegisterUninstall | g::kAppendFolderNameOnBrowse;
  base.settings.origin = {ctx.file, 0};
  ReadGroupKeys(top, base, method);

  std::vector<GroupDraft> drafts;
  std::vector<const toml::table*> groups = top.Tables("group");
  if (groups.size() > size_t(fmt::kMaxGroups))
    ctx.Fail(*groups[fmt::kMaxGroups], "a package holds at most 16 install groups");
  int index = 0;
  for (const toml::table* gt : groups) {
    ++index;
    Table t(ctx, *gt, "[[group]] number " + std::to_string(index), GroupKeys());
    GroupDraft d = base;  // the top level's settings and files are every group's defaults
    d.settings.origin = {ctx.file, t.line()};
    ReadGroupKeys(t, d, method);
    t.Finish();
    drafts.push_back(std::move(d));
  }
  if (drafts.empty()) drafts.push_back(base);
  top.Finish();

  for (GroupDraft& d : drafts) p.groups.push_back(FinishGroup(ctx, p, std::move(d), drafts.size(), uninstallerName));
  for (std::string* s : {&p.setup.markerSubkey, &p.setup.requiredFile, &p.setup.externalDataPrefix, &p.caption})
    Encode(ctx, 0, base.codepage, *s);
  for (std::string& s : p.uninstallerTexts) Encode(ctx, 0, base.codepage, s);
  if (p.fixedPage && p.fixedPage->group >= p.groups.size())
    ctx.Fail(*top.SubTable("fixed-page"), "[fixed-page] names group " + std::to_string(p.fixedPage->group) +
                                              ", but the project has " + std::to_string(p.groups.size()) +
                                              " group(s), counted from 0");
  // Layout changes are checked against the pages they change now, so that a mistake
  // is reported with the project file's line rather than at the end of a build.
  if (!p.skin.layouts.empty()) BuildSkin(p);
  return p;
}

// ---- globbing -------------------------------------------------------------------

bool MatchComponent(std::string_view pattern, std::string_view name) {
  // Iterative wildcard match with backtracking to the last '*'.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> SplitSlash(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= s.size()) {
    size_t next = s.find('/', at);
    if (next == std::string_view::npos) next = s.size();
    if (next > at) parts.push_back(s.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

bool MatchParts(const std::vector<std::string_view>& pat, size_t pi, const std::vector<std::string_view>& path, size_t qi) {
  if (pi == pat.size()) return qi == path.size();
  if (pat[pi] == "**") {
    for (size_t k = qi; k <= path.size(); ++k)
      if (MatchParts(pat, pi + 1, path, k)) return true;
    return false;
  }
  return qi < path.size() && MatchComponent(pat[pi], path[qi]) && MatchParts(pat, pi + 1, path, qi + 1);
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view path) {
  return MatchParts(SplitSlash(pattern), 0, SplitSlash(path), 0);
}

namespace {

// Walks a source folder depth first, following links. The folders on the way down
// are kept by their canonical paths: a folder met again below itself is a loop.
class SourceWalk {
 public:
  // shownAs: how messages name the folder the walk starts in.
  SourceWalk(std::string shownAs, std::function<bool(const std::string&)> keep, std::vector<SourceMatch>& out,
             std::string& problem)
      : shownAs_(std::move(shownAs)), keep_(std::move(keep)), out_(out), problem_(problem) {}

  // False once a problem is found.
  bool Walk(const fs::path& dir, const std::string& rel) {
    std::error_code ec;
    fs::path canonical = fs::canonical(dir, ec);
    if (ec) return Fail("cannot read the folder " + Shown(rel) + ": " + ec.message());
    for (const auto& [earlier, earlierRel] : above_)
      if (earlier == canonical)
        return Fail(Shown(rel) + " leads back to " + Shown(earlierRel) +
                    " through a link, so the folder would never end; remove the link or point it elsewhere");
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return Fail("cannot read the folder " + Shown(rel) + ": " + ec.message());
    above_.emplace_back(canonical, rel);
    for (const fs::directory_entry& entry : entries) {
      // The path inside the walk, never the text a link holds.
      std::string name = entry.path().filename().string();
      std::string childRel = rel.empty() ? name : rel + "/" + name;
      fs::file_status status = fs::status(entry.path(), ec);  // follows links
      if (status.type() == fs::file_type::not_found) {
        if (keep_(childRel))
          return Fail("the link " + Shown(childRel) + " leads to \"" + fs::read_symlink(entry.path(), ec).string() +
                      "\", which does not exist");
        continue;
      }
      if (ec) return Fail("cannot read " + Shown(childRel) + ": " + ec.message());
      if (fs::is_directory(status)) {
        if (!Walk(entry.path(), childRel)) return false;
      } else if (keep_(childRel)) {
        if (!fs::is_regular_file(status)) return Fail(Shown(childRel) + " is neither a file nor a folder");
        out_.push_back({entry.path(), childRel});
      }
    }
    above_.pop_back();
    return true;
  }

 private:
  bool Fail(const std::string& text) {
    problem_ = text;
    return false;
  }
  std::string Shown(const std::string& rel) const {
    std::string path = shownAs_.empty() ? rel : rel.empty() ? shownAs_ : shownAs_ + "/" + rel;
    return "\"" + (path.empty() ? std::string(".") : path) + "\"";
  }

  std::string shownAs_;
  std::function<bool(const std::string&)> keep_;
  std::vector<SourceMatch>& out_;
  std::string& problem_;
  std::vector<std::pair<fs::path, std::string>> above_;
};

}  // namespace

std::vector<SourceMatch> ExpandSource(const fs::path& baseDir, const std::string& patternText, std::string* problem) {
  std::string pattern = patternText;
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  std::vector<SourceMatch> out;
  std::string found;
  // Names are counted from where the walk starts; messages name paths from the
  // project's folder, as the source does.
  auto walk = [&](const fs::path& dir, const std::string& shownAs, std::function<bool(const std::string&)> keep) {
    SourceWalk(shownAs, std::move(keep), out, found).Walk(dir, "");
  };
  if (pattern.find_first_of("*?") == std::string::npos) {
    fs::path p = baseDir / pattern;
    std::error_code ec;
    fs::file_status status = fs::status(p, ec);
    if (fs::is_regular_file(status))
      out.push_back({p, p.filename().string()});
    else if (fs::is_directory(status))
      walk(p, pattern, [](const std::string&) { return true; });
    else if (ec && status.type() != fs::file_type::not_found)
      found = "cannot read \"" + pattern + "\": " + ec.message();
  } else {
    // The fixed folders before the first wildcard are where the walk starts and what
    // the relative names are counted from.
    std::vector<std::string_view> parts = SplitSlash(pattern);
    fs::path dir = baseDir;
    std::string fixed;
    size_t first = 0;
    while (first < parts.size() && parts[first].find_first_of("*?") == std::string_view::npos) {
      dir /= std::string(parts[first]);
      fixed += (fixed.empty() ? "" : "/") + std::string(parts[first++]);
    }
    std::string rest;
    for (size_t i = first; i < parts.size(); ++i) rest += (rest.empty() ? "" : "/") + std::string(parts[i]);
    std::error_code ec;
    if (fs::is_directory(dir, ec)) walk(dir, fixed, [&](const std::string& rel) { return GlobMatch(rest, rel); });
  }
  if (problem) *problem = found;
  std::sort(out.begin(), out.end(), [](const SourceMatch& a, const SourceMatch& b) { return a.relative < b.relative; });
  return out;
}

Project ReadProjectText(std::string_view text, const std::string& displayName, const fs::path& baseDir) {
  Context ctx{displayName, baseDir};
  toml::table root;
  try {
    root = toml::parse(text, displayName);
  } catch (const toml::parse_error& err) {
    ctx.Fail(int(err.source().begin.line), std::string(err.description()));
  }
  return ReadTable(root, ctx);
}

Project ReadProject(const fs::path& file, const std::string& displayName) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UserError(displayName, 0, "cannot open the project file");
  std::stringstream ss;
  ss << in.rdbuf();
  fs::path base = file.parent_path();
  if (base.empty()) base = ".";
  return ReadProjectText(ss.str(), displayName, base);
}

}  // namespace ferry
