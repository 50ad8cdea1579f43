// What a project file says, checked and in the packager's own words: flag words turned
// on or off, destinations, pages and registry roots by name, texts in UTF-8, sizes in
// points and pixels. The project reader fills it from the TOML, the source folders,
// the pictures and the version resources of the files; the lowering (project_lowering.h)
// turns it into the numbers and code page texts of the package's records.
//
// Every word held here is one that builder/words.h knows: the reader refuses any
// other, so the lowering looks words up without a way to fail.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder/project.h"
#include "builder/signing.h"
#include "builder/skin.h"
#include "builder/version_resource.h"

namespace ferry::model {

// Flag words a table turns on (true) or off (false), in the order they were read.
// Later settings win; the lowering applies them over the package's defaults.
struct FlagWords {
  std::vector<std::pair<std::string, bool>> settings;

  void Set(std::string_view word, bool on) { settings.emplace_back(word, on); }
  // The last setting of `word`, or nullopt when nothing set it.
  std::optional<bool> Get(std::string_view word) const {
    std::optional<bool> out;
    for (const auto& [w, on] : settings)
      if (w == word) out = on;
    return out;
  }
  bool IsOn(std::string_view word) const { return Get(word).value_or(false); }
};

// A registry key by its root word ("HKLM", as words::RegistryRoots names it) and its
// path below the root.
struct KeyPath {
  std::string root;
  std::string path;
};

// A font as the project gives it: only what it says; the rest is the default of the
// place the font is used.
struct Font {
  std::optional<std::string> face;
  std::optional<int64_t> points;
  std::optional<bool> bold, italic, underline;
  std::optional<uint8_t> charset;
};

// The shortcuts of one file.
struct Shortcut {
  std::optional<std::vector<std::string>> startMenu;  // folders (backslashes); none = no start-menu link
  std::string name;                    // the link's file name, with .lnk (or .pif)
  std::string arguments, icon;         // icon: a file below the install folder
  uint16_t iconIndex = 0;
  std::string window;                  // a words::ShowCommands word; "" = the default
  bool allUsers = false;
  std::string desktopName;             // empty = no desktop link
  std::string desktopArguments, desktopIcon, desktopWindow;
  bool desktopAllUsers = false;
};

// What a file does at a point of the run.
struct Action {
  std::string when;  // a words::ActionPoints word
  bool document = false;  // opened as a document rather than run
  std::string arguments;
  bool wait = false, deleteAfter = false, ask = false, afterRestart = false;
  std::string unlessDotnet;  // a words::DotNetVersions word; "" = none
};

// The version block of a file that is checked against an installed one: what the
// project gives, and the file's own version resource for the rest.
struct VersionBlock {
  std::optional<FileVersionNumber> version;
  std::optional<int64_t> language, codepage;
  std::optional<VersionResource> resource;  // read when the project leaves something out
};

// One entry of the file list: a file from the sources, or a folder the installer
// creates.
struct File {
  std::filesystem::path source;  // empty for a folder
  bool folder = false;           // from "folders"
  std::string name;              // below its destination, backslashes
  FlagWords flags;               // words::EntryFlags words
  bool hidden = false, readOnly = false;
  std::string registration;      // a words::Registrations word; "" = none
  std::vector<std::string> os;   // words::OsClasses words; empty = every version
  std::string compression;       // "smallest", "zlib" or "bzip2"; "" = the project's
  std::string destination = "install-folder";  // a words::Destinations word
  std::string customFolder;      // destination "custom": a whole folder, backslashes
  bool keepFolders = true;       // destination "custom": keep the source's folders
  VersionBlock version;
  std::optional<Shortcut> shortcut;
  std::optional<Action> action;
  // Stored as the difference to another entry: its name below its destination, in
  // this group or in `patchOfGroup` (a group's name or number); `patch` is a
  // words::PatchChoices word.
  std::string patchOf, patchOfGroup;
  std::string patch = "auto";
  int patchLine = 0;
  // external = true or false: the file's data goes out of the package into a data
  // file, or stays in it, whatever the group's rules say; nullopt = the rules decide.
  std::optional<bool> external;
  int externalLine = 0;
  Origin origin;
};

// A registry value to write, or a value or key to delete.
struct RegistryEntry {
  std::string root;  // words::RegistryRoots word
  std::string key;   // below the root
  bool view64 = false;
  std::string name;
  std::string remove;  // a words::RegistryDeletes word; "" = a value to write
  std::string type = "string";  // a words::RegistryTypes word
  std::string data;    // text of a string or a number; the bytes of binary data
  bool writeIfAbsent = false;
  bool uninstall = true;
  Origin origin;
};

struct IniEntry {
  std::string file, section, key, value;  // file: backslashes
  bool writeIfAbsent = false;
  Origin origin;
};

// A change to an installed file: at a byte offset, after a pattern, or at the end.
struct FileEdit {
  std::string file, text;
  std::optional<int32_t> at;
  bool append = false;
  bool lineBreak = true;  // append: start on a new line
  std::string pattern;    // after it; empty with `at` or append
  bool patternIsText = false;
  Origin origin;
};

// An install group. The top level's settings are every group's defaults: a group
// starts as a copy of them and reads its own over them.
struct Group {
  std::string name, folderName;  // "" = the product's name
  std::string defaultFolder;     // backslashes; "" = under Program Files (per user: local app data)
  int defaultFolderLine = 0;
  int parentLine = 0;            // line of default-folder = "#parent#"; 0 = another folder
  FlagWords flags;               // words::GroupFlags words
  FlagWords options;             // words::GroupOptions words
  bool alwaysRestart = false;
  unsigned codepage = 1252;      // of the group's texts and names
  std::string language;          // a default_texts.h language code; "" = English
  std::optional<std::vector<std::string>> pages;  // words::Pages words
  std::map<std::pair<int, int>, std::string> texts;  // (table, entry) -> text
  std::string folderRoot;        // [folder-registry]: words::GroupRoots word; "" = none
  std::string registrySubkey, registryValue;
  std::string iniFile, iniSection, iniKey;  // [folder-ini]
  std::vector<KeyPath> uninstallKeys;
  std::vector<File> files;
  std::vector<IniEntry> iniEntries;
  std::vector<RegistryEntry> registryEntries;
  std::vector<FileEdit> fileEdits;
  // The rules that send files out of the package: patterns of their names below their
  // destination ("external-files"), and a size from which on a file goes
  // ("external-min-size"), with their lines.
  std::vector<std::string> externalFiles;
  int externalFilesLine = 0;
  std::optional<uint64_t> externalMinSize;
  int externalMinSizeLine = 0;
  Origin origin;
  // Where texts and names came from, so that one the code page cannot hold is
  // reported at its line: (table, entry) -> the line of its key or of the file key
  // that gave it, and a key such as "name" or "default-folder" -> its line.
  std::map<std::pair<int, int>, int> textLines;
  std::map<std::string, int, std::less<>> keyLines;
};

struct Setup {
  FlagWords flags;           // words::SetupFlags words
  FlagWords buttonBarFlags;  // words::ButtonBarFlags words
  std::array<uint8_t, 3> background{0x00, 0x33, 0x66};
  std::array<uint8_t, 3> gradientEnd{0x00, 0x00, 0x00};
  uint32_t windowWidth = 500, windowHeight = 360, buttonBarHeight = 46;
  std::optional<uint32_t> buttonBarColour;  // COLORREF; 0xFFFFFFFF = the system colour
  std::optional<KeyPath> markerKey;
  std::string requiredFile;  // backslashes; ":!:" in front = must be absent
  std::string externalDataPrefix;  // data-location, in the form the installer takes
  Font font;
};

struct CaptionStyle {
  std::optional<std::array<uint8_t, 3>> colour, shadow;
  std::optional<bool> right;
  Font font;
};

struct FixedPage {
  std::string page;  // words::Pages word
  int64_t group = 0;
  int line = 0;
};

struct Project {
  std::string file;  // how messages name the project file
  std::string product;
  std::string compression = "smallest";
  unsigned codepage = 1252;  // of the package-wide texts: the top level's
  Setup setup;
  Skin skin;  // colours, pictures read from their files, and the layout changes
  std::vector<Group> groups;  // at least one
  std::filesystem::path uninstaller;  // the project's own uninstaller; empty = none or Ferry's
  bool uninstallerDefault = true;     // Ferry's own uninstaller (uninstaller key absent)
  std::string uninstallerName = "uninstall.exe";
  // The Add/Remove Programs entry: "" = not written (icon: the uninstaller's).
  std::string version, publisher, url, helpUrl;
  std::string icon;  // below the install folder, backslashes
  // setup.exe's own version resource and icon (an .ico file's bytes; empty = the engine's).
  std::string description, copyright;
  std::vector<uint8_t> setupIcon;
  bool perUser = false;  // scope = "user"
  uint64_t volumeSize = 0;  // volume-size in bytes; 0 = one file
  int scopeLine = 0;
  std::string caption;
  std::optional<CaptionStyle> captionStyle;
  std::vector<Background> backgrounds;  // pictures already in the form stored
  std::optional<FixedPage> fixedPage;
  std::optional<SigningCommand> signing;  // [signing]
  // The lines of the top-level keys whose texts go into the package ("product",
  // "caption", ...), for messages about them.
  std::map<std::string, int, std::less<>> keyLines;
  // Things that work but that the packager should know: "FILE:LINE: text".
  std::vector<std::string> warnings;
};

}  // namespace ferry::model
