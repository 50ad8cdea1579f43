#include "builder/project_lowering.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "builder/default_texts.h"
#include "builder/errors.h"
#include "builder/external_data.h"
#include "builder/skin.h"
#include "builder/text_encoding.h"
#include "builder/words.h"
#include "engine/base/system_keys.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/install_log.h"
#include "format/message_table.h"
#include "format/package.h"
#include "format/system_entries.h"

namespace ferry {

namespace {

namespace e = fmt::entry;
namespace fs = std::filesystem;
namespace g = fmt::group;
namespace se = fmt::entries;

constexpr uint32_t kAllSystems = e::kOsMaskBits;
constexpr uint32_t kFirstRoot = 0x80000000u;  // the handle value of HKCR; the others follow it

// The number of a word the reader has already checked.
uint32_t ValueOf(std::span<const words::Word> table, std::string_view word) {
  if (auto v = words::Find(table, word)) return *v;
  throw InternalError("the project model holds the unknown word \"" + std::string(word) + "\"");
}

// Flag words applied over `bits`, in the order the project set them.
template <typename T>
T Apply(std::span<const words::Word> table, const model::FlagWords& flags, T bits) {
  for (const auto& [word, on] : flags.settings) {
    uint32_t v = ValueOf(table, word);
    bits = on ? T(bits | v) : T(bits & ~v);
  }
  return bits;
}

// ",01,ff": binary registry data as the installer reads it after ":hex:".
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

FontSettings LowerFont(const model::Font& given, FontSettings font) {
  if (given.face) font.face = *given.face;
  if (given.points) font.height = -int32_t((*given.points * 96 + 36) / 72);
  if (given.bold) font.weight = *given.bold ? 700 : 400;
  if (given.italic) font.italic = *given.italic;
  if (given.underline) font.underline = *given.underline;
  if (given.charset) font.charset = *given.charset;
  return font;
}

SetupSettings LowerSetup(const model::Setup& m) {
  SetupSettings s;
  s.flags = Apply(words::SetupFlags(), m.flags, s.flags);
  s.buttonBarFlags = Apply(words::ButtonBarFlags(), m.buttonBarFlags, s.buttonBarFlags);
  s.windowWidth = m.windowWidth;
  s.windowHeight = m.windowHeight;
  s.buttonBarHeight = m.buttonBarHeight;
  s.buttonBarColour = m.buttonBarColour.value_or(s.buttonBarColour);
  s.background = m.background;
  s.gradientEnd = m.gradientEnd;
  if (m.markerKey) {
    s.markerRoot = ValueOf(words::RegistryRoots(), m.markerKey->root);
    s.markerSubkey = m.markerKey->path;
  }
  s.requiredFile = m.requiredFile;
  s.externalDataPrefix = m.externalDataPrefix;
  s.font = LowerFont(m.font, s.font);
  return s;
}

void LowerShortcut(const model::Shortcut& s, FileItem& f) {
  if (s.startMenu) {
    std::string joined;
    for (const std::string& one : *s.startMenu) {
      if (!joined.empty()) joined += ";";
      joined += one;
    }
    f.strings[e::kSlotStartMenuFolders] = joined;
    f.strings[e::kSlotStartMenuLinkName] = s.name;
    f.strings[e::kSlotStartMenuArguments] = s.arguments;
    f.strings[e::kSlotStartMenuIcon] = s.icon;
    f.iconIndex = s.iconIndex;
    if (!s.window.empty()) f.flags2 |= ValueOf(words::ShowCommands(), s.window);
    if (s.allUsers) f.flags |= e::kStartMenuAllUsers;
  }
  if (!s.desktopName.empty()) {
    f.strings[e::kSlotDesktopLinkName] = s.desktopName;
    f.strings[e::kSlotDesktopArguments] = s.desktopArguments;
    f.strings[e::kSlotDesktopIcon] = s.desktopIcon;
    if (!s.desktopWindow.empty()) f.flags2 |= ValueOf(words::ShowCommands(), s.desktopWindow) << 2;
    if (s.desktopAllUsers) f.flags |= e::kDesktopAllUsers;
  }
}

void LowerAction(const model::Action& a, FileItem& f) {
  const uint32_t point = ValueOf(words::ActionPoints(), a.when);
  // The readme is the launch point's document.
  const uint32_t code = point == words::kReadmePoint ? 4 : point;
  uint32_t bits = code << e::kEventCodeShift;
  if (a.document) bits |= e::kEventDocument;
  f.strings[e::kSlotEventArguments] = a.arguments;
  if (a.wait) bits |= e::kEventWait;
  if (a.deleteAfter) bits |= e::kEventDeleteAfter;
  if (a.ask) bits |= e::kEventAskFirst;
  if (a.afterRestart) bits |= e::kEventAfterRestart;
  if (!a.unlessDotnet.empty()) f.flags2 |= ValueOf(words::DotNetVersions(), a.unlessDotnet) << e::kPrerequisiteShift;
  f.flags |= bits;
}

// The version block: what the project gives, the file's own resource for the rest.
void LowerVersion(const model::VersionBlock& v, FileItem& f) {
  if (v.version) {
    f.versionMS = v.version->ms;
    f.versionLS = v.version->ls;
  }
  f.translation = uint32_t(v.language.value_or(0)) | (uint32_t(v.codepage.value_or(1252)) << 16);
  if (!v.resource) return;
  const VersionResource& r = *v.resource;
  if (!v.version && r.fileVersion) {
    f.versionMS = r.fileVersion->ms;
    f.versionLS = r.fileVersion->ls;
  }
  if (r.translation) {
    uint32_t language = v.language ? uint32_t(*v.language) : (*r.translation & 0xFFFF);
    uint32_t codepage = v.codepage ? uint32_t(*v.codepage) : (*r.translation >> 16);
    f.translation = language | (codepage << 16);
  }
}

FileItem LowerFile(const model::File& m, uint8_t projectMethod) {
  FileItem f;
  f.origin = m.origin;
  f.strings[e::kSlotRelativeName] = m.name;
  if (m.folder) {
    f.flags = e::kFolderEntry | kAllSystems;
    return f;
  }
  f.source = m.source;
  f.flags = Apply(words::EntryFlags(), m.flags, kAllSystems);
  if (m.hidden) f.flags2 |= e::kHidden;
  if (m.readOnly) f.flags2 |= e::kReadOnly;
  if (!m.registration.empty()) f.flags2 |= ValueOf(words::Registrations(), m.registration);
  if (!m.os.empty()) {
    uint32_t mask = 0;
    for (const std::string& name : m.os) mask |= ValueOf(words::OsClasses(), name);
    f.flags = (f.flags & ~kAllSystems) | mask;
  }
  f.method = m.compression.empty() ? projectMethod : uint8_t(ValueOf(words::Compressions(), m.compression));
  f.destinationKind = ValueOf(words::Destinations(), m.destination);
  if (f.destinationKind == e::kDestCustomFolder) {
    f.strings[e::kSlotCustomFolder] = m.customFolder;
    if (m.keepFolders) f.flags2 |= e::kKeepFoldersInCustom;
  }
  LowerVersion(m.version, f);
  if (m.shortcut) LowerShortcut(*m.shortcut, f);
  if (m.action) LowerAction(*m.action, f);
  return f;
}

RegistryEntry LowerRegistryEntry(const model::RegistryEntry& m) {
  RegistryEntry r;
  r.origin = m.origin;
  r.rootIndex = ValueOf(words::RegistryRoots(), m.root) - kFirstRoot;
  // The 64-bit view is asked for by a "Software64" key in place of "Software".
  r.key = m.view64 ? std::string(se::kView64Prefix) + m.key.substr(8) : m.key;
  r.name = m.name;
  if (!m.remove.empty()) {
    r.flags = se::kDelete;
    r.uninstall = false;
    return r;
  }
  switch (ValueOf(words::RegistryTypes(), m.type)) {
    case words::kRegistryNumber:
      r.data = m.data;
      r.flags |= se::kDecimalNumber;
      break;
    case words::kRegistryBinary:
      r.data = std::string(se::kBinaryPrefix) + HexList(m.data);
      break;
    default:
      r.data = m.data;
  }
  if (m.writeIfAbsent) r.flags |= se::kWriteIfAbsent;
  r.uninstall = m.uninstall;
  return r;
}

FileEdit LowerFileEdit(const model::FileEdit& m) {
  FileEdit f;
  f.origin = m.origin;
  f.file = m.file;
  f.text = m.text;
  if (m.at) {
    f.offset = *m.at;
  } else if (m.append) {
    f.flags = se::kEditAppend;
    if (m.lineBreak) f.flags |= se::kEditLineBreak;
  } else {
    f.offset = se::kEditAfterPattern;
    f.pattern = m.pattern;
    f.patternIsText = m.patternIsText;
  }
  return f;
}

class Lowering {
 public:
  explicit Lowering(const model::Project& m) : m_(m) {}

