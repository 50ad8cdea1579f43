/*
 * Checks project texts that name places on the target machine, and expands source patterns into
 * files. The path checks split a backslash-separated text into components and test each one
 * against the Windows naming rules in ComponentProblem. They also pair '#' marks into names, which
 * they look up case-insensitively in the words tables. Each check returns an empty string or a
 * clause for the reader's messages. On the source side, a pattern becomes a starting folder plus a
 * '/'-separated glob. SourceWalk walks that folder depth first, keeps each file whose path
 * relative to the start GlobMatch accepts, and ExpandSource sorts the result by that relative
 * name.
 */
#include "builder/project_paths.h"
#include "builder/platform.h"


#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "builder/words.h"

namespace ferry::paths {

namespace {

// ASCII case folding, one byte at a time. The cast to unsigned char keeps bytes above 0x7F from
// reaching tolower as negative values.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Returns the value of the first table word whose name equals the text, ignoring case, or nullopt
// when no word matches.
std::optional<uint32_t> FindNoCase(std::span<const words::Word> table, std::string_view name) {
  for (const words::Word& w : table)
    if (SameNoCase(w.name, name)) return w.value;
  return std::nullopt;
}

// "#Name#" for each word of the table.
std::vector<std::string> Tokens(std::span<const words::Word> table) {
  std::vector<std::string> out;
  for (const words::Word& w : table) out.push_back("#" + std::string(w.name) + "#");
  return out;
}

// Joins the "#Name#" tokens with ", " for the "known variables" and "places" lists in messages.
std::string TokenList(std::span<const words::Word> table) {
  std::string out;
  for (const std::string& t : Tokens(table)) out += (out.empty() ? "" : ", ") + t;
  return out;
}

// Splits on backslashes and keeps the empty pieces: "" gives one empty component, and "a\" gives
// "a" and "". Callers decide what an empty piece means.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find('\\', at);
    if (next == std::string_view::npos) next = path.size();
    out.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  return out;
}

// Any ASCII letter followed by ':', so "C:", "c:x" and "C:\" all count as starting with a drive.
bool StartsWithDrive(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Names Windows keeps for devices, with or without an extension ("nul.txt" too).
bool DeviceName(std::string_view name) {
  // The stem ends at the first dot, so "nul.txt" and "con.tar.gz" are checked as "nul" and "con".
  // A name starting with '.' has an empty stem and matches no device.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL"})
    if (SameNoCase(stem, device)) return true;
  // COM1..COM9 and LPT1..LPT9 only; "COM0" and "COM10" pass.
  if (stem.size() == 4 && (SameNoCase(stem.substr(0, 3), "COM") || SameNoCase(stem.substr(0, 3), "LPT")) &&
      stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}

// No escaping: a quote inside s stays as it is.
std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// One component of a path; empty names are the caller's to judge.
std::string ComponentProblem(std::string_view name, bool wildcards) {
  // The wildcards flag lets '*' and '?' through for patterns; every other character in the set is
  // refused either way.
  if (name == "..") return "\"..\" would climb out of the folder it starts from";
  if (name == ".") return "\".\" is no folder name";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return "Windows does not allow control characters in names";
    if (std::string_view("<>:\"/|").find(c) != std::string_view::npos ||
        (!wildcards && (c == '*' || c == '?')))
      return "Windows does not allow '" + std::string(1, c) + "' in names";
  }
  // "readme." and "docs " fail here because Windows would store them as "readme" and "docs".
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return "Windows drops the dots and spaces at the end of a name, so " + Quoted(name) + " would not keep its name";
  if (DeviceName(name)) return Quoted(name) + " is the name of a device on Windows";
  return "";
}

std::string ComponentsProblem(std::string_view rest, bool wildcards) {
  for (std::string_view c : Components(rest)) {
    // Empty pieces come from doubled, leading or trailing backslashes. Along with ".", they name
    // the same folder and are skipped rather than refused.
    if (c.empty() || c == ".") continue;  // "a\\b" and "a\.\b" are the same folder as "a\b"
    if (std::string problem = ComponentProblem(c, wildcards); !problem.empty()) return problem;
  }
  return "";
}

}  // namespace

std::string BelowFolderProblem(std::string_view path) {
  // The double-backslash test must come before the single one, because every network path also
  // starts with one backslash.
  if (path.starts_with("\\\\")) return "it is a network path";
  if (path.starts_with("\\")) return "it starts at the root of a drive";
  if (StartsWithDrive(path))
    return Quoted(path.substr(0, 2)) + " names a drive" + (path.size() > 2 && path[2] != '\\' ? " (and its current folder)" : "");
  return ComponentsProblem(path, false);
}

std::string NameProblem(std::string_view name) {
  if (name.empty()) return "a name cannot be empty";
  // Both separators are refused here, while ComponentProblem on its own refuses only '/'.
  if (name.find_first_of("\\/") != std::string_view::npos) return "it holds folders; give one name";
  return ComponentProblem(name, false);
}

std::string LiteralVariableProblem(std::string_view text) {
  size_t at = 0;
  for (;;) {
    // '#' marks pair left to right, and a closing mark never opens the next pair. A lone final '#'
    // is ignored here, unlike in VariablesProblem.
    size_t open = text.find('#', at);
    if (open == std::string_view::npos) return "";
    size_t close = text.find('#', open + 1);
    if (close == std::string_view::npos) return "";
    std::string_view name = text.substr(open + 1, close - open - 1);
    // A name known either as a folder variable or as a shortcut place is refused. Unknown "#x#"
    // pairs pass as plain text.
    if (FindNoCase(words::FolderVariables(), name) || FindNoCase(words::ShortcutPlaces(), name))
      return Quoted(text.substr(open, close - open + 1)) + " is not expanded here: it would be a folder of that name";
    at = close + 1;
  }
}

std::string VariablesProblem(std::string_view text) {
  size_t at = 0;
  for (;;) {
    size_t open = text.find('#', at);
    if (open == std::string_view::npos) return "";
    size_t close = text.find('#', open + 1);
    // The position is 1-based: "#AppData" reports character 1.
    if (close == std::string_view::npos)
      return "its '#' at character " + std::to_string(open + 1) +
             " has no partner; a folder variable is written #Name#, as in \"#Program Files#\"";
    std::string_view token = text.substr(open, close - open + 1);
    if (!FindNoCase(words::FolderVariables(), token.substr(1, token.size() - 2))) {
      // Suggest gets the full token with its '#' marks and compares it with the "#Name#" forms of
      // the table.
      std::string hint = words::Suggest(token, Tokens(words::FolderVariables()));
      return Quoted(token) + " is not a folder variable" +
             (hint.empty() ? "; known variables: " + TokenList(words::FolderVariables()) : hint);
    }
    at = close + 1;
  }
}

std::string WholePathProblem(std::string_view path, bool wildcards) {
  // Once this passes, a leading '#' is known to have a partner naming a known variable, so the
  // search for close and the dereference below always find something.
  if (std::string problem = VariablesProblem(path); !problem.empty()) return problem;
  std::string_view rest;
  if (path.starts_with("#")) {
    size_t close = path.find('#', 1);
    std::string_view token = path.substr(0, close + 1);
    // A known variable whose value is not kFolderVariable stands for text rather than a folder and
    // cannot start a path.
    if (*FindNoCase(words::FolderVariables(), token.substr(1, token.size() - 2)) != words::kFolderVariable)
      return Quoted(token) + " is a text, not a folder; start with a folder variable such as \"#AppData#\"";
    rest = path.substr(close + 1);
    // "#AppData#Acme" is refused, but "#AppData#" alone passes with an empty rest.
    if (!rest.empty() && rest[0] != '\\') return "put a backslash after " + Quoted(token);
  } else if (StartsWithDrive(path)) {
    // "C:" and "C:Acme" mean that drive's current folder, so the message offers "C:\" and
    // "C:\Acme" instead.
    if (path.size() == 2 || path[2] != '\\')
      return Quoted(path.substr(0, 2)) + " without a backslash means the current folder of that drive; write " +
             Quoted(std::string(path.substr(0, 2)) + "\\" + std::string(path.substr(2)));
    rest = path.substr(2);
  } else if (path.starts_with("\\\\")) {
    // Components of "\\server\share\x" after the two backslashes are "server", "share", "x". An
    // empty server ("\\\share") or a missing share fails here.
    std::vector<std::string_view> parts = Components(path.substr(2));
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty())
      return "a network path needs a server and a share, as in \"\\\\server\\share\"";
    // The server and share stay in rest, so their names go through the same component rules.
    rest = path.substr(2);
  } else if (path.starts_with("\\")) {
    return "it starts at the root of whichever drive is current";
  } else {
    return "it is relative to whatever folder is current when installing; start it with a folder variable such as "
           "\"#Program Files#\", a drive such as \"C:\\\" or a network path such as \"\\\\server\\share\"";
  }
  return ComponentsProblem(rest, wildcards);
}

