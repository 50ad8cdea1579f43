/*
 * Reads a TOML project text into model::Project and turns it into a Project with LowerProject.
 * ReadTable reads the top level in separate ctx.Attempt blocks so that one run collects many
 * mistakes, then calls ThrowMistakes. Group settings are first read from the top level into a base
 * model::Group. Each [[group]] starts as a copy of that base and is read over it with the same
 * ReadGroupKeys. Syntax errors from the TOML parser go through SyntaxMessage, which rewrites the
 * misleading reports for unterminated strings.
 */
#include "builder/project_reader.h"
#include "builder/platform.h"
#include "builder/project_scope.h"
#include "builder/setup_resources.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "builder/default_texts.h"
#include "builder/external_data.h"
#include "builder/project_lowering.h"
#include "builder/project_paths.h"
#include "builder/project_reading.h"
#include "builder/text_encoding.h"
#include "builder/volumes.h"
#include "builder/windows_program.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "format/package.h"
#include "format/pe_image.h"

namespace ferry {

using namespace reading;

namespace {

// ---- the keys of each table ----------------------------------------------------

// An uninstaller is a small program; a larger file is read no further.
constexpr uintmax_t kMaxProgramSize = 64u << 20;

// These two group flags are set from the "store" key of [folder-registry] and [folder-ini]. The
// set is handed to FlagKeys and to Flags along with words::GroupFlags().
const std::set<std::string_view> kGroupFlagsByTable = {"store-folder-in-registry", "store-folder-in-ini"};

// Keys allowed in a [[group]] table. TopKeys includes all of them because the top level is read
// with ReadGroupKeys as the default for every group.
std::vector<std::string> GroupKeys() {
  return std::vector<std::string>{"name",        "folder-name",   "default-folder", "pages",
                                  "texts",       "licence-file",  "information-file",
                                  "folder-registry", "folder-ini", "uninstall-registry-keys",
                                  "folders",     "files",         "always-restart", "codepage", "language",
                                  "registry",    "ini",           "file-edit", "external-files", "external-min-size"} +
         FlagKeys(words::GroupFlags(), kGroupFlagsByTable) + FlagKeys(words::GroupOptions());
}

std::vector<std::string> TopKeys() {
  return std::vector<std::string>{"product", "compression", "uninstaller", "uninstaller-name", "caption",
                                  "version", "publisher", "url", "help-url", "icon", "setup-icon", "description", "copyright", "scope",
                                  "window-width", "window-height", "button-bar-height", "button-bar-colour",
                                  "background-colour", "gradient-end-colour", "marker-key", "required-file",
                                  "data-location", "font", "skin", "background", "fixed-page", "group", "caption-style", "layout",
                                  "signing", "volume-size"} +
         FlagKeys(words::SetupFlags()) + FlagKeys(words::ButtonBarFlags()) + GroupKeys();
}

// The keys of the [skin] table handed to ReadSkin.
std::vector<std::string> SkinKeys() {
  return {"header-picture", "side-picture", "header-colour", "header-text-colour", "side-colour",
          "page-colour", "welcome-colour", "text-colour"};
}

// ---- group settings, which the top level gives as defaults for every group -----

// A group's keys, read over what the group has so far (the top level's settings).
void ReadGroupKeys(const Table& t, model::Group& g) {
  const Context& ctx = t.ctx();
  // Lines are recorded for keys that later checks may need to point back to.
  for (const char* key : {"name", "folder-name", "default-folder", "folder-registry", "folder-ini", "uninstall-registry-keys",
                          "language"})
    if (const toml::node* n = t.Node(key)) g.keyLines[key] = int(n->source().begin.line);
  ctx.Attempt([&] {
    if (auto v = t.String("name")) g.name = *v;
    if (auto v = t.String("folder-name")) {
      // The character set matches ComponentProblem's forbidden set plus both separators, so
      // exactly one plain folder name passes.
      if (v->empty() || v->find_first_of("\\/:*?\"<>|") != std::string::npos)
        ctx.Fail(*t.Node("folder-name"), "\"folder-name\" must be one folder name without \\ / : * ? \" < > |");
      g.folderName = *v;
    }
  });
  ctx.Attempt([&] {
    if (auto v = t.String("default-folder")) {
      std::string folder = Backslashes(*v);
      // Only the exact text "#parent#", in any case, is taken as the parent marker; "#parent#\x"
      // goes to the whole-path check and fails there.
      if (folder.size() == 8 && StartsWithNoCase(folder, "#parent#")) {
        g.parentLine = int(t.Node("default-folder")->source().begin.line);
      } else {
        CheckPlace(ctx, *t.Node("default-folder"), "\"default-folder\"",
                   "a whole folder such as \"#Program Files#\\\\Acme\", or \"#parent#\"", *v,
                   paths::WholePathProblem(folder));
        // Resetting the line lets a group that names a real folder drop a "#parent#" inherited
        // from the top level.
        g.parentLine = 0;
      }
      g.defaultFolder = folder;
      g.defaultFolderLine = int(t.Node("default-folder")->source().begin.line);
    }
  });
  ctx.Attempt([&] {
    t.Flags(words::GroupFlags(), g.flags, kGroupFlagsByTable);
    t.Flags(words::GroupOptions(), g.options);
    if (auto v = t.Bool("always-restart")) g.alwaysRestart = *v;
    if (auto v = t.String("language")) {
      const Language* language = FindLanguage(*v);
      if (!language) {
        std::vector<std::string> codes;
        for (const Language& l : Languages()) codes.emplace_back(l.code);
        ctx.Fail(*t.Node("language"), "unknown language \"" + *v + "\"" + Suggest(*v, codes) +
                                          "; Ferry has default texts for " + Join(codes));
      }
      // A language also sets its code page, unless a "codepage" key is present in the same table;
      // that key is read next and sets g.codepage.
      g.language = std::string(language->code);
      // Its code page, unless this table names one itself.
      if (!t.Has("codepage")) g.codepage = language->codepage;
    }
    if (auto v = t.Int("codepage", 1, 65535)) {
      if (!KnownCodePage(unsigned(*v)))
        ctx.Fail(*t.Node("codepage"), "code page " + std::to_string(*v) + " is not known; use a Windows code page such as 1252, 1250 or 932");
      g.codepage = unsigned(*v);
    }
  });
  ctx.Attempt([&] {
    if (auto pages = t.Strings("pages")) {
      const toml::node& n = *t.Node("pages");
      for (const std::string& name : *pages)
        if (!words::Find(words::Pages(), name))
          ctx.Fail(n, "unknown page \"" + name + "\"" + Suggest(name, Names(words::Pages())) +
                          "; valid pages: " + words::List(words::Pages()));
      if (pages->empty()) ctx.Fail(n, "\"pages\" must name at least one page");
      // The limit is kPageSequenceSize - 1 names.
      if (pages->size() > fmt::group::kPageSequenceSize - 1)
        ctx.Fail(n, "\"pages\" may name at most " + std::to_string(fmt::group::kPageSequenceSize - 1) + " pages, not " +
                        std::to_string(pages->size()));
      g.pages = *pages;
    }
  });
  ctx.Attempt([&] {
    if (const toml::table* texts = t.SubTable("texts")) {
      for (auto&& [k, v] : *texts) {
        std::string key(k.str());
        int line = int(k.source().begin.line);
        // Example: "7.31" gives table 7 and entry 31. "7.31x", "7", "-1.2" and "12.1000" all end
        // with a value outside the ranges checked below and fail.
        int table = -1, entry = -1;
        size_t dot = key.find('.');
        if (dot != std::string::npos) {
          auto r1 = std::from_chars(key.data(), key.data() + dot, table);
          auto r2 = std::from_chars(key.data() + dot + 1, key.data() + key.size(), entry);
          // from_chars must use up each part completely; otherwise both numbers are marked
          // invalid.
          if (r1.ptr != key.data() + dot || r2.ptr != key.data() + key.size() || r1.ec != std::errc() ||
              r2.ec != std::errc())
            table = entry = -1;
        }
        if (table < 0 || table > 12 || entry < 0 || entry > 999)
          ctx.Fail(line, "text key \"" + key + "\" must be \"TABLE.ENTRY\" with a table 0..12 and an entry 0..999, as in \"7.31\"");
        if (!v.is_string()) ctx.Fail(v, "text \"" + key + "\" must be a string, not " + TypeName(v));
        g.texts[{table, entry}] = v.value<std::string>().value();
        g.textLines[{table, entry}] = line;
      }
    }
  });
  ctx.Attempt([&] {
    if (auto file = t.String("licence-file")) {
      // Texts are read first, so a licence file replaces a "texts" entry for the same slot.
      g.texts[{fmt::kPageLicence, fmt::messages::kLicenceText}] = ReadTextFile(ctx, *t.Node("licence-file"), ctx.baseDir / platform::PathFromUtf8(*file));
      g.textLines[{fmt::kPageLicence, fmt::messages::kLicenceText}] = int(t.Node("licence-file")->source().begin.line);
    }
  });
  ctx.Attempt([&] {
    if (auto file = t.String("information-file")) {
      g.texts[{fmt::kPageInformation, fmt::messages::kInformationText}] = ReadTextFile(ctx, *t.Node("information-file"), ctx.baseDir / platform::PathFromUtf8(*file));
      g.textLines[{fmt::kPageInformation, fmt::messages::kInformationText}] =
          int(t.Node("information-file")->source().begin.line);
    }
  });
  ctx.Attempt([&] {
    if (const toml::table* reg = t.SubTable("folder-registry")) {
      Table r(ctx, *reg, "[folder-registry]", {"root", "key", "value", "store"});
      // Defaults: root HKLM, value "", and store true, which turns the store-folder-in-registry
      // flag on.
      g.folderRoot = r.WordText("root", words::GroupRoots(), "registry root").value_or("HKLM");
      auto key = r.String("key");
      if (!key || key->empty()) ctx.Fail(r.line(), "[folder-registry] needs \"key\", the registry key that holds the install folder, e.g. key = \"Software\\\\Acme\"");
      g.registrySubkey = *key;
      g.registryValue = r.String("value").value_or("");
      g.flags.Set("store-folder-in-registry", r.Bool("store").value_or(true));
      r.Finish();
    }
  });
  ctx.Attempt([&] {
    if (const toml::table* ini = t.SubTable("folder-ini")) {
      Table r(ctx, *ini, "[folder-ini]", {"file", "section", "key", "store"});
      auto file = r.String("file"), section = r.String("section"), key = r.String("key");
      if (!file || !section || !key || file->empty() || section->empty() || key->empty())
        ctx.Fail(r.line(), "[folder-ini] needs \"file\", \"section\" and \"key\", e.g. file = \"#Windows#\\\\acme.ini\", section = \"Setup\", key = \"Folder\"");
      g.iniFile = Backslashes(*file);
      // Checked with TargetFileProblem, so both a bare INI name and a path starting with a folder
      // variable pass.
      CheckPlace(ctx, *r.Node("file"), "\"file\" of [folder-ini]", "an INI file's name or a path such as \"#Windows#\\\\acme.ini\"",
                 *file, paths::TargetFileProblem(g.iniFile));
      g.iniSection = *section;
      g.iniKey = *key;
      g.flags.Set("store-folder-in-ini", r.Bool("store").value_or(true));
      r.Finish();
    }
  });
  ctx.Attempt([&] {
    if (auto keys = t.Strings("uninstall-registry-keys")) {
      // The list replaces the one inherited from the top level instead of adding to it.
      g.uninstallKeys.clear();
      for (const std::string& k : *keys)
        g.uninstallKeys.push_back(ParseRegistryPath(ctx, *t.Node("uninstall-registry-keys"), "a key of \"uninstall-registry-keys\"", k));
    }
  });
  ctx.Attempt([&] {
    if (auto patterns = t.Strings("external-files")) {
      for (const std::string& pattern : *patterns)
        if (pattern.empty()) ctx.Fail(*t.Node("external-files"), "\"external-files\" holds an empty pattern");
      g.externalFiles = *patterns;
      g.externalFilesLine = int(t.Node("external-files")->source().begin.line);
    }
    if (const toml::node* n = t.Node("external-min-size")) {
      std::optional<uint64_t> size;
      // Only a non-negative integer counts as a number of bytes; a string goes to ParseByteSize,
      // and anything else leaves size empty.
      if (auto number = n->value<int64_t>(); number && *number >= 0 && n->is_integer()) size = uint64_t(*number);
      if (auto text = n->value<std::string>()) size = ParseByteSize(*text);
      if (!size)
        ctx.Fail(*n, "\"external-min-size\" is a size such as \"10M\", \"512K\" or \"1G\" (or a number of bytes)");
      g.externalMinSize = size;
      g.externalMinSizeLine = int(n->source().begin.line);
    }
  });
  ctx.Attempt([&] { ReadFolders(t, g.files); });
  ReadFiles(t, "files", g.files);
  // A readme or a launch action brings its finish-page control with it unless the
  // project says otherwise.
  for (const model::File& f : g.files) {
    // Files inherited from the top level are included, so their actions can turn flags on in every
    // group.
    if (!f.action) continue;
    const uint32_t point = words::Find(words::ActionPoints(), f.action->when).value_or(0);
    if (point != 4 && point != words::kReadmePoint) continue;
    const char* key = point == words::kReadmePoint ? "offer-readme" : "offer-launch";
    // A key given in this table, true or false, is left as the table read it.
    if (!t.Has(key)) g.flags.Set(key, true);
  }
  ReadIniEntries(t, g.iniEntries);
  ReadRegistryEntries(t, g.registryEntries);
  ReadFileEdits(t, g.fileEdits);
}

// ---- package-wide settings -------------------------------------------------------

// A font's face, size in points (4 to maxPoints, at 96 dots per inch), bold and italic.
void ReadFontKeys(const Table& t, model::Font& font, int64_t maxPoints) {
  if (auto v = t.String("face")) {
    // Fails for an empty face or one longer than 31 characters.
    if (v->empty() || v->size() > 31) t.ctx().Fail(*t.Node("face"), "\"face\" must be a font name of 1 to 31 characters");
    font.face = *v;
  }
  if (auto v = t.Int("size", 4, maxPoints)) font.points = *v;
  if (auto v = t.Bool("bold")) font.bold = *v;
  if (auto v = t.Bool("italic")) font.italic = *v;
}

void ReadSetup(const Table& t, model::Project& p) {
  const Context& ctx = t.ctx();
  model::Setup& s = p.setup;
  t.Flags(words::SetupFlags(), s.flags);
  t.Flags(words::ButtonBarFlags(), s.buttonBarFlags);
  if (auto v = t.Int("window-width", 100, 4096)) s.windowWidth = uint32_t(*v);
  if (auto v = t.Int("window-height", 100, 4096)) s.windowHeight = uint32_t(*v);
  if (auto v = t.Int("button-bar-height", 0, 4096)) s.buttonBarHeight = uint32_t(*v);
  // Compared after both values are read, so defaults already in s take part when a key is absent.
  if (s.buttonBarHeight > s.windowHeight)
    ctx.Fail(t.line(), "\"button-bar-height\" (" + std::to_string(s.buttonBarHeight) + ") is taller than the window (" +
                           std::to_string(s.windowHeight) + ")");
  s.buttonBarColour = ColourOrSystem(t, "button-bar-colour");
  if (auto v = t.String("background-colour")) s.background = ParseColour(t, "background-colour", *v);
  if (auto v = t.String("gradient-end-colour")) s.gradientEnd = ParseColour(t, "gradient-end-colour", *v);
  if (auto v = t.String("marker-key")) s.markerKey = ParseRegistryPath(ctx, *t.Node("marker-key"), "\"marker-key\"", *v);
  if (auto v = t.String("required-file")) {
    if (v->size() > kMaxPath) ctx.Fail(*t.Node("required-file"), "\"required-file\" is longer than 259 characters");
    // ":!:" in front turns the condition round: no such file may exist.
    std::string path = Backslashes(*v);
    // The ":!:" prefix is left out only for the path check; requiredFile keeps it. Example:
    // ":!:#System#\x.dll" checks "#System#\x.dll".
    const size_t negation = StartsWithNoCase(path, ":!:") ? 3 : 0;
    CheckPlace(ctx, *t.Node("required-file"), "\"required-file\"",
               "a whole path such as \"#System#\\\\msvcrt.dll\" (wildcards allowed), after \":!:\" when the file must "
               "be absent",
               *v, paths::WholePathProblem(std::string_view(path).substr(negation), true));
    s.requiredFile = path;
  }
  if (auto v = t.String("data-location")) {
    const DataLocation location = ParseDataLocation(*v);
    if (!location.problem.empty()) ctx.Fail(*t.Node("data-location"), "\"data-location\" " + location.problem);
    s.externalDataPrefix = location.stored;
    // A plain http location is a warning that is added to the project, not a mistake.
    if (location.plainHttp)
      p.warnings.push_back(ctx.file + ":" + std::to_string(t.Node("data-location")->source().begin.line) +
                           ": \"data-location\" is plain http: the data files travel unprotected, and anyone on "
                           "the way can read or change them (the installer's size and checksum test catches damage, "
                           "not a deliberate change); serve them over https://");
  }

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

void ReadOtherChunks(const Table& t, model::Project& p) {
  const Context& ctx = t.ctx();
  if (auto v = t.String("caption")) p.caption = *v;
  if (const toml::table* ct = t.SubTable("caption-style")) {
    Table c(ctx, *ct, "[caption-style]", {"colour", "shadow-colour", "align", "face", "size", "bold", "italic"});
    if (!t.Has("caption")) ctx.Fail(c.line(), "[caption-style] styles the background caption; give caption = \"TEXT\" too");
    model::CaptionStyle& s = p.captionStyle.emplace();
    if (auto v = c.String("colour")) s.colour = ParseColour(c, "colour", *v);
    if (auto v = c.String("shadow-colour")) s.shadow = ParseColour(c, "shadow-colour", *v);
    if (auto v = c.String("align")) {
      if (*v != "left" && *v != "right") ctx.Fail(*c.Node("align"), "\"align\" must be \"left\" or \"right\", not \"" + *v + "\"");
      s.right = *v == "right";
    }
    ReadFontKeys(c, s.font, 200);
    c.Finish();
  }
  if (const toml::node* n = t.Node("uninstaller")) {
    // false: no uninstaller; a file: the project's own; absent: Ferry's.
    if (n->is_boolean()) {
      if (*n->value<bool>())
        ctx.Fail(*n, "\"uninstaller\" is Ferry's own uninstaller unless you say otherwise; write uninstaller = false "
                     "for none, or the path of your own program");
      p.uninstallerDefault = false;
    } else {
      if (!n->is_string())
        ctx.Fail(*n, "\"uninstaller\" must be the path of a Windows program, or false for none");
      const std::string v = *t.String("uninstaller");
      fs::path image = ctx.baseDir / platform::PathFromUtf8(v);
      std::error_code ec;
      if (!fs::is_regular_file(image, ec)) ctx.Fail(*n, "cannot find the uninstaller \"" + v + "\" (looked in " + image.string() + ")");
      // A text, a picture or a 64-bit program named by mistake would give an
      // installer whose uninstaller cannot run.
      std::error_code size_ec;
      // The size is tested before the whole file is read into memory. If file_size fails it
      // returns uintmax_t(-1), which also exceeds the limit.
      if (fs::file_size(image, size_ec) > kMaxProgramSize)
        ctx.Fail(*n, "the uninstaller \"" + v + "\" is larger than 64 MiB: not the program meant");
      std::ifstream in(image, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (std::string problem = WindowsProgramProblem(bytes); !problem.empty())
        ctx.Fail(*n, "the uninstaller \"" + v + "\" is not a Windows program the installer can use (" + problem +
                         "); name an .exe built for 32-bit x86 Windows, leave \"uninstaller\" out for Ferry's own, or "
                         "write uninstaller = false");
      p.uninstaller = image;
      p.uninstallerDefault = false;
    }
  }
  ReadBackgrounds(t, p.setup.background, p.backgrounds);
  if (const toml::table* ft = t.SubTable("fixed-page")) {
    Table f(ctx, *ft, "[fixed-page]", {"page", "group"});
    auto page = f.WordText("page", words::Pages(), "page");
    if (!page) ctx.Fail(f.line(), "[fixed-page] needs \"page\": one of " + words::List(words::Pages()));
    // The group number defaults to 0 and must lie within 0..kMaxGroups - 1.
    p.fixedPage = model::FixedPage{*page, f.Int("group", 0, fmt::kMaxGroups - 1).value_or(0), int(ft->source().begin.line)};
    f.Finish();
  }
}

// [signing]: the command that signs the uninstaller and the installer.
void ReadSigning(const Table& t, model::Project& p) {
  const Context& ctx = t.ctx();
  const toml::table* st = t.SubTable("signing");
  if (!st) return;
  Table s(ctx, *st, "[signing]", {"command"});
  auto command = s.String("command");
  if (!command)
    ctx.Fail(s.line(), "[signing] needs \"command\", e.g. command = \"osslsigncode sign -pkcs12 cert.p12 -readpass "
                       "pass.txt -in {in} -out {out}\"");
  SigningCommand c;
  if (std::string problem = ParseSigningCommand(*command, &c.words); !problem.empty())
    ctx.Fail(*s.Node("command"), "\"command\" of [signing]: " + problem);
  // The folder is made absolute so the command can later run with the project's folder as its
  // base.
  c.folder = fs::absolute(ctx.baseDir);
  c.file = ctx.file;
  c.line = int(s.Node("command")->source().begin.line);
  p.signing = std::move(c);
  s.Finish();
}

// version, publisher, url, help-url and icon: the product's Add/Remove Programs entry.
void ReadProductDetails(const Table& t, model::Project& p) {
  const Context& ctx = t.ctx();
  if (auto v = t.String("version")) {
    // One to four numbers from 0 to 65535, joined by dots, as Windows shows versions.
    int parts = 0;
    bool ok = !v->empty();
    size_t at = 0;
    while (ok && at <= v->size()) {
      size_t dot = v->find('.', at);
      if (dot == std::string::npos) dot = v->size();
      const std::string part = v->substr(at, dot - at);
      unsigned long n = 0;
      auto [end, err] = std::from_chars(part.data(), part.data() + part.size(), n);
      ok = !part.empty() && err == std::errc() && end == part.data() + part.size() && n <= 0xFFFF && ++parts <= 4;
      at = dot + 1;
    }
    if (!ok)
      ctx.Fail(*t.Node("version"), "\"version\" must be one to four numbers from 0 to 65535 joined by dots, such as "
                                   "\"2.1\" or \"1.0.3.7\", not \"" + *v + "\"");
    p.version = *v;
  }
  if (auto v = t.String("publisher")) p.publisher = *v;
  if (auto v = t.String("scope")) {
    if (*v != "machine" && *v != "user")
      ctx.Fail(*t.Node("scope"), "\"scope\" is \"machine\" (every user, with administrator rights) or \"user\" "
                                 "(the current user only, without them), not \"" + *v + "\"");
    p.perUser = *v == "user";
    p.scopeLine = int(t.Node("scope")->source().begin.line);
  }
  if (const toml::node* n = t.Node("volume-size")) {
    // A size with its unit ("650M"), or a number of bytes.
    std::string text;
    // An integer is turned into text so that ParseVolumeSize handles both forms.
    if (n->is_integer()) text = std::to_string(n->value<int64_t>().value());
    else if (n->is_string()) text = n->value<std::string>().value();
    else ctx.Fail(*n, "\"volume-size\" is a size such as \"650M\", \"1G\" or \"100K\", or a number of bytes");
    std::string why;
    std::optional<uint64_t> size = ParseVolumeSize(text, &why);
    if (!size) ctx.Fail(*n, "\"volume-size\": " + why);
    p.volumeSize = *size;
  }
  if (auto v = t.String("description")) p.description = *v;
  if (auto v = t.String("copyright")) p.copyright = *v;
  if (auto v = t.String("setup-icon")) {
    const fs::path file = ctx.baseDir / platform::PathFromUtf8(*v);
    std::ifstream in(file, std::ios::binary);
    if (!in) ctx.Fail(*t.Node("setup-icon"), "cannot read the setup icon \"" + *v + "\" (looked in " + file.string() + ")");
    // The whole file is read, then handed to IconFileProblem.
    p.setupIcon.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (std::string why = IconFileProblem(p.setupIcon); !why.empty())
      ctx.Fail(*t.Node("setup-icon"), "the setup icon \"" + *v + "\" cannot be used: " + why +
                                          "; give an .ico file (ICO with PNG or bitmap pictures)");
  }
  if (auto v = t.String("url")) p.url = *v;
  if (auto v = t.String("help-url")) p.helpUrl = *v;
  if (auto v = t.String("icon")) {
    std::string icon = Backslashes(*v);
    std::string problem = BelowFolderProblem(icon);
    // A text such as "." passes the component rules but tidies to nothing, so it is refused here.
    if (problem.empty() && paths::Tidy(icon).empty()) problem = "it names no file";
    CheckPlace(ctx, *t.Node("icon"), "\"icon\"", "a file below the install folder, such as \"app.exe\" or \"app.ico\"",
               *v, problem);
    p.icon = paths::Tidy(icon);
  }
}

model::Project ReadTable(const toml::table& root, const Context& ctx) {
  model::Project p;
  p.file = ctx.file;
  Table top(ctx, root, "the top level", TopKeys());
  // Lines are recorded for keys that later checks may need to point back to.
  for (const char* key : {"product", "caption", "marker-key", "required-file", "data-location"})
    if (const toml::node* n = top.Node(key)) p.keyLines[key] = int(n->source().begin.line);
  // Each part is read on its own, so that one run reports the mistakes of all.
  ctx.Attempt([&] {
    auto product = top.String("product");
    if (!product || product->empty())
      ctx.Fail(0, "\"product\" is missing: name the product at the top of the file, e.g. product = \"Acme Widget\"");
    p.product = *product;
  });
  // The default is "smallest" when "compression" is absent.
  ctx.Attempt([&] { p.compression = top.WordText("compression", words::Compressions(), "compression").value_or("smallest"); });
  ctx.Attempt([&] { ReadSetup(top, p); });
  ctx.Attempt([&] { ReadOtherChunks(top, p); });
  ctx.Attempt([&] { ReadProductDetails(top, p); });
  ctx.Attempt([&] { ReadSigning(top, p); });
  ctx.Attempt([&] {
    // The default "uninstall.exe" is used without checks; only a name given in the project is
    // checked and tidied.
    std::string uninstallerName = Backslashes(top.String("uninstaller-name").value_or("uninstall.exe"));
    if (top.Has("uninstaller-name")) {
      std::string problem = BelowFolderProblem(uninstallerName);
      if (problem.empty() && paths::Tidy(uninstallerName).empty()) problem = "it names no file";
      CheckPlace(ctx, *top.Node("uninstaller-name"), "\"uninstaller-name\"",
                 "a file name below the install folder, such as \"uninstall.exe\"", *top.String("uninstaller-name"),
                 problem);
      uninstallerName = paths::Tidy(uninstallerName);
    }
    p.uninstallerName = uninstallerName;
  });

  model::Group base;
  base.origin = {ctx.file, 0};
  // The groups start from the top level's settings: a mistake there would be reported
  // again by every group, so they are read only when the top level's are sound.
  const size_t before = ctx.mistakes.size();
  ReadGroupKeys(top, base);
  p.codepage = base.codepage;
  const bool topSound = ctx.mistakes.size() == before;

  std::vector<const toml::table*> groups;
  ctx.Attempt([&] {
    groups = top.Tables("group");
    // The message points at the first table beyond kMaxGroups.
    if (groups.size() > size_t(fmt::kMaxGroups))
      ctx.Fail(*groups[fmt::kMaxGroups], "a package holds at most 16 install groups");
  });
  int index = 0;
  for (const toml::table* gt : groups) {
    // index is increased first, so groups are numbered from 1 in messages.
    ++index;
    // When the top level has a mistake, no group is read, because its mistake would be reported
    // once more for each group.
    if (!topSound) break;
    Table t(ctx, *gt, "[[group]] number " + std::to_string(index), GroupKeys());
    model::Group g = base;  // the top level's settings and files are every group's defaults
    g.origin = {ctx.file, t.line()};
    ReadGroupKeys(t, g);
    t.Finish();
    p.groups.push_back(std::move(g));
  }
  // A project without [[group]] tables gets one group built from the top level's settings.
  if (p.groups.empty()) p.groups.push_back(base);
  top.Finish();
  // Any mistake collected above is raised here, so CheckUserScope sees only a project that read
  // without mistakes.
  ctx.ThrowMistakes();
  if (p.perUser) CheckUserScope(p);
  return p;
}

// The TOML reader's message, or a plainer one where it is known to mislead: a string
// without its closing quote is reported as a control character (the line break that
// ends the line) or as the end of the file.
std::string SyntaxMessage(std::string_view text, int line, int column, const std::string& description) {
  // Only messages about parsing a string are rewritten; every other message is returned as it is.
  if (description.find("parsing string") == std::string::npos &&
      description.find("parsing literal string") == std::string::npos &&
      description.find("parsing multi-line") == std::string::npos)
    return description;
  // The text of the line, and the place where its string begins (after the "=").
  size_t start = 0;
  // Lines are 1-based: the loop moves past line - 1 newlines to find where the reported line
  // starts.
  for (int l = 1; l < line && start != std::string_view::npos; ++l) {
    start = text.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start == std::string_view::npos) return description;
  std::string_view rest = text.substr(start);
  std::string_view lineText = rest.substr(0, rest.find('\n'));
  // A trailing '\r' is dropped so that files with CRLF line ends give the same column test.
  if (!lineText.empty() && lineText.back() == '\r') lineText.remove_suffix(1);
  const bool atEnd = description.find("end-of-file") != std::string::npos;
  // A column past the end of the line is where the parser met the line break. Example: `name =
  // "Acme` is 12 characters long, so column 13 counts and the quote at index 7 is reported as
  // column 8.
  const bool atLineEnd = column >= 1 && size_t(column) > lineText.size();
  if (!atEnd && !atLineEnd) return description;
  const size_t equals = lineText.find('=');
  // The search for a quote starts at '=', so a quote in the key is not taken for the start of the
  // value.
  const size_t quote = lineText.find_first_of("\"'", equals == std::string_view::npos ? 0 : equals);
  const std::string where = quote == std::string_view::npos ? "" : " (it begins at column " + std::to_string(quote + 1) + ")";
  // At the end of the file, a line whose value starts with """ is reported as an unclosed
  // multi-line string; anything else gets the one-line message.
  if (atEnd && lineText.substr(quote == std::string_view::npos ? 0 : quote).starts_with("\"\"\""))
    return "unterminated string: the text in \"\"\" quotes" + where + " has no closing \"\"\" before the end of the file";
  return "unterminated string: it has no closing quote before the end of the line" + where +
         "; a quoted string stays on one line (write \\n for a line break, or use \"\"\" quotes for text of "
         "several lines)";
}

}  // namespace

model::Project ReadProjectModelText(std::string_view text, const std::string& displayName, const fs::path& baseDir) {
  Context ctx{displayName, baseDir, {}};
  toml::table root;
  try {
    root = toml::parse(text, displayName);
  } catch (const toml::parse_error& err) {
    const int line = int(err.source().begin.line);
    // The error's own line and column feed SyntaxMessage, and the mistake is recorded at that
    // line.
    ctx.Fail(line, SyntaxMessage(text, line, int(err.source().begin.column), std::string(err.description())));
  }
  return ReadTable(root, ctx);
}

model::Project ReadProjectModel(const fs::path& file, const std::string& displayName) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UserError(displayName, 0, "cannot open the project file");
  std::stringstream ss;
  ss << in.rdbuf();
  // Relative paths in the project are resolved from the project file's folder. A bare file name
  // gives an empty parent, which becomes ".".
  fs::path base = file.parent_path();
  if (base.empty()) base = ".";
  return ReadProjectModelText(ss.str(), displayName, base);
}

// Reads the model from text, then lowers it to a Project with LowerProject.
Project ReadProjectText(std::string_view text, const std::string& displayName, const fs::path& baseDir) {
  return LowerProject(ReadProjectModelText(text, displayName, baseDir));
}

Project ReadProject(const fs::path& file, const std::string& displayName) {
  return LowerProject(ReadProjectModel(file, displayName));
}

}  // namespace ferry