  [[noreturn]] void Fail(int line, const std::string& message) const { throw UserError(m_.file, line, message); }

  // Package strings are code page text; the project file is UTF-8.
  void Encode(int line, unsigned codepage, std::string& text) const {
    auto converted = ToCodePage(text, codepage);
    if (!converted) {
      const std::string misfit = FirstMisfit(text, codepage);
      // A long text (a licence, an information text) is shown by the line that holds
      // the character, shortened.
      std::string shown = text;
      const size_t at = misfit.empty() ? 0 : text.find(misfit);
      const size_t begin = shown.rfind('\n', at);
      shown = shown.substr(begin == std::string::npos ? 0 : begin + 1);
      shown = shown.substr(0, shown.find_first_of("\r\n"));
      if (shown.size() > 72) shown = shown.substr(0, 69) + "...";
      Fail(line, "\"" + shown + "\" has characters that code page " + std::to_string(codepage) + " cannot hold" +
                     (misfit.empty() ? std::string() : " (the first is \"" + misfit + "\")") +
                     "; set codepage to one that can (for example 1250, 1251 or 932)");
    }
    text = *converted;
  }

  // The line of a top-level key, or fallback when the project does not give it.
  static int LineOf(const std::map<std::string, int, std::less<>>& lines, std::string_view key, int fallback) {
    auto it = lines.find(key);
    return it != lines.end() ? it->second : fallback;
  }
  int ProductLine() const { return LineOf(m_.keyLines, "product", 0); }