// Only variables and ".." are checked, so a plain name such as "acme.ini" and a whole path such as
// "#Windows#\acme.ini" both pass.
std::string TargetFileProblem(std::string_view path) {
  if (std::string problem = VariablesProblem(path); !problem.empty()) return problem;
  for (std::string_view c : Components(path))
    if (c == "..") return "\"..\" would climb out of the folder it starts from";
  return "";
}

std::string ShortcutFolderProblem(std::string_view folder) {
  // A text without a leading '#' is a folder below a base folder: below-folder rules, then no
  // known #Name# inside it.
  if (!folder.starts_with("#")) {
    if (std::string problem = BelowFolderProblem(folder); !problem.empty()) return problem;
    return LiteralVariableProblem(folder);
  }
  size_t close = folder.find('#', 1);
  if (close == std::string_view::npos)
    return "its '#' has no partner; a shortcut place is written #Name#, as in \"#Start Menu#\"";
  std::string_view token = folder.substr(0, close + 1);
  // Looked up in ShortcutPlaces, not FolderVariables, so "#AppData#" is refused here even though
  // it is a folder variable.
  auto place = FindNoCase(words::ShortcutPlaces(), token.substr(1, token.size() - 2));
  if (!place) {
    std::string hint = words::Suggest(token, Tokens(words::ShortcutPlaces()));
    return Quoted(token) + " is not a shortcut place" +
           (hint.empty() ? "; places: " + TokenList(words::ShortcutPlaces()) : hint);
  }
  std::string_view rest = folder.substr(close + 1);
  // For a kPlaceAlone place, any rest, even a lone "\", is refused.
  if (*place == words::kPlaceAlone && !rest.empty())
    return Quoted(token) + " takes no folder below it";
  // "#Desktop#\Tools" leaves rest "Tools". The one backslash is dropped so the rest is checked as
  // a path below a folder rather than as a drive root.
  if (rest.starts_with("\\")) rest.remove_prefix(1);
  if (std::string problem = BelowFolderProblem(rest); !problem.empty()) return problem;
  return LiteralVariableProblem(rest);
}

