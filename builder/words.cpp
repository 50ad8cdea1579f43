/*
 * Holds the word tables that map project-file names to package numbers, each a fixed array reached
 * through an accessor that returns a span, and the functions that search them both ways. Find and
 * NameOf scan a table from the front and stop at the first match, so when two words share a value
 * NameOf returns the earlier one. Decode splits a flag word into the names of the masks fully set
 * in it and hands back the leftover bits. List joins names for error messages, and Suggest picks a
 * close known word, by prefix first and edit distance second.
 */
#include "builder/words.h"

#include <algorithm>

#include "format/file_entry.h"
#include "format/install_group.h"
#include "format/package.h"
#include "format/setup_record.h"

namespace ferry::words {

namespace {

namespace s = fmt::setup;
namespace g = fmt::group;
namespace e = fmt::entry;

// Decode names the set flags of a word in the order of this table, so the order here is the order
// a reader sees.
constexpr Word kSetupFlags[] = {
    {"remove-other-groups", s::kRemoveOtherGroupVersions},
    {"framed", s::kFramedMode},
    {"gradient", s::kGradient},
    {"start-maximised", s::kStartMaximised},
    {"captioned-window", s::kOverlappedWindow},
    {"background-stretch", s::kImageStretched},
    {"background-tile", s::kImageTiled},
    {"background-centre-horizontally", s::kImageCentredHorizontally},
    {"background-right", s::kImageRightAligned},
    {"background-centre-vertically", s::kImageCentredVertically},
    {"background-bottom", s::kImageBottomAligned},
    {"silent", s::kSilentInstall},
    {"ask-restart-when-silent", s::kAskRestartWhenSilent},
    {"remove-previous-version", s::kRemoveOwnPreviousVersion},
};

constexpr Word kButtonBarFlags[] = {
    {"button-bar-line", s::kButtonBarEtchedLine},
    {"visual-styles", s::kButtonBarKeepVisualStyles},
};

constexpr Word kGroupFlags[] = {
    {"quick-space-estimate", g::kQuickSpaceEstimate},
    {"folder-changeable", g::kFolderChangeable},
    {"store-folder-in-registry", g::kStoreFolderInRegistry},
    {"store-folder-in-ini", g::kStoreFolderInIni},
    {"append-log", g::kAppendLog},
    {"register-uninstall", g::kRegisterUninstall},
    {"offer-readme", g::kOfferReadme},
    {"offer-launch", g::kOfferLaunch},
    {"all-users", g::kAllUsers},
    {"append-folder-name", g::kAppendFolderNameOnBrowse},
    {"registry-64", g::kRegistry64},
};

constexpr Word kGroupOptions[] = {
    {"folder-page-starts-install", g::kFolderPageStartsInstall},
    {"install-at-finish", g::kInstallAtFinishPage},
    {"no-finish-page", g::kNoFinishPage},
    {"title-in-caption", g::kComposeWindowTitle},
};

constexpr Word kEntryFlags[] = {
    {"must-not-be-in-use", e::kMustNotBeInUse},
    {"version-check", e::kVersionCheck},
    {"language-check", e::kLanguageCheck},
    {"keep-times", e::kHasTimeBlock},
    {"no-cancel", e::kNoCancelAfter},
    {"beside-setup", e::kFromSourceFolder},
    {"never-overwrite", e::kNeverOverwrite},
    {"never-uninstall", e::kNeverUninstall},
    {"used-in-place", e::kUsedInPlace},
    {"folder", e::kFolderEntry},
    {"shared", e::kSharedFile},
    {"screen-saver", e::kScreenSaver},
    {"self-register", e::kSelfRegister},
    {"external-data", e::kExternalData},
    {"start-menu-all-users", e::kStartMenuAllUsers},
    {"desktop-all-users", e::kDesktopAllUsers},
};

constexpr Word kEntryFlags2[] = {
    {"keep-folders", e::kKeepFoldersInCustom},
    {"hidden", e::kHidden},
    {"read-only", e::kReadOnly},
};

constexpr Word kDestinations[] = {
    {"install-folder", e::kDestInstallDir},
    {"windows", e::kDestWindows},
    {"system", e::kDestSharedSystem},
    {"fonts", e::kDestFonts},
    {"desktop", e::kDestUserDesktop},
    {"common-desktop", e::kDestCommonDesktop},
    {"temp", e::kDestTemp},
    {"custom", e::kDestCustomFolder},
    {"documents", e::kDestDocuments},
    {"app-data", e::kDestAppData},
};

// Names need only be unique within one table: "folder" is also an entry flag and a control role,
// and each lookup searches a single table.
constexpr Word kPages[] = {
    {"welcome", fmt::kPageWelcome},   {"information", fmt::kPageInformation},
    {"licence", fmt::kPageLicence},   {"folder", fmt::kPageFolder},
    {"confirm", fmt::kPageConfirm},   {"install", fmt::kPageInstall},
    {"finish", fmt::kPageFinish},     {"group-select", fmt::kPageGroupSelect},
};

// The same root names as RegistryRoots but different numbers: these are the group format's root
// indexes, and those below are the Windows predefined key handle values, so the table passed
// decides which number a name gives.
constexpr Word kGroupRoots[] = {
    {"HKCR", g::kRootClassesRoot},
    {"HKCU", g::kRootCurrentUser},
    {"HKLM", g::kRootLocalMachine},
    {"HKU", g::kRootUsers},
    {"HKLM-then-HKCU", g::kRootMachineThenUser},
};

constexpr Word kRegistryRoots[] = {
    {"HKCR", 0x80000000},
    {"HKCU", 0x80000001},
    {"HKLM", 0x80000002},
    {"HKU", 0x80000003},
};

constexpr Word kOsClasses[] = {
    {"95", fmt::kOsWin95},   {"98", fmt::kOsWin98},     {"me", fmt::kOsWinMe},
    {"nt4", fmt::kOsNT4},    {"2000", fmt::kOsWin2000}, {"xp", fmt::kOsWinXP},
    {"vista", fmt::kOsVista},
};

constexpr Word kShowCommands[] = {
    {"normal", 0},
    {"minimised", 1},
    {"maximised", 2},
};

// "entry-points" has value 0, so Decode never names it, because zero-valued entries are skipped
// there; only Find and NameOf reach it.
constexpr Word kRegistrations[] = {
    {"entry-points", 0},
    {"registry-file", 0x2000},
    {"type-library", 0x4000},
};

constexpr Word kRegistryTypes[] = {
    {"string", kRegistryString},
    {"number", kRegistryNumber},
    {"binary", kRegistryBinary},
};

constexpr Word kRegistryDeletes[] = {
    {"value", kDeleteValue},
    {"key", kDeleteKey},
};

// The readme uses kReadmePoint instead of event code 4, so NameOf(4) gives "launch" and NameOf(8)
// gives "readme" without a clash.
constexpr Word kActionPoints[] = {
    {"after-install", 1},  // the files are in place, the registry written
    {"finish-page", 2},    // the finish page opens
    {"after-wizard", 3},   // the wizard has closed after a successful installation
    {"launch", 4},         // after the wizard, when the "start now" box is ticked
    {"readme", kReadmePoint},
};

// Every id here is distinct, so NameOf turns an id back into its role name.
constexpr Word kControlIds[] = {
    {"next", 1}, {"cancel", 2}, {"back", 1045}, {"title", 1046}, {"subtitle", 1047},
    {"text-2", 1000}, {"text-3", 1001}, {"text-4", 1002}, {"text-5", 1003},
    {"folder", 1004}, {"browse", 1005}, {"current-file", 1008}, {"progress", 1009}, {"percentage", 1010},
    {"readme", 1014}, {"launch", 1015},
    {"space-required", 1016}, {"space-required-label", 1017}, {"space-available-label", 1018}, {"space-available", 1019},
    {"group-1", 1021}, {"group-2", 1022}, {"group-3", 1023}, {"group-4", 1024}, {"group-5", 1025},
    {"group-6", 1026}, {"group-7", 1027}, {"group-8", 1028}, {"group-9", 1029}, {"group-10", 1030},
    {"group-11", 1031}, {"group-12", 1032}, {"group-13", 1033}, {"group-14", 1034}, {"group-15", 1035},
    {"group-16", 1036},
};

constexpr Word kControlKinds[] = {
    {"text", kKindText},         // plain text
    {"label", kKindLabel},       // text with markup and links
    {"text-box", kKindTextBox},  // scrolling text with markup, in a frame
    {"edit", kKindEdit},
    {"button", kKindButton},
    {"check-box", kKindCheckBox},
    {"radio", kKindRadio},
    {"group-box", kKindGroupBox},
    {"progress", kKindProgress},
};

// The names the installer resolves when it expands a text; any other #Name# expands
// to nothing.
constexpr Word kFolderVariables[] = {
    {"Windows", kFolderVariable},           {"System", kFolderVariable},
    {"TempDir", kFolderVariable},           {"CommonFiles", kFolderVariable},
    {"Program Files", kFolderVariable},     {"Program Files (x64)", kFolderVariable},
    {"MyDocuments", kFolderVariable},       {"Desktop", kFolderVariable},
    {"AppData", kFolderVariable},           {"LocalAppData", kFolderVariable},
    {"AllUsersAppData", kFolderVariable},   {"AllUsersDocuments", kFolderVariable},
    {"AllUsersDesktop", kFolderVariable},   {"UserDir", kFolderVariable},
    {"AllUsersDir", kFolderVariable},       {"InstallDir", kFolderVariable},
    {"SourceDir", kFolderVariable},         {"UserName", kTextVariable},
    {"UserCompany", kTextVariable},         {"UserEmail", kTextVariable},
    {"UserInfo", kTextVariable},            {"Date", kTextVariable},
    {"Year", kTextVariable},                {"Month", kTextVariable},
    {"Day", kTextVariable},
};

// Several names share one value, so this table answers Find (name to kind) usefully and NameOf
// (value to name) only with the first of them.
constexpr Word kShortcutPlaces[] = {
    {"Start Menu", kPlaceWithSubFolders},
    {"Startup", kPlaceAlone},
    {"QuickLaunch", kPlaceAlone},
    {"Desktop", kPlaceWithSubFolders},
};

// "smallest": per file the smallest of zlib, bzip2 and stored zlib blocks.
constexpr Word kCompressions[] = {{"smallest", 0}, {"zlib", fmt::kMethodZlib}, {"bzip2", fmt::kMethodBzip2}};

constexpr Word kPatchChoices[] = {{"auto", kPatchAuto}, {"always", kPatchAlways}, {"never", kPatchNever}};

constexpr Word kDotNetVersions[] = {
    {"1.0", 1}, {"1.1", 2}, {"2.0", 3}, {"3.0", 4}, {"3.5", 5}, {"4.0", 6}, {"4.5", 7},
};

}  // namespace

// Each accessor returns a span over a static array that lives for the whole program, and its
// length comes from the array, so adding an entry needs no other change.
std::span<const Word> SetupFlags() { return kSetupFlags; }
std::span<const Word> ButtonBarFlags() { return kButtonBarFlags; }
std::span<const Word> GroupFlags() { return kGroupFlags; }
std::span<const Word> GroupOptions() { return kGroupOptions; }
std::span<const Word> EntryFlags() { return kEntryFlags; }
std::span<const Word> EntryFlags2() { return kEntryFlags2; }
std::span<const Word> Destinations() { return kDestinations; }
std::span<const Word> Pages() { return kPages; }
std::span<const Word> GroupRoots() { return kGroupRoots; }
std::span<const Word> RegistryRoots() { return kRegistryRoots; }
std::span<const Word> OsClasses() { return kOsClasses; }
std::span<const Word> ShowCommands() { return kShowCommands; }
std::span<const Word> Registrations() { return kRegistrations; }
std::span<const Word> RegistryTypes() { return kRegistryTypes; }
std::span<const Word> RegistryDeletes() { return kRegistryDeletes; }
std::span<const Word> ActionPoints() { return kActionPoints; }
std::span<const Word> DotNetVersions() { return kDotNetVersions; }
std::span<const Word> ControlIds() { return kControlIds; }
std::span<const Word> ControlKinds() { return kControlKinds; }
std::span<const Word> FolderVariables() { return kFolderVariables; }
std::span<const Word> ShortcutPlaces() { return kShortcutPlaces; }
std::span<const Word> Compressions() { return kCompressions; }
std::span<const Word> PatchChoices() { return kPatchChoices; }

// Whole-name comparison that is exact and case-sensitive: Find(Pages(), "finish") gives
// fmt::kPageFinish, and Find(Pages(), "Finish") gives nullopt.
std::optional<uint32_t> Find(std::span<const Word> table, std::string_view name) {
  for (const Word& w : table)
    if (w.name == name) return w.value;
  return std::nullopt;
}

// An empty view when no entry has the value, which callers can test with empty().
std::string_view NameOf(std::span<const Word> table, uint32_t value) {
  for (const Word& w : table)
    if (w.value == value) return w.name;
  return {};
}

// An entry counts only when every bit of its mask is set in bits, so a multi-bit mask is never
// named for a partial match. Zero values are skipped because they would match every word. Each
// named mask is cleared from left, so rest keeps only the bits no entry covered. For example, bits
// 0b1011 with entries 0b0001 and 0b0010 yield both names and rest 0b1000.
std::vector<std::string> Decode(std::span<const Word> table, uint32_t bits, uint32_t* rest) {
  std::vector<std::string> names;
  uint32_t left = bits;
  for (const Word& w : table) {
    if (w.value != 0 && (bits & w.value) == w.value) {
      names.emplace_back(w.name);
      left &= ~w.value;
    }
  }
  if (rest) *rest = left;
  return names;
}

// Names follow table order, joined by ", ", and an empty table gives "".
std::string List(std::span<const Word> table) {
  std::string out;
  for (const Word& w : table) {
    if (!out.empty()) out += ", ";
    out += w.name;
  }
  return out;
}

namespace {

// Levenshtein distance kept in one row: row[j] holds the distance from the first i characters of a
// to the first j of b. diag saves the previous row's row[j-1] before it is overwritten. For
// example, "licnce" to "licence" is 1, one insertion.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// A given word of three or more characters that begins a known word returns the first such word
// before any distance is measured: "lic" finds "licence".
std::string Suggest(std::string_view given, const std::vector<std::string>& known) {
  if (given.size() >= 3)
    for (const std::string& k : known)
      if (k.starts_with(given)) return " (did you mean \"" + k + "\"?)";
  std::string best;
  // A word must be strictly closer than max(2, size/3)+1, that is, at most max(2, size/3) edits
  // away. A 7-letter word allows 2 edits and a 12-letter word allows 4. Because the comparison is
  // strict, ties keep the earlier known word.
  size_t bestDistance = std::max<size_t>(2, given.size() / 3) + 1;
  for (const std::string& k : known) {
    size_t d = EditDistance(given, k);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best.empty() ? "" : " (did you mean \"" + best + "\"?)";
}

}  // namespace ferry::words
