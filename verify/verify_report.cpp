// The reports of `ferry verify`: text for a terminal, JSON for tools, one
// self-contained HTML page for people. Everything shown comes from the installer or
// the system it ran in, so the HTML page escapes every string it writes.
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "verify/verify.h"

namespace ferry::wine {

namespace {

// Added prints "+", removed "-", anything else (a change) "~".
const char* Mark(Change c) { return c == Change::Added ? "+" : c == Change::Removed ? "-" : "~"; }

// Always the exact byte count, never rounded.
std::string Size(uint64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu bytes", (unsigned long long)n);
  return text;
}

// "C:\a\b.txt" -> {"C:\a\", "b.txt"}.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  // The folder part keeps its trailing backslash. A path with no backslash has an empty folder and
  // is all name.
  const size_t at = path.find_last_of('\\');
  if (at == std::string::npos) return {"", path};
  return {path.substr(0, at + 1), path.substr(at + 1)};
}

// Type and data side by side, such as "REG_SZ C:\App".
std::string ValueText(const RegistryValue& v) { return v.type + " " + v.data; }

// An empty name is the key's default value. Removed shows the old value, changed shows old -> new,
// and added shows the new value.
std::string ValueLine(const ValueChange& v) {
  std::string line = (v.name.empty() ? std::string("(default)") : v.name) + " = ";
  if (v.change == Change::Removed) return line + ValueText(v.oldValue);
  if (v.change == Change::Changed) return line + ValueText(v.oldValue) + "  ->  " + ValueText(v.value);
  return line + ValueText(v.value);
}

// Folders show only their name with a backslash. A removed file shows its old size, since it has
// no new one.
std::string FileLine(const FileChange& f) {
  const std::string name = SplitPath(f.path).second;
  if (f.folder) return name + "\\  (folder)";
  if (f.change == Change::Changed) return name + "  " + Size(f.oldSize) + " -> " + Size(f.size);
  return name + "  " + Size(f.change == Change::Removed ? f.oldSize : f.size);
}

// A removed shortcut shows only its path. An unreadable target shows "(no target read)" instead of
// nothing.
std::string ShortcutLine(const ShortcutChange& s) {
  std::string line = s.path;
  if (s.change != Change::Removed) {
    line += "  ->  " + (s.target.target.empty() ? std::string("(no target read)") : s.target.target);
    if (!s.target.arguments.empty()) line += " " + s.target.arguments;
  }
  return line;
}

// Reads as "FILE  [SECTION] KEY=VALUE", following the same old/new rule as ValueLine.
std::string IniLine(const IniChange& c) {
  std::string line = c.file + "  [" + c.section + "] " + c.key + "=";
  if (c.change == Change::Removed) return line + c.oldValue;
  if (c.change == Change::Changed) return line + c.oldValue + "  ->  " + c.value;
  return line + c.value;
}

// The changes of one report section as lines, grouped: files by folder, values by key.
struct Group {
  // The folder or registry key printed above the group's lines.
  std::string title;
  std::vector<std::pair<std::string, bool>> lines;  // text, flagged (a leftover not allowed)
};

// std::map sorts the groups by folder text, while lines inside a group keep the order of c.files.
// Example: C:\App\a.dll and C:\App\b.dll share the group "C:\App\". Lines are only flagged in the
// leftovers section, and only when they are not allowed.
std::vector<Group> FileGroups(const Changes& c, bool leftovers) {
  std::map<std::string, Group> byFolder;
  for (const FileChange& f : c.files) {
    // operator[] makes the group when its folder's first file arrives; title is set each time to
    // the same text.
    Group& g = byFolder[SplitPath(f.path).first];
    g.title = SplitPath(f.path).first;
    g.lines.push_back({std::string(Mark(f.change)) + " " + FileLine(f) + (f.allowed ? "  (allowed)" : ""),
                       leftovers && !f.allowed});
  }
  std::vector<Group> out;
  for (auto& [k, g] : byFolder) out.push_back(std::move(g));
  return out;
}

// Key lines go in before value lines, so a key's own added or removed line leads its group. Groups
// are sorted by key text.
std::vector<Group> RegistryGroups(const Changes& c, bool leftovers) {
  std::map<std::string, Group> byKey;
  for (const KeyChange& k : c.keys) {
    Group& g = byKey[k.key];
    g.title = k.key;
    g.lines.push_back({std::string(Mark(k.change)) + " (key " + ChangeWord(k.change) + ")" +
                           (k.allowed ? "  (allowed)" : ""),
                       leftovers && !k.allowed});
  }
  for (const ValueChange& v : c.values) {
    Group& g = byKey[v.key];
    g.title = v.key;
    // Nothing is added for an entry that is not allowed. An allowed entry gets the
    // temporary-renames explanation when OnlyTemporaryRenames holds, and "(allowed)" otherwise.
    const char* note = !v.allowed                ? ""
                       : OnlyTemporaryRenames(v) ? "  (temporary files removed at the next restart)"
                                                 : "  (allowed)";
    g.lines.push_back({std::string(Mark(v.change)) + " " + ValueLine(v) + note,
                       leftovers && !v.allowed});
  }
  std::vector<Group> out;
  for (auto& [k, g] : byKey) out.push_back(std::move(g));
  return out;
}

// INI changes stay one flat list, not grouped by file.
std::vector<std::pair<std::string, bool>> IniLines(const Changes& c, bool leftovers) {
  std::vector<std::pair<std::string, bool>> out;
  for (const IniChange& i : c.ini)
    out.push_back({std::string(Mark(i.change)) + " " + IniLine(i) + (i.allowed ? "  (allowed)" : ""),
                   leftovers && !i.allowed});
  return out;
}

// Shortcut lines are never flagged: they are only shown for the installation.
std::vector<std::string> ShortcutLines(const Changes& c) {
  std::vector<std::string> out;
  for (const ShortcutChange& s : c.shortcuts) out.push_back(std::string(Mark(s.change)) + " " + ShortcutLine(s));
  return out;
}

// Built only from the installation's changes: exit code -2, plus every value IsRestartRequest
// accepts.
std::vector<std::string> RestartLines(const VerifyResult& r) {
  std::vector<std::string> out;
  if (r.install.exitCode == -2) out.push_back("the installer asks for a restart (exit code -2)");
  for (const ValueChange& v : r.installed.values)
    if (IsRestartRequest(v)) out.push_back(std::string(Mark(v.change)) + " " + v.key + "  " + ValueLine(v));
  return out;
}

// Only added keys count, matched case-sensitively. The name is the text after the first
// "\Uninstall\", whose 11 characters are skipped: ...\CurrentVersion\Uninstall\App gives "App".
std::vector<std::string> AddRemoveLines(const Changes& c) {
  std::vector<std::string> out;
  for (const KeyChange& k : c.keys) {
    const size_t at = k.key.find("\\Uninstall\\");
    if (k.change == Change::Added && at != std::string::npos && k.key.find("CurrentVersion\\Uninstall\\") != std::string::npos)
      out.push_back(k.key.substr(at + 11));
  }
  return out;
}

// For example "setup.exe /VERYSILENT  ->  exit 0 (installed)".
std::string RunLine(const ProgramRun& p) {
  std::string line = p.command + "  ->  exit " + std::to_string(p.exitCode) + " (" + p.meaning + ")";
  return line;
}

// EVP_EncodeBlock writes 4 characters for every 3 bytes, padded, and then a NUL, hence
// 4*ceil(n/3)+1: 5 bytes need 8 characters and a buffer of 9. Resizing to the returned length
// drops the NUL; a negative return gives an empty string.
std::string Base64(const std::vector<uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), int(bytes.size()));
  out.resize(size_t(n < 0 ? 0 : n));
  return out;
}

}  // namespace

