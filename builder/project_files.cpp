// [[files]] and "folders": the entries of a group's file list, with their sources
// found on disk, their shortcuts and actions, and the version block of a file that is
// checked against an installed one (completed from the file's own version resource).
#include <algorithm>
#include <cctype>

#include "builder/platform.h"
#include "builder/project_paths.h"
#include "builder/project_reading.h"
#include "format/file_entry.h"

namespace ferry::reading {

namespace {

// Entry flags that t.Flags does not read as boolean keys of a [[files]] table: some of these names
// are keys with another meaning there ("folder", a custom folder's path) or in the shortcut table
// ("desktop-all-users").
const std::set<std::string_view> kEntryFlagsByOtherKeys = {"folder", "external-data", "start-menu-all-users",
                                                           "desktop-all-users", "used-in-place"};

// The keys a [[files]] table may hold: the fixed keys plus one key for each entry flag, apart from
// the flags listed above.
std::vector<std::string> FileKeys() {
  return std::vector<std::string>{"source", "name", "into", "destination", "folder", "keep-folders",
                                  "compression", "os", "version", "language", "language-codepage", "hidden",
                                  "read-only", "registration", "shortcut", "action", "patch-of", "patch-of-group", "patch", "external"} +
         FlagKeys(words::EntryFlags(), kEntryFlagsByOtherKeys);
}

// Keys a shortcut table may hold; start-menu and desktop links share "name", while the desktop
// link has its own arguments, icon, window and all-users keys.
const std::vector<std::string> kShortcutKeys = {"start-menu", "name",    "arguments",         "icon",
                                                "icon-index", "window",  "all-users",         "desktop",
                                                "desktop-arguments",     "desktop-icon",      "desktop-window",
                                                "desktop-all-users"};

const std::vector<std::string> kActionKeys = {"when", "open", "arguments", "wait", "delete-after", "ask", "after-restart",
                                              "unless-dotnet"};

// Joins with a backslash only when there is a folder: "docs" and "a.txt" give "docs\a.txt", while
// "" and "a.txt" give "a.txt".
std::string JoinRelative(const std::string& into, const std::string& rel) {
  if (into.empty()) return rel;
  return into + "\\" + rel;
}

// The extension test ignores case: "Acme" becomes "Acme.lnk", and "Run.PIF" or "acme.LNK" stays as
// it is.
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

model::Shortcut ReadShortcut(const Table& file, const toml::table& s, const std::string& installedName) {
  const Context& ctx = file.ctx();
  Table t(ctx, s, "the shortcut of " + file.where(), kShortcutKeys);
  model::Shortcut out;
  // With no backslash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is kept;
  // "bin\acme.exe" gives "acme.exe", then stem "acme" and link name "acme.lnk".
  std::string fileName = installedName.substr(installedName.find_last_of('\\') + 1);
  std::string stem = fileName.substr(0, fileName.find_last_of('.'));
  std::string linkName = WithLinkExtension(t.String("name").value_or(stem));
  // The given name is checked after the link extension has been added, as the name the link will
  // have.
  if (t.Has("name"))
    CheckPlace(ctx, *t.Node("name"), "the shortcut's \"name\"", "a file name such as \"Acme Widget\"", *t.String("name"),
               paths::NameProblem(linkName));
  // A shortcut's icon is a file below the install folder, found without expanding
  // folder variables.
  auto icon = [&](const char* key) {
    // A missing icon key yields an empty path.
    std::string path = Backslashes(t.String(key).value_or(""));
    if (t.Has(key))
      CheckPlace(ctx, *t.Node(key), Table::Quote(key), "a file below the install folder, such as \"acme.ico\"",
                 *t.String(key), BelowFolderProblem(path));
    return paths::Tidy(path);
  };

  // start-menu may be one folder or several; each one is checked and stored with backslashes.
  if (auto folders = t.Strings("start-menu")) {
    out.startMenu.emplace();
    for (const std::string& one : *folders) {
      if (one.find(';') != std::string::npos)
        ctx.Fail(*t.Node("start-menu"), "a start-menu folder must not contain ';'; give several folders as an array");
      CheckPlace(ctx, *t.Node("start-menu"), "a start-menu folder",
                 "a folder below Programs such as \"Acme\", or start with #Start Menu# or #Desktop#, or be "
                 "#Startup# or #QuickLaunch#",
                 one, paths::ShortcutFolderProblem(Backslashes(one)));
      out.startMenu->push_back(Backslashes(one));
    }
    // Name, arguments, icon, index, window and all-users belong to the start-menu link, and are
    // read only when one is made.
    out.name = linkName;
    out.arguments = t.String("arguments").value_or("");
    out.icon = icon("icon");
    out.iconIndex = uint16_t(t.Int("icon-index", 0, 0xFFFF).value_or(0));
    out.window = t.WordText("window", words::ShowCommands(), "window state").value_or("");
    out.allUsers = t.Bool("all-users").value_or(false);
  } else {
    // Without start-menu, these keys would go unused, so they are refused rather than dropped.
    for (const char* k : {"arguments", "icon", "icon-index", "window", "all-users"})
      if (t.Has(k)) ctx.Fail(*t.Node(k), "\"" + std::string(k) + "\" belongs to a start-menu shortcut; add start-menu = \"FOLDER\" to make one");
  }

  if (const toml::node* desktop = t.Node("desktop")) {
    std::string name;
    if (desktop->is_boolean()) {
      // desktop = false leaves name empty, so no desktop link is made and its desktop-* keys are
      // not read.
      if (desktop->value<bool>().value()) name = linkName;
    } else if (desktop->is_string()) {
      // A string names the desktop link on its own; true reuses the start-menu link name computed
      // above.
      name = WithLinkExtension(desktop->value<std::string>().value());
      CheckPlace(ctx, *desktop, "\"desktop\"", "true or a file name such as \"Acme Widget\"",
                 desktop->value<std::string>().value(), paths::NameProblem(name));
    } else {
      ctx.Fail(*desktop, "\"desktop\" must be true or the link's name, not " + TypeName(*desktop));
    }
    if (!name.empty()) {
      out.desktopName = name;
      out.desktopArguments = t.String("desktop-arguments").value_or("");
      out.desktopIcon = icon("desktop-icon");
      out.desktopWindow = t.WordText("desktop-window", words::ShowCommands(), "window state").value_or("");
      out.desktopAllUsers = t.Bool("desktop-all-users").value_or(false);
    }
  }
  // Finish runs only after every key this table uses has been read.
  t.Finish();
  return out;
}

// What a file does at a point of the run: run as a program, or opened as a document.
model::Action ReadAction(const Table& file, const toml::table& s) {
  // The action table holds only the keys in kActionKeys.
  const Context& ctx = file.ctx();
  Table t(ctx, s, "the action of " + file.where(), kActionKeys);
  model::Action out;
  auto when = t.Word("when", words::ActionPoints(), "action point");
  if (!when)
    ctx.Fail(t.line(), "an action needs \"when\": " + words::List(words::ActionPoints()) +
                           ", e.g. action.when = \"launch\"");
  out.when = *t.String("when");
  // The readme point is stored under code 4, the code of the point the message below calls launch,
  // so the two points differ only in whether a document is opened.
  const bool readme = *when == words::kReadmePoint;
  const uint32_t code = readme ? 4 : *when;
  bool document = readme;
  if (auto open = t.Bool("open")) {
    if (readme && !*open) ctx.Fail(*t.Node("open"), "the readme is always opened as a document; leave \"open\" out");
    if (code == 4 && !readme && *open)
      ctx.Fail(*t.Node("open"), "a document opened at launch is the readme: write when = \"readme\"");
    // "open" defaults to false except for the readme, which is always a document.
    document = *open;
  }
  out.document = document;
  if (auto args = t.String("arguments")) {
    if (document) ctx.Fail(*t.Node("arguments"), "\"arguments\" go to a program; a document is opened without them");
    out.arguments = *args;
  }
  out.wait = t.Bool("wait").value_or(false);
  if (out.wait && document)
    ctx.Fail(*t.Node("wait"), "\"wait\" applies to programs; a document is opened and left to the user");
  // deleting a file after its program ends requires waiting for the program to end.
  if (t.Bool("delete-after").value_or(false)) {
    if (!out.wait) ctx.Fail(*t.Node("delete-after"), "\"delete-after\" needs wait = true: a file is deleted once its program has ended");
    out.deleteAfter = true;
  }
  out.ask = t.Bool("ask").value_or(false);
  if (t.Bool("after-restart").value_or(false)) {
    // after-restart is allowed only at codes 1 and 2, the points the message names.
    if (code != 1 && code != 2)
      ctx.Fail(*t.Node("after-restart"), "\"after-restart\" applies to when = \"after-install\" or \"finish-page\"");
    out.afterRestart = true;
  }
  out.unlessDotnet = t.WordText("unless-dotnet", words::DotNetVersions(), ".NET Framework version").value_or("");
  t.Finish();
  return out;
}

// Reads the version resource of a checked file when the project leaves part of the
// version block out: the file version, and the language and code page of its first
// translation, fill what the project does not give (half by half; the lowering puts
// them together). A check that has neither the project's value nor the file's is an
// error that names the file and the remedy.
void ReadVersionResourceFor(const Context& ctx, int line, const fs::path& source, model::File& f) {
  // The fields the project gave are never overwritten: the resource fills only the halves the
  // project left out.
  model::VersionBlock& given = f.version;
  // When the project gives all three, the file is not read at all.
  if (given.version && given.language && given.codepage) return;
  VersionReading reading = ReadVersionResource(source);
  // The resource read is kept on the file even when no check below needs it.
  given.resource = reading.resource;
  const VersionResource* r = reading.resource ? &*reading.resource : nullptr;

  // A gap is an error only when its check flag is on; an unchecked half may stay empty.
  bool noVersion = f.flags.IsOn("version-check") && !given.version && !(r && r->fileVersion);
  bool noLanguage = f.flags.IsOn("language-check") && !given.language && !(r && r->translation);
  if (!noVersion && !noLanguage) return;
  // The file is named relative to the project folder, or by its full path when that gives nothing
  // or climbs out with "..".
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

}  // namespace

void ReadFolders(const Table& t, std::vector<model::File>& out) {
  const Context& ctx = t.ctx();
  // "folders" is one array of strings on the table; a missing key adds nothing.
  auto folders = t.Strings("folders");
  if (!folders) return;
  for (const std::string& f : *folders) {
    std::string name = Backslashes(f);
    CheckPlace(ctx, *t.Node("folders"), "\"folders\"", "folder paths below the install folder, such as \"data\\\\cache\"", f,
               BelowFolderProblem(name));
    name = paths::Tidy(name);
    // A path that tidies to nothing, such as "." or "", names the install folder itself and is
    // refused.
    if (name.empty())
      ctx.Fail(*t.Node("folders"), "\"folders\" must hold folder paths below the install folder, not \"" + f + "\"");
    model::File folder;
    folder.folder = true;
    // The trailing backslash is what makes the entry's name a folder's name.
    folder.name = name + "\\";
    // Every folder from the array takes the line of the "folders" key, not a line of its own.
    folder.origin = {ctx.file, int(t.Node("folders")->source().begin.line)};
    out.push_back(std::move(folder));
  }
}

void ReadFiles(const Table& parent, std::string_view key, std::vector<model::File>& out) {
  const Context& ctx = parent.ctx();
  int index = 0;
  for (const toml::table* ft : parent.Tables(key)) {
    ++index;
    ctx.Attempt([&] {
      // Each table is read in its own attempt, and index counts every table, refused ones
      // included.
      std::string where = "[[files]] number " + std::to_string(index);
      Table t(ctx, *ft, where, FileKeys());
      int line = t.line();
      auto source = t.String("source");
      if (!source || source->empty())
        ctx.Fail(line, where + " needs \"source\": a file, a folder or a pattern such as \"payload/**/*.txt\"");

      // base holds what all matches of the source share; it is copied once per matched file in the
      // loop below.
      model::File base;
      base.origin = {ctx.file, line};
      t.Flags(words::EntryFlags(), base.flags, kEntryFlagsByOtherKeys);
      base.hidden = t.Bool("hidden").value_or(false);
      base.readOnly = t.Bool("read-only").value_or(false);
      // registration is allowed only beside self-register = true.
      if (auto r = t.WordText("registration", words::Registrations(), "registration")) {
        if (!base.flags.IsOn("self-register"))
          ctx.Fail(*t.Node("registration"), "\"registration\" needs self-register = true");
        base.registration = *r;
      }
      if (auto os = t.Strings("os")) {
        // mask only checks that every name is known and that some bit is set; the entry keeps the
        // names, not the mask.
        uint32_t mask = 0;
        for (const std::string& name : *os) {
          auto bit = words::Find(words::OsClasses(), name);
          if (!bit)
            ctx.Fail(*t.Node("os"), "unknown Windows version \"" + name + "\"" + Suggest(name, Names(words::OsClasses())) +
                                        "; valid versions: " + words::List(words::OsClasses()));
          mask |= *bit;
        }
        // An empty array, or names whose bits are all zero, would leave the file for no Windows
        // version, so that is refused.
        if (mask == 0) ctx.Fail(*t.Node("os"), "\"os\" must name at least one Windows version, or be left out for all");
        base.os = *os;
      }
      base.compression = t.WordText("compression", words::Compressions(), "compression").value_or("");

      // Destination.
      const std::string custom(words::NameOf(words::Destinations(), fmt::entry::kDestCustomFolder));
      std::optional<std::string> kind = t.WordText("destination", words::Destinations(), "destination");
      // "folder" implies destination = "custom": it is allowed alone or with custom, and any other
      // destination fails.
      if (auto folder = t.String("folder")) {
        if (kind && *kind != custom)
          ctx.Fail(*t.Node("folder"), "\"folder\" goes with destination = \"custom\" (or no destination), not \"" + *kind + "\"");
        if (folder->empty()) ctx.Fail(*t.Node("folder"), "\"folder\" must not be empty");
        kind = custom;
        base.customFolder = Backslashes(*folder);
        CheckPlace(ctx, *t.Node("folder"), "\"folder\"", "a whole folder such as \"#CommonFiles#\\\\Acme\"", *folder,
                   paths::WholePathProblem(base.customFolder));
      } else if (kind && *kind == custom) {
        ctx.Fail(*t.Node("destination"), "destination = \"custom\" needs \"folder\", e.g. folder = \"#CommonFiles#\\\\Acme\"");
      }
      if (kind) base.destination = *kind;
      // keep-folders defaults to true for a custom folder and is refused for any other
      // destination.
      if (base.destination == custom)
        base.keepFolders = t.Bool("keep-folders").value_or(true);
      else if (t.Has("keep-folders"))
        ctx.Fail(*t.Node("keep-folders"), "\"keep-folders\" applies to a custom \"folder\" only");

      // Version block: what the project says; the rest comes from each file's own
      // version resource (below, once the files are known).
      const bool versionGiven = t.String("version").has_value();
      // language and codepage stay empty when not given, leaving them for the file's version
      // resource.
      base.version.language = t.Int("language", 0, 0xFFFF);
      base.version.codepage = t.Int("language-codepage", 0, 0xFFFF);
      if (versionGiven) base.version.version = ParseVersion(ctx, *t.Node("version"), *t.String("version"));
      const bool checked = base.flags.IsOn("version-check") || base.flags.IsOn("language-check");

      std::string into;
      // into is checked in its untidied form and tidied before it is joined to each file's name.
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
      // ExpandSource resolves the source against the project folder; a problem it reports wins
      // over the empty-match message.
      std::vector<SourceMatch> matches = ExpandSource(ctx.baseDir, *source, &problem);
      if (!problem.empty()) ctx.Fail(*t.Node("source"), problem);
      if (matches.empty()) {
        bool pattern = source->find_first_of("*?") != std::string::npos;
        ctx.Fail(*t.Node("source"), pattern ? "the pattern \"" + *source + "\" matches no files"
                                            : "cannot find \"" + *source + "\" (looked in " + (ctx.baseDir / platform::PathFromUtf8(*source)).string() + ")");
      }
      std::error_code ec;
      // name is refused for a directory even when it holds a single file, as well as for any
      // pattern matching more than one file.
      if (name && (matches.size() != 1 || fs::is_directory(ctx.baseDir / platform::PathFromUtf8(*source), ec)))
        ctx.Fail(*t.Node("name"), "\"name\" renames a single file; \"" + *source + "\" is a folder or a pattern");
      if (name && (name->empty() || name->find_first_of("\\/") != std::string::npos))
        ctx.Fail(*t.Node("name"), "\"name\" must be a file name without folders; use \"into\" for the folder");
      if (name) CheckPlace(ctx, *t.Node("name"), "\"name\"", "a file name such as \"acme.exe\"", *name, paths::NameProblem(*name));

      const toml::table* shortcut = t.SubTable("shortcut");
      // A shortcut and, below, patch-of and an action each need exactly one match, since they
      // describe one file.
      if (shortcut && matches.size() != 1)
        ctx.Fail(*t.Node("shortcut"), "a shortcut needs a single file, but \"" + *source + "\" names " +
                                          std::to_string(matches.size()));
      // A patch: the base is found once every group has been read (the lowering).
      if (auto of = t.String("patch-of")) {
        if (matches.size() != 1)
          ctx.Fail(*t.Node("patch-of"), "\"patch-of\" needs a single file, but \"" + *source + "\" names " +
                                            std::to_string(matches.size()));
        if (base.flags.IsOn("beside-setup"))
          ctx.Fail(*t.Node("patch-of"), "a file beside the setup program is not in the package, so it cannot be a patch");
        if (of->empty()) ctx.Fail(*t.Node("patch-of"), "\"patch-of\" names the entry the file is a patch of, e.g. \"bin\\\\acme.exe\"");
        base.patchOf = paths::Tidy(Backslashes(*of));
        // patchLine keeps the line for messages from the lowering, where the base is looked up.
        base.patchLine = int(t.Node("patch-of")->source().begin.line);
      }
      if (const toml::node* group = t.Node("patch-of-group")) {
        if (!t.Has("patch-of")) ctx.Fail(*group, "\"patch-of-group\" goes with \"patch-of\"");
        // The group may be given by number or by name; a number is kept as its decimal text.
        if (auto number = group->value<int64_t>())
          base.patchOfGroup = std::to_string(*number);
        else if (auto text = group->value<std::string>())
          base.patchOfGroup = *text;
        else
          ctx.Fail(*group, "\"patch-of-group\" is a group's name or its number (from 0)");
      }
      if (auto choice = t.WordText("patch", words::PatchChoices(), "patch choice")) {
        base.patch = *choice;
        if (*choice != "never" && base.flags.IsOn("beside-setup"))
          ctx.Fail(*t.Node("patch"), "a file beside the setup program is not in the package, so it cannot be a patch");
        // patchLine keeps the line of patch-of when both keys are given.
        if (!base.patchLine) base.patchLine = int(t.Node("patch")->source().begin.line);
      }

      if (auto external = t.Bool("external")) {
        if (*external && base.flags.IsOn("beside-setup"))
          ctx.Fail(*t.Node("external"), "a file beside the setup program is not in the package, so it cannot go into a data file");
        base.external = *external;
        // externalLine records where external was set, whether true or false.
        base.externalLine = int(t.Node("external")->source().begin.line);
      }

      const toml::table* action = t.SubTable("action");
      if (action && matches.size() != 1)
        ctx.Fail(*t.Node("action"), "an action needs a single file, but \"" + *source + "\" names " +
                                        std::to_string(matches.size()));
      for (const SourceMatch& m : matches) {
        model::File f = base;
        f.source = m.path;
        // A renamed file takes the given name; otherwise it keeps its path relative to the source.
        std::string rel = name ? *name : Backslashes(m.relative);
        // Only names taken from disk are checked here; a given name was checked above.
        if (!name)
          if (std::string why = paths::BelowFolderProblem(rel); !why.empty())
            ctx.Fail(*t.Node("source"), "the file \"" + m.relative + "\" of \"" + *source +
                                            "\" cannot be installed under its name: " + why + "; rename it" +
                                            (matches.size() == 1 ? " or give \"name\"" : ""));
        // A file too large for its entry is refused from its size, before anything
        // reads it.
        std::error_code sizeError;
        // When the size cannot be read, no error is raised here.
        uintmax_t size = fs::file_size(m.path, sizeError);
        if (!sizeError && size > kMaxFileSize)
          ctx.Fail(*t.Node("source"), "\"" + m.relative + "\" " + TooLargeText(size));
        f.name = JoinRelative(into, rel);
        // The limit applies to the joined name, into included.
        if (f.name.size() > kMaxPath)
          ctx.Fail(line, "the name \"" + f.name + "\" is longer than " + std::to_string(kMaxPath) + " characters");
        // The shortcut and action are read for each file so they see its final name; the checks
        // above allow only one match when either is given.
        if (shortcut) f.shortcut = ReadShortcut(t, *shortcut, f.name);
        if (action) f.action = ReadAction(t, *action);
        // The version resource is read per file, since each match may carry its own version and
        // language.
        if (checked) ReadVersionResourceFor(ctx, line, m.path, f);
        out.push_back(std::move(f));
      }
      t.Finish();
    });
  }
}

}  // namespace ferry::reading
