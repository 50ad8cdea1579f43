// The reader's tools for the TOML of a project file: a table that knows the keys it
// may hold, typed getters that refuse a wrong value with its line, and parsers of the
// small values keys hold (colours, registry paths, byte lists). Shared by the files
// that read a project into its model; not used elsewhere.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Debian's toml++ 3.3 installs toml.h; newer releases also name it toml.hpp.
#if __has_include(<toml++/toml.hpp>)
#include <toml++/toml.hpp>
#else
#include <toml++/toml.h>
#endif

#include "builder/errors.h"
#include "builder/project_model.h"
#include "builder/words.h"

namespace ferry::reading {

namespace fs = std::filesystem;

// "a string", "an integer", ... for messages about a value of the wrong type.
std::string TypeName(const toml::node& n);
// "a, b, c"
std::string Join(const std::vector<std::string>& items);
// The words of a table, for "did you mean".
std::vector<std::string> Names(std::span<const words::Word> table);
using words::Suggest;

// Reading context: the file's name for messages and the folder sources are found in,
// and the mistakes found so far. A part of the project that does not depend on the
// others (a table, a [[files]] entry, a registry value) is read through Attempt: its
// first mistake is kept and reading goes on with the next part, so that one run
// reports every such mistake, not just the first.
struct Context {
  std::string file;
  fs::path baseDir;
  mutable std::vector<UserError> mistakes;

  [[noreturn]] void Fail(int line, const std::string& message) const { throw UserError(file, line, message); }
  [[noreturn]] void Fail(const toml::node& n, const std::string& message) const {
    Fail(int(n.source().begin.line), message);
  }

  // Runs read(); a mistake it throws is kept. True when it read without one.
  template <typename Read>
  bool Attempt(Read&& read) const {
    try {
      read();
      return true;
    } catch (const UserError& e) {
      mistakes.push_back(e);
      return false;
    }
  }

  // Throws the mistakes kept so far, if any: the first by line, carrying the others.
  void ThrowMistakes() const;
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

  // Each unknown key is a mistake of its own (kept in the context): with the nearest
  // known key when one is close, else the known keys when they are few.
  void Finish() const {
    for (auto&& [k, v] : t_) {
      std::string key(k.str());
      if (std::find(known_.begin(), known_.end(), key) != known_.end()) continue;
      ctx_.Attempt([&] { ctx_.Fail(int(k.source().begin.line), UnknownKey(key)); });
    }
  }

  std::string UnknownKey(const std::string& key) const;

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

  // A word from a table of words: the number it stands for.
  std::optional<uint32_t> Word(std::string_view key, std::span<const words::Word> table, std::string_view what) const {
    auto s = String(key);
    if (!s) return std::nullopt;
    if (auto v = words::Find(table, *s)) return v;
    ctx_.Fail(*Node(key), "unknown " + std::string(what) + " \"" + *s + "\"" + Suggest(*s, Names(table)) + "; valid " +
                              std::string(what) + "s: " + words::List(table));
  }

  // The same word, kept as the word.
  std::optional<std::string> WordText(std::string_view key, std::span<const words::Word> table,
                                      std::string_view what) const {
    if (!Word(key, table, what)) return std::nullopt;
    return String(key);
  }

  // Boolean keys named after flag words: each one given turns its word on or off.
  void Flags(std::span<const words::Word> table, model::FlagWords& out,
             const std::set<std::string_view>& skip = {}) const {
    for (const auto& w : table) {
      if (skip.count(w.name)) continue;
      if (auto b = Bool(w.name)) out.Set(w.name, *b);
    }
  }

  static std::string Quote(std::string_view key) { return "\"" + std::string(key) + "\""; }

 private:
  const Context& ctx_;
  const toml::table& t_;
  std::string where_;
  std::vector<std::string> known_;
};

// The keys named after a table's flag words, but those in skip.
std::vector<std::string> FlagKeys(std::span<const words::Word> table, const std::set<std::string_view>& skip = {});
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

// ---- small values ----------------------------------------------------------------

// A key's text "#RRGGBB" as red, green, blue.
std::array<uint8_t, 3> ParseColour(const Table& t, std::string_view key, std::string_view text);
// A colour key: "#RRGGBB", or "system" for the system's own colour (0xFFFFFFFF).
std::optional<uint32_t> ColourOrSystem(const Table& t, std::string_view key);

// "HKLM\Software\Acme" -> root word and path.
model::KeyPath ParseRegistryPath(const Context& ctx, const toml::node& n, std::string_view what, const std::string& text);
// "1.2.3.4": up to four numbers 0..65535.
FileVersionNumber ParseVersion(const Context& ctx, const toml::node& n, const std::string& text);

std::string Backslashes(std::string s);

// Refuses a text that would lead somewhere else on the target machine than the key
// means: "<what> must be <rule>, not "<value>": <problem>".
void CheckPlace(const Context& ctx, const toml::node& n, const std::string& what, const std::string& rule,
                const std::string& value, const std::string& problem);
// A folder below another one, where folder variables are not expanded.
std::string BelowFolderProblem(const std::string& path);

// A text file named by a key (a licence, an information text).
std::string ReadTextFile(const Context& ctx, const toml::node& n, const fs::path& p);
// Bytes given as hex text ("01 ff 2a", "01,ff,2a", "01ff2a": each group between
// spaces and commas an even number of hex digits) or as an array of integers 0..255.
std::string ReadByteList(const Table& t, std::string_view key);
// Text without line breaks, for INI names and values.
void RejectLineBreaks(const Table& t, std::string_view key, const std::string& text);

// The longest name the installer takes for a file.
constexpr size_t kMaxPath = 259;

// ---- the parts of a project, each read by its own file ------------------------------

// [[files]] tables under `key`; `folders` and the files of a group.
void ReadFiles(const Table& parent, std::string_view key, std::vector<model::File>& out);
void ReadFolders(const Table& parent, std::vector<model::File>& out);
// [[registry]], [[ini]] and [[file-edit]].
void ReadRegistryEntries(const Table& parent, std::vector<model::RegistryEntry>& out);
void ReadIniEntries(const Table& parent, std::vector<model::IniEntry>& out);
void ReadFileEdits(const Table& parent, std::vector<model::FileEdit>& out);
// [skin], [[layout]] and [[background]]: the pictures read and checked.
void ReadSkin(const Table& t, Skin& skin);
void ReadLayouts(const Table& top, Skin& skin);
void ReadBackgrounds(const Table& top, const std::array<uint8_t, 3>& behind, std::vector<Background>& out);

}  // namespace ferry::reading