  Project Lower() const {
    Project p;
    p.file = m_.file;
    p.product = m_.product;
    p.setup = LowerSetup(m_.setup);
    p.skin = m_.skin;
    p.uninstaller = m_.uninstaller;
    p.uninstallerDefault = m_.uninstallerDefault;
    p.signing = m_.signing;
    p.caption = m_.caption;
    if (m_.captionStyle) {
      CaptionStyle& s = p.captionStyle;
      s.colour = m_.captionStyle->colour.value_or(s.colour);
      s.shadow = m_.captionStyle->shadow.value_or(s.shadow);
      s.right = m_.captionStyle->right.value_or(s.right);
      s.font = LowerFont(m_.captionStyle->font, s.font);
    }
    p.backgrounds = m_.backgrounds;
    if (m_.fixedPage)
      p.fixedPage = FixedPage{uint16_t(ValueOf(words::Pages(), m_.fixedPage->page)), uint16_t(m_.fixedPage->group)};
    p.details = SetupDetails{m_.product, m_.version, m_.publisher, m_.description, m_.copyright, m_.setupIcon, m_.perUser};
    p.perUser = m_.perUser;
    p.volumeSize = m_.volumeSize;
    // One uninstaller serves every group: it speaks the first group's language.
    p.uninstallerTexts = DefaultUninstallerTexts(FindLanguage(m_.groups.front().language));
    for (std::string& text : p.uninstallerTexts) text = SubstituteProduct(text, p.product);

    const uint8_t method = uint8_t(ValueOf(words::Compressions(), m_.compression));
    for (const model::Group& group : m_.groups) p.groups.push_back(LowerGroup(p, group, method));
    ResolvePatches(p);
    // A file that goes out of the package is stored whole in its data file.
    for (size_t gi = 0; gi < p.groups.size(); ++gi)
      for (FileItem& f : p.groups[gi].files) {
        if (!(f.flags & e::kExternalData)) continue;
        if (f.patchAlways)
          Fail(f.origin.line, "\"" + f.strings[e::kSlotRelativeName] + "\" goes into a data file, where a file is "
                              "stored whole, so it cannot be a patch; drop patch = \"always\" or keep it in the "
                              "package with external = false");
        f.patchBase.reset();
      }
    p.warnings = m_.warnings;
    const std::pair<const char*, std::string*> packageTexts[] = {{"marker-key", &p.setup.markerSubkey},
                                                                 {"required-file", &p.setup.requiredFile},
                                                                 {"data-location", &p.setup.externalDataPrefix},
                                                                 {"caption", &p.caption}};
    for (auto [key, s] : packageTexts) Encode(LineOf(m_.keyLines, key, 0), m_.codepage, *s);
    // The uninstaller's texts are Ferry's own but for the product's name.
    for (std::string& s : p.uninstallerTexts) Encode(ProductLine(), m_.groups.front().codepage, s);
    if (p.fixedPage && p.fixedPage->group >= p.groups.size())
      Fail(m_.fixedPage->line, "[fixed-page] names group " + std::to_string(p.fixedPage->group) +
                                   ", but the project has " + std::to_string(p.groups.size()) +
                                   " group(s), counted from 0");
    // Layout changes are checked against the pages they change now, so that a mistake
    // is reported with the project file's line rather than at the end of a build.
    if (!p.skin.layouts.empty()) BuildSkin(p);
    return p;
  }

