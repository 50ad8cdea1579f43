// What a project file describes, after reading and checking: plain values in the
// units of the package, ready for the package writer. The project-file reader fills
// it; the package writer and (later) `ferry diff` consume it. Nothing here touches
// TOML or the file system except the source paths it names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "builder/setup_resources.h"
#include "builder/skin.h"

#include "builder/signing.h"

namespace ferry {

// Where in the project file a value came from, for messages about it.
struct Origin {
  std::string file;
  int line = 0;
};

// The dialog font, as the fields of a LOGFONTA.
struct FontSettings {
  std::string face = "Tahoma";
  int32_t height = -11;  // pixels; negative = character height (8 points at 96 dpi)
  int32_t weight = 400;
  bool italic = false;
  bool underline = false;
  uint8_t charset = 1;  // DEFAULT_CHARSET
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0;
};

// A Windows COLORREF (red | green << 8 | blue << 16) of a red, green, blue triple.
inline uint32_t ColourRefOf(const std::array<uint8_t, 3>& rgb) {
  return uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16;
}

// How the background caption is drawn: text over a shadow 4 pixels lower (and to the
// right when left-aligned).
struct CaptionStyle {
  std::array<uint8_t, 3> colour{0xFF, 0xFF, 0xFF};
  std::array<uint8_t, 3> shadow{0x00, 0x00, 0x00};
  bool right = false;
  FontSettings font{"Arial", -37, 700, false, false, 1, 0, 0};  // 28 points, bold
};

// The package-wide settings of the setup record.
struct SetupSettings {
  uint32_t flags = 0;
  std::array<uint8_t, 3> background{0x00, 0x33, 0x66};  // red, green, blue
  std::array<uint8_t, 3> gradientEnd{0x00, 0x00, 0x00};
  uint32_t windowWidth = 500;
  uint32_t windowHeight = 360;
  uint32_t buttonBarFlags = 0x3;  // etched line, keep visual styles
  FontSettings font;
  uint32_t buttonBarColour = 0xFFFFFFFF;  // the system colour
  uint32_t buttonBarHeight = 46;
  uint32_t markerRoot = 0;  // predefined key handle value, 0 = no marker
  std::string markerSubkey;
  std::string requiredFile;
  std::string externalDataPrefix;  // where external data files are fetched from; "" = none
};

// A file entry records a file's size in 32 bits: a larger file cannot be stored.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;

// A file's `method` when the builder chooses per file the smallest of the package's
// methods; otherwise the method byte it is stored with (zlib 1, bzip2 2).
constexpr uint8_t kMethodSmallest = 0;

// Why a file of `size` bytes cannot be stored, as the rest of a sentence naming it.
inline std::string TooLargeText(uint64_t size) {
  return "is " + std::to_string(size) + " bytes, but a package holds files of at most " +
         std::to_string(kMaxFileSize) + " bytes (4 GiB less one byte): a file entry records its size in 32 bits";
}

// The uninstaller's list of registry keys records a key path's length in 16 bits.
constexpr size_t kMaxKeyPath = 0xFFFF;

// Why a key path of `size` bytes cannot be listed, as the rest of a sentence naming it.
inline std::string KeyPathTooLong(size_t size) {
  return " is " + std::to_string(size) + " bytes long after the root; the uninstaller takes key paths of at most 65535 bytes";
}

// One record of the file list, with where its bytes come from.
struct FileItem {
  std::filesystem::path source;  // empty for folder entries and the uninstaller
  uint16_t kindBits = 0;         // as stored: patch, uninstaller
  uint16_t iconIndex = 0;
  uint32_t flags = 0;
  uint32_t flags2 = 0;
  uint32_t destinationKind = 0;
  // Slots 0..9: relative name, start menu folders, link name, arguments, icon,
  // desktop link name, arguments, icon, event arguments, custom folder.
  std::array<std::string, 10> strings;
  uint32_t versionMS = 0, versionLS = 0, translation = 0;  // written when flags & 6
  uint8_t method = kMethodSmallest;                        // compression of its data
  // The entry (group, index) this file may be stored as a patch of: the writer does
  // so when the patch is smaller than the compressed file, or always.
  std::optional<std::pair<uint16_t, uint32_t>> patchBase;
  bool patchAlways = false;
  Origin origin;
};

// A registry key handed to the uninstaller for removal.
struct RegistryKey {
  uint32_t root = 0;  // predefined key handle value
  std::string path;
};

// An INI value handed to the uninstaller for removal: the file as the uninstaller
// finds it (fmt::log::IniFileBase), the section and the key, in the group's code page.
struct IniValueToRemove {
  uint8_t base = 0;
  std::string file, section, key;
};

// One registry entry, as stored: root index 0 HKCR, 1 HKCU, 2 HKLM, 3 HKU; flags of
// fmt::entries::RegistryFlag; texts in the group's code page (a 64-bit key already
// carries its "Software64" prefix, binary data its ":hex:" prefix).
struct RegistryEntry {
  uint32_t rootIndex = 0;
  uint8_t flags = 0;
  std::string key, name, data;
  bool uninstall = true;  // a written key is listed for the uninstaller
  Origin origin;
};

// One INI entry: the file (a stored file name or a path with folder variables),
// section, key and value; flags of fmt::entries (write if absent).
struct IniEntry {
  uint8_t flags = 0;
  std::string file, section, key, value;
  Origin origin;
};

// One file edit: the offset (-1 = after the pattern), the pattern's bytes, the flags
// of fmt::entries::EditFlag, the file and the text.
struct FileEdit {
  int32_t offset = 0;
  std::string pattern;
  bool patternIsText = false;  // given as text: written in the group's code page
  uint8_t flags = 0;
  std::string file, text;
  Origin origin;
};

struct GroupSettings {
  uint16_t flags = 0;
  uint32_t options = 0;
  std::string folderName;  // also the product key name of the uninstall registration
  std::string name;
  std::string defaultFolder;
  uint32_t rootIndex = 0;
  std::string registrySubkey, registryValue;
  std::string iniFile, iniSection, iniKey;
  std::vector<uint8_t> pages;                       // page kinds, without the end marker
  std::array<std::vector<std::string>, 13> texts;   // the 13 message tables
  std::vector<FileItem> files;
  std::vector<RegistryKey> uninstallKeys;           // prepared log records
  std::vector<IniValueToRemove> iniValuesToRemove;  // prepared log records
  std::vector<IniEntry> iniEntries;
  std::vector<RegistryEntry> registryEntries;
  std::vector<FileEdit> fileEdits;
  Origin origin;
};

struct Background {
  int32_t width = 0, height = 0;
  std::filesystem::path image;
  std::vector<uint8_t> bmp;  // the BMP file stored for it (a PNG is converted)
};

struct FixedPage {
  uint16_t page = 0;
  uint16_t group = 0;
};

struct Project {
  std::filesystem::path file;  // the project file itself
  std::string product;
  SetupSettings setup;
  Skin skin;  // the look of the wizard
  std::vector<GroupSettings> groups;
  std::filesystem::path uninstaller;  // image of the uninstaller program; empty = none
  // Ferry's own uninstaller: the groups have the uninstaller entry, and the builder's
  // caller names the image (ferry build --uninstaller) in `uninstaller`.
  bool uninstallerDefault = false;
  std::vector<std::string> uninstallerTexts;  // carried in the uninstaller entry's data
  std::string caption;                // background caption; empty = none
  CaptionStyle captionStyle;          // how the caption is drawn
  std::vector<Background> backgrounds;
  std::optional<FixedPage> fixedPage;
  // [signing]: the command run on the uninstaller before it is embedded and on the
  // finished installer (builder/signing.h); the builder's caller runs it.
  std::optional<SigningCommand> signing;
  // The uninstaller's image when the caller has it in memory (signed); empty = read
  // the file `uninstaller`.
  std::vector<uint8_t> uninstallerImage;
  SetupDetails details;  // setup.exe's own icon and version resource
  bool perUser = false;  // scope = "user": Ferry's options chunk says so, setup.exe runs as invoker
  // When not 0, uninstallerImage is a program of this many bytes and its texts
  // (EncodeUninstallerTexts) signed as one: the package carries it split there, the
  // program as the image and the rest as the uninstaller entry's data.
  size_t uninstallerProgramSize = 0;
  // volume-size: the largest file the installer may be; the archive goes on in
  // setup.D01, setup.D02 ... beside it (builder/volumes.h). 0 = one file.
  uint64_t volumeSize = 0;
  // Things that work but that the packager should know, as "FILE:LINE: text";
  // `ferry build` prints them.
  std::vector<std::string> warnings;
};

}  // namespace ferry