// Works byte by byte, so multi-byte UTF-8 passes through unchanged. Because both quote characters
// are escaped, the result also fits inside attribute values.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Sections come in a fixed order: the installation run, its changes, the uninstall runs, the
// leftovers, then the result line with the reasons when the status is not 0. "! " marks each
// leftover that is not allowed.
std::string ReportText(const VerifyResult& r) {
  std::string out = "ferry verify " + r.installer + " (" + r.mode + ")\n\n";
  auto section = [&](const std::string& title) { out += "== " + title + "\n"; };
  auto line = [&](const std::string& indent, const std::string& text, bool flagged = false) {
    out += indent + (flagged ? "! " : "") + text + "\n";
  };
  // Empty changes print "nothing". Shortcuts are listed only when leftovers is false.
  auto changes = [&](const Changes& c, bool leftovers) {
    if (c.Empty()) {
      line("  ", "nothing");
      return;
    }
    const auto files = FileGroups(c, leftovers);
    if (!files.empty()) line("  ", "files:");
    for (const Group& g : files) {
      line("    ", g.title);
      for (const auto& [text, flagged] : g.lines) line("      ", text, flagged);
    }
    const auto shortcuts = ShortcutLines(c);
    if (!shortcuts.empty() && !leftovers) {
      line("  ", "shortcuts:");
      for (const std::string& s : shortcuts) line("    ", s);
    }
    const auto keys = RegistryGroups(c, leftovers);
    if (!keys.empty()) line("  ", "registry:");
    for (const Group& g : keys) {
      line("    ", g.title);
      for (const auto& [text, flagged] : g.lines) line("      ", text, flagged);
    }
    const auto ini = IniLines(c, leftovers);
    if (!ini.empty()) line("  ", "INI entries:");
    for (const auto& [text, flagged] : ini) line("    ", text, flagged);
  };

  section("installation");
  line("  ", RunLine(r.install));
  for (const std::string& b : r.install.boxes) line("  ", "message box: " + b);
  for (const std::string& p : r.install.stillRunning) line("  ", "still running afterwards: " + p);
  out += "\n";
  section("what the installation changed");
  changes(r.installed, false);
  const auto addRemove = AddRemoveLines(r.installed);
  // " none" goes on the heading itself when there are no entries.
  line("  ", "Add/Remove Programs entries:" + std::string(addRemove.empty() ? " none" : ""));
  for (const std::string& a : addRemove) line("    ", a);
  const auto restart = RestartLines(r);
  line("  ", "restart requests:" + std::string(restart.empty() ? " none" : ""));
  for (const std::string& s : restart) line("    ", s);
  // Only the exact mode "wizard" has pictures, so a group-only walk prints no page count.
  if (r.mode == "wizard") {
    line("  ", "wizard pages: " + std::to_string(r.pages.size()) + " pictures (in the HTML report)");
  }
  out += "\n";
  section("uninstallation");
  if (r.uninstalls.empty()) line("  ", "no uninstaller was registered");
  for (const ProgramRun& u : r.uninstalls) {
    line("  ", RunLine(u));
    for (const std::string& b : u.boxes) line("    ", "message box: " + b);
    for (const std::string& p : u.stillRunning) line("    ", "still running afterwards: " + p);
  }
  out += "\n";
  // The heading is in capitals only when something not allowed was left.
  section(r.leftoverCount ? "LEFT BEHIND by the uninstallation (! marks each)" : "left behind by the uninstallation");
  changes(r.leftovers, true);
  out += "\n";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", r.seconds);
  if (r.status == kVerifyClean) {
    out += "result: clean (exit 0) in " + std::string(seconds) + "\n";
  } else {
    out += "result: FAILED (exit " + std::to_string(r.status) + ") in " + seconds + "\n";
    for (const std::string& why : r.reasons) out += "  " + why + "\n";
  }
  return out;
}

