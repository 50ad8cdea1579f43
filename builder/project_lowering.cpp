#include "builder/project_lowering.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "builder/default_texts.h"
#include "builder/errors.h"
#include "builder/skin.h"
#include "builder/text_encoding.h"
#include "builder/words.h"
#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/message_table.h"
#include "format/package.h"
#include "format/system_entries.h"

namespace ferry {

namespace {

namespace e = fmt::entry;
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

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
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
    if (!converted)
      Fail(line, "\"" + text + "\" has characters that code page " + std::to_string(codepage) +
                     " cannot hold; set codepage to one that can (for example 1250, 1251 or 932)");
    text = *converted;
  }

  Project Lower() const {
    Project p;
    p.file = m_.file;
    p.product = m_.product;
    p.setup = LowerSetup(m_.setup);
    p.skin = m_.skin;
    p.uninstaller = m_.uninstaller;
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
    p.uninstallerTexts = DefaultUninstallerTexts();
    for (std::string& text : p.uninstallerTexts) text = SubstituteProduct(text, p.product);

    const uint8_t method = uint8_t(ValueOf(words::Compressions(), m_.compression));
    for (const model::Group& group : m_.groups) p.groups.push_back(LowerGroup(p, group, method));
    for (std::string* s : {&p.setup.markerSubkey, &p.setup.requiredFile, &p.setup.externalDataPrefix, &p.caption})
      Encode(0, m_.codepage, *s);
    for (std::string& s : p.uninstallerTexts) Encode(0, m_.codepage, s);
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
    g.defaultFolder = d.defaultFolder.empty() ? "#Program Files#\\" + g.folderName : d.defaultFolder;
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
    const unsigned codepage = d.codepage;
    for (auto& table : g.texts)
      for (std::string& text : table) Encode(line, codepage, text);
    for (std::string* s : {&g.folderName, &g.name, &g.defaultFolder, &g.registrySubkey, &g.registryValue, &g.iniFile,
                           &g.iniSection, &g.iniKey})
      Encode(line, codepage, *s);
    for (RegistryKey& k : g.uninstallKeys) {
      Encode(line, codepage, k.path);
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
    // The keys the registry entries write are handed to the uninstaller too, except
    // keys named with folder variables (known only when installing) and keys right
    // below a root, such as Software, which hold far more than this product.
    for (const RegistryEntry& e : g.registryEntries) {
      if (!e.uninstall || (e.flags & se::kDelete) || e.key.find('#') != std::string::npos ||
          e.key.find('\\') == std::string::npos)
        continue;
      RegistryKey k{kFirstRoot + e.rootIndex, e.key};
      bool listed = std::any_of(g.uninstallKeys.begin(), g.uninstallKeys.end(), [&](const RegistryKey& other) {
        return other.root == k.root && other.path.size() == k.path.size() && StartsWithNoCase(other.path, k.path);
      });
      if (listed) continue;
      if (k.path.size() > kMaxKeyPath) Fail(e.origin.line, "the registry entry's key" + KeyPathTooLong(k.path.size()));
      g.uninstallKeys.push_back(k);
    }
    for (FileItem& f : files)
      for (std::string& s : f.strings) Encode(f.origin.line, codepage, s);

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
    if (!p.uninstaller.empty()) {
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

  const model::Project& m_;
};

}  // namespace

Project LowerProject(const model::Project& project) { return Lowering(project).Lower(); }

}  // namespace ferry