 private:
  // Where a file goes, as one text: destination kind, custom folder, name, in lower case.
  static std::string PlaceOf(const model::File& f) {
    std::string place = f.destination + "|" + f.customFolder + "|" + f.name;
    std::transform(place.begin(), place.end(), place.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return place;
  }

  // The bases of patches. A file that names one with patch-of gets it; any other file
  // gets, unless it says patch = "never", the file of the same place in the earliest
  // group before its own, so that a group's variant of a file shared by every group
  // costs only its difference. A base is always stored whole: a file named by
  // patch-of is never made a patch itself.
  void ResolvePatches(Project& p) const {
    using Ref = std::pair<uint16_t, uint32_t>;
    auto item = [&](size_t gi, size_t fi) -> FileItem& {
      const size_t offset = p.groups[gi].files.size() - m_.groups[gi].files.size();  // the uninstaller entry
      return p.groups[gi].files[fi + offset];
    };
    auto ref = [&](size_t gi, size_t fi) {
      return Ref{uint16_t(gi), uint32_t(fi + p.groups[gi].files.size() - m_.groups[gi].files.size())};
    };
    auto storable = [](const model::File& f) { return !f.folder && !f.flags.IsOn("beside-setup"); };

    // Named bases first.
    std::set<Ref> pinned;
    std::map<Ref, const model::File*> explicitPatches;
    for (size_t gi = 0; gi < m_.groups.size(); ++gi) {
      for (size_t fi = 0; fi < m_.groups[gi].files.size(); ++fi) {
        const model::File& f = m_.groups[gi].files[fi];
        if (f.patchOf.empty()) continue;
        size_t bg = gi;
        if (!f.patchOfGroup.empty()) {
          bool found = false;
          for (size_t k = 0; k < m_.groups.size() && !found; ++k) {
            const std::string name = m_.groups[k].name.empty() ? m_.product : m_.groups[k].name;
            if (f.patchOfGroup == name || f.patchOfGroup == std::to_string(k)) {
              bg = k;
              found = true;
            }
          }
          if (!found)
            Fail(f.patchLine, "\"patch-of-group\" names \"" + f.patchOfGroup + "\", which is not a group's name or number (from 0)");
        }
        std::string wanted = f.patchOf;
        std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::optional<size_t> hit;
        for (size_t k = 0; k < m_.groups[bg].files.size() && !hit; ++k) {
          std::string name = m_.groups[bg].files[k].name;
          std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
          if (name == wanted && !m_.groups[bg].files[k].folder) hit = k;
        }
        const std::string group = "group " + std::to_string(bg);
        if (!hit) Fail(f.patchLine, "\"patch-of\" names \"" + f.patchOf + "\", which " + group + " does not install");
        const model::File& b = m_.groups[bg].files[*hit];
        if (bg == gi && *hit == fi) Fail(f.patchLine, "a file cannot be a patch of itself");
        if (!storable(b))
          Fail(f.patchLine, "\"patch-of\" names \"" + f.patchOf + "\", which lies beside the setup program, not in the package");
        if (!b.patchOf.empty())
          Fail(f.patchLine, "\"" + f.patchOf + "\" is itself a patch (of \"" + b.patchOf +
                                "\" at line " + std::to_string(b.patchLine) + "); name the file it is made from");
        pinned.insert(ref(bg, *hit));
        if (f.patch != "never") {
          FileItem& it = item(gi, fi);
          it.patchBase = ref(bg, *hit);
          it.patchAlways = f.patch == "always";
        }
      }
    }
    for (const Ref& r : pinned)
      for (size_t gi = 0; gi < m_.groups.size(); ++gi)
        for (size_t fi = 0; fi < m_.groups[gi].files.size(); ++fi)
          if (ref(gi, fi) == r && item(gi, fi).patchBase)
            Fail(m_.groups[gi].files[fi].patchLine, "\"" + m_.groups[gi].files[fi].name +
                                                       "\" is the base of another file's patch, so it cannot be a patch itself");

    // Then the same place in an earlier group.
    std::map<std::string, Ref> first;
    for (size_t gi = 0; gi < m_.groups.size(); ++gi) {
      for (size_t fi = 0; fi < m_.groups[gi].files.size(); ++fi) {
        const model::File& f = m_.groups[gi].files[fi];
        if (!storable(f) || !f.patchOf.empty()) continue;
        const std::string place = PlaceOf(f);
        auto it = first.find(place);
        if (it == first.end()) {
          first.emplace(place, ref(gi, fi));
          continue;
        }
        if (it->second.first == gi || f.patch == "never" || pinned.count(ref(gi, fi))) continue;
        FileItem& target = item(gi, fi);
        target.patchBase = it->second;
        target.patchAlways = f.patch == "always";
      }
    }
    for (size_t gi = 0; gi < m_.groups.size(); ++gi)
      for (size_t fi = 0; fi < m_.groups[gi].files.size(); ++fi)
        if (m_.groups[gi].files[fi].patch == "always" && !item(gi, fi).patchBase)
          Fail(m_.groups[gi].files[fi].patchLine, "patch = \"always\" needs a base: give \"patch-of\", or install a file of the "
                                                  "same name in an earlier group");
  }

  // Whether the group's file m goes out of the package: its own external key, else the
  // group's patterns and size. The line that decided it, or 0 when it stays in.
  static int ExternalLine(const model::Group& d, const model::File& m) {
    if (m.folder || m.flags.IsOn("beside-setup")) return 0;
    if (m.external) return *m.external ? m.externalLine : 0;
    for (const std::string& pattern : d.externalFiles)
      if (MatchesFilePattern(pattern, m.name)) return d.externalFilesLine;
    std::error_code ec;
    if (d.externalMinSize && fs::file_size(m.source, ec) >= *d.externalMinSize && !ec) return d.externalMinSizeLine;
    return 0;
  }

  GroupSettings LowerGroup(const Project& p, const model::Group& d, uint8_t method) const {
    GroupSettings g;
    g.origin = d.origin;
    if (d.parentLine && d.registrySubkey.empty() && d.iniFile.empty())
      Fail(d.parentLine, "default-folder = \"#parent#\" takes the parent of the folder an earlier installation "
                         "left in the registry or an INI file; give [folder-registry] or [folder-ini] too, or a "
                         "whole folder such as \"#Program Files#\\\\Acme\"");
    g.flags = Apply(words::GroupFlags(), d.flags,
                    uint16_t(g::kFolderChangeable | g::kRegisterUninstall | g::kAppendFolderNameOnBrowse));
    g.options = Apply(words::GroupOptions(), d.options, uint32_t(0));
    g.folderName = d.folderName.empty() ? p.product : d.folderName;
    g.name = d.name.empty() ? p.product : d.name;
    // A per-user product lives where Windows puts programs installed for one user.
    const std::string base = m_.perUser ? "#LocalAppData#\\Programs\\" : "#Program Files#\\";
    g.defaultFolder = d.defaultFolder.empty() ? base + g.folderName : d.defaultFolder;
    if (!d.folderRoot.empty()) g.rootIndex = ValueOf(words::GroupRoots(), d.folderRoot);
    g.registrySubkey = d.registrySubkey;
    g.registryValue = d.registryValue;
    g.iniFile = d.iniFile;
    g.iniSection = d.iniSection;
    g.iniKey = d.iniKey;
    for (const model::KeyPath& k : d.uninstallKeys)
      g.uninstallKeys.push_back(RegistryKey{ValueOf(words::RegistryRoots(), k.root), k.path});
    for (const model::IniEntry& m : d.iniEntries)
      g.iniEntries.push_back(IniEntry{uint8_t(m.writeIfAbsent ? se::kIniWriteIfAbsent : 0), m.file, m.section, m.key,
                                      m.value, m.origin});
    for (const model::RegistryEntry& m : d.registryEntries) g.registryEntries.push_back(LowerRegistryEntry(m));
    for (const model::FileEdit& m : d.fileEdits) g.fileEdits.push_back(LowerFileEdit(m));
    std::vector<FileItem> files;
    for (const model::File& m : d.files) files.push_back(LowerFile(m, method));
    for (size_t i = 0; i < d.files.size(); ++i)
      if (int line = ExternalLine(d, d.files[i])) {
        files[i].flags |= e::kExternalData;
        if (p.setup.externalDataPrefix.empty())
          Fail(line, "\"" + d.files[i].name + "\" goes out of the package into a data file, but the project has no "
                     "\"data-location\": say where the installer fetches the data files, e.g. data-location = "
                     "\"https://example.com/acme/1.0/\"");
      }

    TextChoices choices{(g.flags & g::kOfferReadme) != 0, (g.flags & g::kOfferLaunch) != 0};
    g.texts = DefaultTexts(choices, FindLanguage(d.language));
    if (d.alwaysRestart) g.texts[fmt::kPageFinish][fmt::messages::kAlwaysRestart] = "yes";
    for (auto& [where, text] : d.texts) {
      auto& table = g.texts[where.first];
      if (table.size() <= size_t(where.second)) table.resize(where.second + 1);
      table[where.second] = text;
    }
    const int line = g.origin.line;
    const unsigned codepage = d.codepage;
    // Each text is reported at the line of its key (or of the file key that gave it),
    // or at the product's line when only the product's name in it does not fit.
    for (size_t t = 0; t < g.texts.size(); ++t)
      for (size_t e = 0; e < g.texts[t].size(); ++e) {
        std::string& text = g.texts[t][e];
        auto given = d.textLines.find({int(t), int(e)});
        // A default text is the language's, when the group names one.
        int at = given != d.textLines.end() ? given->second : LineOf(d.keyLines, "language", line);
        std::string filled = SubstituteProduct(text, p.product);
        if (filled != text && ToCodePage(text, codepage)) at = ProductLine();
        text = std::move(filled);
        Encode(at, codepage, text);
      }
    const int nameLine = LineOf(d.keyLines, "name", ProductLine());
    const int folderNameLine = LineOf(d.keyLines, "folder-name", ProductLine());
    const std::pair<int, std::string*> groupTexts[] = {
        {folderNameLine, &g.folderName},
        {nameLine, &g.name},
        {LineOf(d.keyLines, "default-folder", folderNameLine), &g.defaultFolder},
        {LineOf(d.keyLines, "folder-registry", line), &g.registrySubkey},
        {LineOf(d.keyLines, "folder-registry", line), &g.registryValue},
        {LineOf(d.keyLines, "folder-ini", line), &g.iniFile},
        {LineOf(d.keyLines, "folder-ini", line), &g.iniSection},
        {LineOf(d.keyLines, "folder-ini", line), &g.iniKey}};
    for (auto [at, s] : groupTexts) Encode(at, codepage, *s);
    for (RegistryKey& k : g.uninstallKeys) {
      Encode(LineOf(d.keyLines, "uninstall-registry-keys", line), codepage, k.path);
      if (k.path.size() > kMaxKeyPath) Fail(line, "a key of \"uninstall-registry-keys\"" + KeyPathTooLong(k.path.size()));
    }
    for (IniEntry& e : g.iniEntries)
      for (std::string* s : {&e.file, &e.section, &e.key, &e.value}) Encode(e.origin.line, codepage, *s);
    for (RegistryEntry& e : g.registryEntries)
      for (std::string* s : {&e.key, &e.name, &e.data}) Encode(e.origin.line, codepage, *s);
    for (FileEdit& e : g.fileEdits) {
      for (std::string* s : {&e.file, &e.text}) Encode(e.origin.line, codepage, *s);
      if (e.patternIsText) Encode(e.origin.line, codepage, e.pattern);
      if (e.pattern.size() > se::kMaxPatternLength)
        Fail(e.origin.line, "the text to find is longer than 16384 bytes in code page " + std::to_string(codepage));
    }
    for (FileItem& f : files)
      for (std::string& s : f.strings) Encode(f.origin.line, codepage, s);
    const bool uninstaller = !p.uninstaller.empty() || p.uninstallerDefault;
    if (uninstaller && (g.flags & g::kRegisterUninstall)) AddRemoveProgramsEntry(g, files, codepage);
    ListOwnKeys(p, g, codepage);
    if (uninstaller) ListIniValues(g, files);

    if (d.pages) {
      for (const std::string& page : *d.pages) g.pages.push_back(uint8_t(ValueOf(words::Pages(), page)));
    } else {
      g.pages = {fmt::kPageWelcome};
      if (!g.texts[fmt::kPageInformation][fmt::messages::kInformationText].empty()) g.pages.push_back(fmt::kPageInformation);
      if (!g.texts[fmt::kPageLicence][fmt::messages::kLicenceText].empty()) g.pages.push_back(fmt::kPageLicence);
      if (m_.groups.size() > 1) g.pages.push_back(fmt::kPageGroupSelect);
      for (uint8_t k : {fmt::kPageFolder, fmt::kPageConfirm, fmt::kPageInstall, fmt::kPageFinish}) g.pages.push_back(k);
    }

    g.files = std::move(files);
    if (uninstaller) {
      FileItem u;
      u.kindBits = e::kKindUninstaller;
      u.flags = kAllSystems;
      u.strings[e::kSlotRelativeName] = m_.uninstallerName;
      Encode(0, codepage, u.strings[e::kSlotRelativeName]);
      u.method = fmt::kMethodZlib;
      u.origin = {m_.file, 0};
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
        Fail(f.origin.line, "\"" + f.strings[0] + "\" is installed twice (also by the entry at line " +
                                std::to_string(it->second->origin.line) + ")");
    }
    return g;
  }

  // The Add/Remove Programs values besides the engine's DisplayName and
  // UninstallString, as registry entries of the group in the key the engine registers
  // (HKLM for all users, else HKCU as the engine does on Windows NT). The key goes with
  // the uninstall registration, so it is not listed for the uninstaller.
  void AddRemoveProgramsEntry(GroupSettings& g, const std::vector<FileItem>& files, unsigned codepage) const {
    const std::string key = std::string(kUninstallKeyPrefix) + g.folderName;
    const uint32_t root = (g.flags & g::kAllUsers) ? g::kRootLocalMachine : g::kRootCurrentUser;
    const std::string uninstallerPath = "#InstallDir#\\" + Encoded(m_.uninstallerName, codepage);
    auto add = [&](const char* name, std::string data, bool number) {
      RegistryEntry r;
      r.rootIndex = root;
      r.key = key;
      r.name = name;
      r.data = std::move(data);
      if (number) r.flags |= se::kDecimalNumber;
      r.uninstall = false;
      r.origin = {m_.file, 0};
      g.registryEntries.push_back(std::move(r));
    };
    if (!m_.version.empty()) add("DisplayVersion", m_.version, false);
    if (!m_.publisher.empty()) add("Publisher", Encoded(m_.publisher, codepage), false);
    add("DisplayIcon", m_.icon.empty() ? uninstallerPath : "#InstallDir#\\" + Encoded(m_.icon, codepage), false);
    // In KiB, from the payload: every file the package carries (the uninstaller too
    // when it is known now).
    uint64_t bytes = 0;
    std::error_code ec;
    for (const FileItem& f : files)
      if (!f.source.empty()) bytes += std::filesystem::file_size(f.source, ec), ec.clear();
    if (!m_.uninstaller.empty()) bytes += std::filesystem::file_size(m_.uninstaller, ec);
    add("EstimatedSize", std::to_string((bytes + 1023) / 1024), true);
    if (!m_.url.empty()) add("URLInfoAbout", Encoded(m_.url, codepage), false);
    if (!m_.helpUrl.empty()) add("HelpLink", Encoded(m_.helpUrl, codepage), false);
    add("NoModify", "1", true);
    add("NoRepair", "1", true);
    add("QuietUninstallString", "\"" + uninstallerPath + "\" /S", false);
  }

  std::string Encoded(std::string text, unsigned codepage) const {
    Encode(0, codepage, text);
    return text;
  }

  // The keys handed to the uninstaller besides those the project lists itself: the
  // keys the registry entries write and the key the install folder is stored in, when
  // they are the product's own. A key with a part of its path (below the root's first
  // level) named as the product, the group or its folder is cut behind that part: the
  // product's key goes whole. Any other key is listed as it stands when it lies at
  // least three levels deep (Software\Vendor\Product) outside the system's own areas
  // (Microsoft, Classes, Policies, Wow6432Node, System, Control Panel, Environment,
  // HKEY_CLASSES_ROOT, HKEY_USERS): Software\Microsoft\Windows\CurrentVersion\Run
  // or a vendor's key shared by its products is never listed. Keys named with folder
  // variables are known only when installing and are not listed either.
  void ListOwnKeys(const Project& p, GroupSettings& g, unsigned codepage) const {
    std::vector<std::string> names;
    for (const std::string& n : {p.product, g.name, g.folderName}) {
      auto converted = ToCodePage(n, codepage);
      if (converted && !converted->empty()) names.push_back(*converted);
    }
    auto own = [&](uint32_t rootIndex, const std::string& path) -> std::optional<std::string> {
      if (path.find('#') != std::string::npos) return std::nullopt;
      // A 64-bit key ("Software64\\...") lies in the same areas as its 32-bit twin.
      const std::string plain =
          StartsWithNoCase(path, se::kView64Prefix) ? "Software" + path.substr(se::kView64PrefixLength) : path;
      size_t start = path.find('\\');
      while (start != std::string::npos) {
        const size_t end = std::min(path.find('\\', start + 1), path.size());
        const std::string part = path.substr(start + 1, end - start - 1);
        for (const std::string& n : names)
          if (part.size() == n.size() && StartsWithNoCase(part, n)) return path.substr(0, end);
        start = path.find('\\', start + 1);
      }
      if (rootIndex == g::kRootClassesRoot || rootIndex == g::kRootUsers) return std::nullopt;
      if (std::count(plain.begin(), plain.end(), '\\') < 2) return std::nullopt;
      for (std::string_view area : {"Software\\Microsoft\\", "Software\\Classes\\", "Software\\Policies\\",
                                    "Software\\Wow6432Node\\", "System\\", "Control Panel\\", "Environment\\"})
        if (StartsWithNoCase(plain, area)) return std::nullopt;
      return path;
    };
    auto list = [&](uint32_t root, const std::string& path, int line) {
      RegistryKey k{root, path};
      for (const RegistryKey& other : g.uninstallKeys)
        if (other.root == k.root && other.path.size() == k.path.size() && StartsWithNoCase(other.path, k.path)) return;
      if (k.path.size() > kMaxKeyPath) Fail(line, "the registry entry's key" + KeyPathTooLong(k.path.size()));
      g.uninstallKeys.push_back(k);
    };
    for (const RegistryEntry& e : g.registryEntries) {
      if (!e.uninstall || (e.flags & se::kDelete)) continue;
      // A 64-bit key is named with its "Software64" prefix in the record.
      if (auto key = own(e.rootIndex, e.key)) list(kFirstRoot + e.rootIndex, *key, e.origin.line);
    }
    if ((g.flags & g::kStoreFolderInRegistry) && !g.registrySubkey.empty())
      if (auto key = own(g.rootIndex, g.registrySubkey)) {
        if (g.rootIndex == g::kRootMachineThenUser) {
          list(kFirstRoot + g::kRootLocalMachine, *key, g.origin.line);
          list(kFirstRoot + g::kRootCurrentUser, *key, g.origin.line);
        } else if (g.rootIndex < g::kRootMachineThenUser) {
          list(kFirstRoot + g.rootIndex, *key, g.origin.line);
        } else {
          list(kFirstRoot + g::kRootCurrentUser, *key, g.origin.line);
        }
      }
  }

  // The INI values the group writes, for the uninstaller: a file of the package's
  // install folder or a path from #InstallDir# relative to the uninstaller's folder;
  // #Windows#, #System#, a bare name or a whole path as written. A file named with
  // another folder variable is not listed (the uninstaller cannot know that folder).
  void ListIniValues(GroupSettings& g, const std::vector<FileItem>& files) const {
    namespace flog = fmt::log;
    std::string up;  // from the uninstaller's folder back to the install folder
    for (char c : m_.uninstallerName)
      if (c == '\\') up += "..\\";
    static constexpr std::string_view kInstallDir = "#InstallDir#\\";
    std::vector<IniEntry> entries = g.iniEntries;
    // The install folder stored in an INI file goes too.
    if ((g.flags & g::kStoreFolderInIni) && !g.iniFile.empty())
      entries.push_back(IniEntry{0, g.iniFile, g.iniSection, g.iniKey, "", g.origin});
    for (const IniEntry& e : entries) {
      IniValueToRemove v{flog::kIniAsWritten, e.file, e.section, e.key};
      if (e.section.empty() || e.key.empty() || e.file.empty()) continue;
      const auto stored = std::find_if(files.begin(), files.end(), [&](const FileItem& f) {
        const std::string& name = f.strings[e::kSlotRelativeName];
        return name.size() == e.file.size() && StartsWithNoCase(name, e.file);
      });
      if (stored != files.end()) {
        if (stored->destinationKind != e::kDestInstallDir) continue;
        v.base = flog::kIniBelowUninstaller;
        v.file = up + e.file;
      } else if (StartsWithNoCase(e.file, kInstallDir)) {
        v.base = flog::kIniBelowUninstaller;
        v.file = up + e.file.substr(kInstallDir.size());
      } else if (e.file.find('#') != std::string::npos && !StartsWithNoCase(e.file, "#Windows#\\") &&
                 !StartsWithNoCase(e.file, "#System#\\")) {
        continue;
      }
      if (v.file.size() > flog::kMaxCountedLength || v.section.size() > flog::kMaxCountedLength ||
          v.key.size() > flog::kMaxCountedLength)
        continue;
      g.iniValuesToRemove.push_back(std::move(v));
    }
  }

  const model::Project& m_;
};

}  // namespace

Project LowerProject(const model::Project& project) { return Lowering(project).Lower(); }

}  // namespace ferry