// Example: ".\docs\\x\" splits into ".", "docs", "", "x", ""; the kept pieces are joined as
// "docs\x". A text made only of dots and backslashes gives "".
std::string Tidy(std::string_view path) {
  std::string out;
  for (std::string_view c : Components(path)) {
    if (c.empty() || c == ".") continue;
    if (!out.empty()) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace ferry::paths

namespace ferry {

namespace fs = std::filesystem;

namespace {

// ---- source patterns ------------------------------------------------------------

// One component against one name: '*' stands for any run of bytes and '?' for one
// byte, and neither crosses a '/' since the name holds none. Every other character,
// '[' and '\\' too, is itself, as it is in Windows file names ("report [draft].txt"):
// the project's patterns know *, ? and ** only.
bool MatchComponent(std::string_view pattern, std::string_view name) {
  // Greedy scan with backtracking to the last '*'. Example: "a*c" against "abbc": 'a' matches, '*'
  // is saved at name position 1, 'c' misses 'b' twice, each miss moves the star's start by one
  // byte, then 'c' matches and the pattern is used up.
  size_t p = 0, n = 0;
  // Where the last '*' was and the name position it was last tried at: on a mismatch
  // it takes one more byte.
  size_t star = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    // '?' takes any one byte; a '*' in the pattern never matches a '*' in the name as a literal.
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Unlike Components, this drops empty pieces, so "a//b/" and "/a/b" both give "a", "b".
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

// Compares pattern parts from pi with path parts from qi. Both must run out together, so "*.txt"
// does not match "d/a.txt".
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

// An empty pattern matches only an empty path, since both split to no parts.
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
    // The canonical path resolves links, so a folder reached again through a link compares equal
    // to the one above it.
    fs::path canonical = fs::canonical(dir, ec);
    if (ec) return Fail("cannot read the folder " + Shown(rel) + ": " + ec.message());
    // above_ holds only the folders on the current way down, not every folder seen, so two links
    // to the same folder from different branches are both walked.
    for (const auto& [earlier, earlierRel] : above_)
      if (earlier == canonical)
        return Fail(Shown(rel) + " leads back to " + Shown(earlierRel) +
                    " through a link, so the folder would never end; remove the link or point it elsewhere");
    std::vector<fs::directory_entry> entries;
    // The whole listing is read before any recursion, so a listing error is found before anything
    // is added for this folder.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return Fail("cannot read the folder " + Shown(rel) + ": " + ec.message());
    // Pushed after the listing succeeds and popped after all children, so above_ stays the chain
    // from the start down to dir.
    above_.emplace_back(canonical, rel);
    for (const fs::directory_entry& entry : entries) {
      // The path inside the walk, never the text a link holds.
      std::string name = entry.path().filename().string();
      std::string childRel = rel.empty() ? name : rel + "/" + name;
      // A link to nothing comes back as not_found. It is handled before ec is looked at, so it is
      // reported as a dead link rather than a read failure.
      fs::file_status status = fs::status(entry.path(), ec);  // follows links
      if (status.type() == fs::file_type::not_found) {
        // A dead link fails only when the pattern would have taken it; otherwise it is skipped.
        if (keep_(childRel))
          return Fail("the link " + Shown(childRel) + " leads to \"" + fs::read_symlink(entry.path(), ec).string() +
                      "\", which does not exist");
        continue;
      }
      if (ec) return Fail("cannot read " + Shown(childRel) + ": " + ec.message());
      // Folders are always walked, whether or not keep_ accepts their own name, because files
      // below them may match.
      if (fs::is_directory(status)) {
        if (!Walk(entry.path(), childRel)) return false;
      } else if (keep_(childRel)) {
        if (!fs::is_regular_file(status)) return Fail(Shown(childRel) + " is neither a file nor a folder");
        // relative is the path inside the walk, so a file behind a link is named by where the link
        // sits.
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
    // Example: shownAs "assets" and rel "img/a.png" give "\"assets/img/a.png\"". With both empty,
    // the name shown is ".".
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

// problem always receives found at the end, so it is "" after a run with no failure.
std::vector<SourceMatch> ExpandSource(const fs::path& baseDir, const std::string& patternText, std::string* problem) {
  std::string pattern = patternText;
  // Windows separators in the project become '/' so that SplitSlash and GlobMatch see one kind.
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  std::vector<SourceMatch> out;
  std::string found;
  // Names are counted from where the walk starts; messages name paths from the
  // project's folder, as the source does.
  auto walk = [&](const fs::path& dir, const std::string& shownAs, std::function<bool(const std::string&)> keep) {
    SourceWalk(shownAs, std::move(keep), out, found).Walk(dir, "");
  };
  // Without '*' or '?' the pattern names one file or folder. A file's relative name is just its
  // file name; a folder's files are named below that folder.
  if (pattern.find_first_of("*?") == std::string::npos) {
    fs::path p = baseDir / platform::PathFromUtf8(pattern);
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
    // A fixed part that is not an existing folder yields no matches and no problem.
    if (fs::is_directory(dir, ec)) walk(dir, fixed, [&](const std::string& rel) { return GlobMatch(rest, rel); });
  }
  if (problem) *problem = found;
  // Sorting by relative name makes the order independent of the order in which directories list
  // their entries.
  std::sort(out.begin(), out.end(), [](const SourceMatch& a, const SourceMatch& b) { return a.relative < b.relative; });
  return out;
}

}  // namespace ferry