// Sizes and values appear only where they exist: added entries have no old one, removed entries no
// new one, and folders have no sizes. Pages list only name and size, never the PNG bytes.
std::string ReportJson(const VerifyResult& r) {
  using nlohmann::json;
  auto run = [](const ProgramRun& p) {
    return json{{"command", p.command}, {"exit_code", p.exitCode}, {"timed_out", p.timedOut},
                {"meaning", p.meaning},  {"message_boxes", p.boxes}, {"still_running", p.stillRunning}};
  };
  auto value = [](const RegistryValue& v) { return json{{"type", v.type}, {"data", v.data}}; };
  auto changes = [&](const Changes& c) {
    json files = json::array(), keys = json::array(), values = json::array(), ini = json::array(),
         shortcuts = json::array();
    for (const FileChange& f : c.files) {
      json j{{"change", ChangeWord(f.change)}, {"path", f.path}, {"folder", f.folder}, {"allowed", f.allowed}};
      if (!f.folder) {
        if (f.change != Change::Removed) j["size"] = f.size;
        if (f.change != Change::Added) j["old_size"] = f.oldSize;
      }
      files.push_back(j);
    }
    for (const KeyChange& k : c.keys) keys.push_back({{"change", ChangeWord(k.change)}, {"key", k.key}, {"allowed", k.allowed}});
    for (const ValueChange& v : c.values) {
      json j{{"change", ChangeWord(v.change)}, {"key", v.key}, {"name", v.name}, {"allowed", v.allowed},
             {"restart_request", IsRestartRequest(v)}};
      if (v.change != Change::Removed) j["value"] = value(v.value);
      if (v.change != Change::Added) j["old_value"] = value(v.oldValue);
      values.push_back(j);
    }
    for (const IniChange& i : c.ini) {
      json j{{"change", ChangeWord(i.change)}, {"file", i.file}, {"section", i.section}, {"key", i.key},
             {"allowed", i.allowed}};
      if (i.change != Change::Removed) j["value"] = i.value;
      if (i.change != Change::Added) j["old_value"] = i.oldValue;
      ini.push_back(j);
    }
    for (const ShortcutChange& s : c.shortcuts)
      shortcuts.push_back({{"change", ChangeWord(s.change)}, {"path", s.path}, {"target", s.target.target},
                           {"arguments", s.target.arguments}, {"working_folder", s.target.folder}});
    return json{{"files", files}, {"keys", keys}, {"values", values}, {"ini", ini}, {"shortcuts", shortcuts}};
  };
  json pages = json::array();
  for (const PagePicture& p : r.pages) pages.push_back({{"name", p.name}, {"width", p.width}, {"height", p.height}});
  json uninstalls = json::array();
  for (const ProgramRun& u : r.uninstalls) uninstalls.push_back(run(u));
  json j{{"installer", r.installer},
         {"mode", r.mode},
         {"install", run(r.install)},
         {"installed", changes(r.installed)},
         {"add_remove_entries", AddRemoveLines(r.installed)},
         {"restart_requests", RestartLines(r)},
         {"pages", pages},
         {"uninstalls", uninstalls},
         {"leftovers", changes(r.leftovers)},
         {"leftover_count", r.leftoverCount},
         {"seconds", r.seconds},
         {"status", r.status},
         {"reasons", r.reasons}};
  // Names from the system are not always valid UTF-8: such bytes are replaced.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The Content-Security-Policy allows no scripts and no outside loads, only data: images and inline
// styles. Every string from the result goes through E.
std::string ReportHtml(const VerifyResult& r) {
  const auto E = HtmlEscaped;
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'\">\n"
      "<title>ferry verify: " + E(r.installer) + "</title>\n<style>\n"
      "body{font-family:sans-serif;margin:2em;max-width:70em;color:#222;background:#fff}\n"
      "h1{font-size:1.5em} h2{font-size:1.2em;border-bottom:1px solid #ccc;margin-top:1.5em}\n"
      ".verdict{padding:.8em 1em;border-radius:6px;font-weight:bold;font-size:1.1em}\n"
      ".clean{background:#d9f2d9;color:#14561a} .failed{background:#fbdcdc;color:#8a1010}\n"
      "table{border-collapse:collapse;margin:.3em 0 1em} td,th{padding:.15em .6em;text-align:left;vertical-align:top}\n"
      "th{background:#f0f0f0} tr.left td{background:#fbdcdc;color:#8a1010;font-weight:bold}\n"
      ".path{font-family:monospace} .folder{font-family:monospace;font-weight:bold;padding-top:.5em}\n"
      "figure{display:inline-block;margin:.5em;border:1px solid #ccc;padding:.3em;vertical-align:top}\n"
      "figcaption{text-align:center;font-size:.9em;color:#555}\n"
      "</style></head><body>\n";
  h += "<h1>ferry verify: <span class=\"path\">" + E(r.installer) + "</span> (" + E(r.mode) + ")</h1>\n";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", r.seconds);
  if (r.status == kVerifyClean) {
    h += "<p class=\"verdict clean\">Clean: installed, and the uninstallation left nothing behind (exit 0, " +
         std::string(seconds) + ").</p>\n";
  } else {
    // A failure lists each reason as an escaped list item.
    h += "<div class=\"verdict failed\">Failed (exit " + std::to_string(r.status) + ", " + seconds + "):<ul>";
    for (const std::string& why : r.reasons) h += "<li>" + E(why) + "</li>";
    h += "</ul></div>\n";
  }
  // One table per program run: command, exit code with its meaning, then a row per message box and
  // per program still running.
  auto runTable = [&](const ProgramRun& p) {
    std::string t = "<table><tr><th>command</th><td class=\"path\">" + E(p.command) + "</td></tr>"
                    "<tr><th>exit code</th><td>" + std::to_string(p.exitCode) + " (" + E(p.meaning) + ")</td></tr>";
    for (const std::string& b : p.boxes) t += "<tr><th>message box</th><td>" + E(b) + "</td></tr>";
    for (const std::string& s : p.stillRunning) t += "<tr><th>still running</th><td>" + E(s) + "</td></tr>";
    return t + "</table>\n";
  };
  // An empty list writes nothing, not even its heading.
  auto groups = [&](const std::string& title, const std::vector<Group>& list) {
    if (list.empty()) return;
    h += "<h3>" + E(title) + "</h3><table>\n";
    for (const Group& g : list) {
      h += "<tr><td class=\"folder\">" + E(g.title) + "</td></tr>\n";
      for (const auto& [text, flagged] : g.lines)
        h += std::string("<tr") + (flagged ? " class=\"left\"" : "") + "><td class=\"path\">" + E(text) + "</td></tr>\n";
    }
    h += "</table>\n";
  };
  auto lines = [&](const std::string& title, const std::vector<std::pair<std::string, bool>>& list) {
    if (list.empty()) return;
    h += "<h3>" + E(title) + "</h3><table>\n";
    for (const auto& [text, flagged] : list)
      h += std::string("<tr") + (flagged ? " class=\"left\"" : "") + "><td class=\"path\">" + E(text) + "</td></tr>\n";
    h += "</table>\n";
  };
  // Wraps plain strings as unflagged lines for lines().
  auto plain = [](const std::vector<std::string>& v) {
    std::vector<std::pair<std::string, bool>> out;
    for (const std::string& s : v) out.push_back({s, false});
    return out;
  };
  auto changes = [&](const Changes& c, bool leftovers) {
    if (c.Empty()) {
      h += "<p>Nothing.</p>\n";
      return;
    }
    groups("Files", FileGroups(c, leftovers));
    if (!leftovers) lines("Shortcuts", plain(ShortcutLines(c)));
    groups("Registry", RegistryGroups(c, leftovers));
    lines("INI entries", IniLines(c, leftovers));
  };

  h += "<h2>Installation</h2>\n" + runTable(r.install);
  h += "<h2>What the installation changed</h2>\n";
  changes(r.installed, false);
  const auto addRemove = AddRemoveLines(r.installed);
  // Unlike the change groups, these two always appear, with a "none" row when empty.
  lines("Add/Remove Programs entries", plain(addRemove.empty() ? std::vector<std::string>{"none"} : addRemove));
  const auto restart = RestartLines(r);
  lines("Restart requests", plain(restart.empty() ? std::vector<std::string>{"none"} : restart));
  if (r.mode == "wizard") {
    h += "<h2>Wizard pages (" + std::to_string(r.pages.size()) + ")</h2>\n";
    int n = 0;
    for (const PagePicture& p : r.pages) {
      const std::string number = std::to_string(++n);
      // The size attributes come from the decoded bitmap, and the PNG is inlined as a base64 data
      // URI, which img-src data: permits.
      h += "<figure><img alt=\"page " + number + "\" width=\"" + std::to_string(p.width) +
           "\" height=\"" + std::to_string(p.height) + "\" src=\"data:image/png;base64," + Base64(p.png) +
           "\"><figcaption>page " + number + "</figcaption></figure>\n";
    }
  }
  h += "<h2>Uninstallation</h2>\n";
  // A missing uninstaller is shown in the failure style.
  if (r.uninstalls.empty()) h += "<p class=\"verdict failed\">No uninstaller was registered.</p>\n";
  for (const ProgramRun& u : r.uninstalls) h += runTable(u);
  h += std::string("<h2>") + (r.leftoverCount ? "Left behind by the uninstallation" : "Left behind: nothing") +
       "</h2>\n";
  // Leftovers are listed whenever anything changed, even when all of it is allowed; in that case
  // the heading says "nothing" while the allowed entries still appear below.
  if (!r.leftovers.Empty() || r.leftoverCount) changes(r.leftovers, true);
  // The prefix path and a note that temporary folders and caches are left out of the comparison
  // close the page.
  h += "<p style=\"color:#777;font-size:.85em\">Prefix: <span class=\"path\">" + E(r.prefix) +
       "</span>. Temporary folders and Wine's caches are not compared.</p>\n</body></html>\n";
  return h;
}

}  // namespace ferry::wine
