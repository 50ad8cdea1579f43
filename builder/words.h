// The packager's words for the numbers of the package: flag bits, destination
// kinds, page kinds, registry roots, Windows versions. The project-file reader turns
// words into numbers with these tables and `ferry inspect` turns numbers back into the
// same words, so a package reads like its project.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferry::words {

struct Word {
  std::string_view name;
  uint32_t value;
};

// Single-bit (or small-mask) flags, in the order a person reads them.
std::span<const Word> SetupFlags();      // setupFlags
std::span<const Word> ButtonBarFlags();  // buttonBarFlags
std::span<const Word> GroupFlags();      // groupFlags
std::span<const Word> GroupOptions();    // groupOptions
std::span<const Word> EntryFlags();      // entryFlags, without the OS mask and event bits
std::span<const Word> EntryFlags2();     // entryFlags2 single bits

// Enumerations.
std::span<const Word> Destinations();    // destinationKind
std::span<const Word> Pages();           // page kinds
std::span<const Word> GroupRoots();      // root index of the folder location
std::span<const Word> RegistryRoots();   // predefined key handle values
std::span<const Word> OsClasses();       // one bit each
std::span<const Word> ShowCommands();    // shortcut window states
std::span<const Word> Registrations();   // entryFlags2 registration method
std::span<const Word> RegistryTypes();   // kinds of registry data (the builder's own numbers)
std::span<const Word> RegistryDeletes(); // what a registry delete removes (the builder's own numbers)
std::span<const Word> ActionPoints();    // when a file's action runs: the event code, and 8 for the readme
std::span<const Word> DotNetVersions();  // an action's prerequisite: .NET check number + 1
std::span<const Word> ControlIds();      // the wizard's controls by their role
std::span<const Word> ControlKinds();    // kinds of controls (the builder's own numbers)
// Folder variables (#Name#, compared without case), each marked whether it stands for
// a folder or for a text (the user's details, the date); the builder's own numbers.
std::span<const Word> FolderVariables();
// The places a start-menu shortcut folder may start with instead of a folder below
// Programs; those marked kPlaceAlone take no sub-folder.
std::span<const Word> ShortcutPlaces();
// How a file's data is compressed.
std::span<const Word> Compressions();
// Whether a file is stored as a patch of another entry: when smaller, always, never.
enum PatchChoice : uint32_t { kPatchAuto = 0, kPatchAlways = 1, kPatchNever = 2 };
std::span<const Word> PatchChoices();

// Kinds of registry data and of registry deletes, as RegistryTypes and
// RegistryDeletes name them.
enum RegistryType : uint32_t { kRegistryString = 0, kRegistryNumber = 1, kRegistryBinary = 2 };
enum RegistryDelete : uint32_t { kDeleteValue = 1, kDeleteKey = 2 };
// The readme is the document opened by the finish page's button: event code 4 with
// the document bit. ActionPoints names it with this value.
constexpr uint32_t kReadmePoint = 8;
enum VariableKind : uint32_t { kTextVariable = 0, kFolderVariable = 1 };
enum PlaceKind : uint32_t { kPlaceWithSubFolders = 0, kPlaceAlone = 1 };
enum ControlKind : uint32_t {
  kKindText, kKindLabel, kKindTextBox, kKindEdit, kKindButton, kKindCheckBox, kKindRadio, kKindGroupBox, kKindProgress
};

std::optional<uint32_t> Find(std::span<const Word> table, std::string_view name);
// The name of value, or "" when the table has none.
std::string_view NameOf(std::span<const Word> table, uint32_t value);
// Names of the set bits of `bits` that the table knows; unknown bits are returned in
// *rest (may be null).
std::vector<std::string> Decode(std::span<const Word> table, uint32_t bits, uint32_t* rest);
// "a, b, c" — for messages that list what would be right.
std::string List(std::span<const Word> table);
// " (did you mean "x"?)" when one of the known words is close to the given one
// (a prefix of at least three characters, or a few letters apart), else "".
std::string Suggest(std::string_view given, const std::vector<std::string>& known);

}  // namespace ferry::words
