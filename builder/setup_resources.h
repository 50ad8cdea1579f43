// setup.exe's own face: the icon Explorer, the UAC prompt and download warnings show,
// and the version resource that names the product, its publisher and its version.
// The builder writes both into its copy of the engine stub; `ferry inspect` reads them
// back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ferry {

// What the version resource says; texts in UTF-8.
struct SetupDetails {
  std::string product, version, publisher, description, copyright;
  std::vector<uint8_t> icon;  // the bytes of an .ico file; empty = keep the engine's icon
  bool perUser = false;       // the manifest asks for no administrator rights
};

// The engine's icon resource, which the wizard's windows use too.
constexpr uint16_t kSetupIconId = 800;

// Why bytes are not a usable .ico file, or "" when they are.
std::string IconFileProblem(std::span<const uint8_t> ico);

// "1.2" -> {1 << 16 | 2, 0}; nullopt for anything but one to four numbers 0..65535.
std::optional<std::pair<uint32_t, uint32_t>> ParseVersionNumbers(const std::string& text);

// A VS_VERSIONINFO block: fixed file information with the version numbers, a string
// table in US English / Unicode, and its translation.
std::vector<uint8_t> EncodeVersionInfo(const SetupDetails& d);

// The stub with the icon and the version resource of `d`; throws UserError when the
// stub cannot be changed (a signed stub, or one whose layout cannot be rewritten).
std::vector<uint8_t> StampSetupResources(std::span<const uint8_t> stub, const SetupDetails& d);

// A program whose manifest asks for administrator rights, changed to run as whoever
// starts it (per-user products); a program that asks for nothing, or is no Windows
// program, is returned as it is. Throws UserError, naming `what`, when such a program
// cannot be changed (a signed one).
std::vector<uint8_t> RunAsInvoker(std::span<const uint8_t> image, const std::string& what);

// What an installer's own resources show, for `ferry inspect`.
struct SetupFace {
  std::vector<std::pair<std::string, std::string>> strings;  // name, UTF-8 value, as stored
  std::string fileVersion;                                   // "1.2.0.0", or "" when absent
  std::vector<std::string> iconPictures;                     // "32x32, 32 bits", ...
  std::string rights;  // what the manifest asks for: "administrator", "as invoker", or "" when it says neither
  std::string problem;                                       // why the resources could not be read
};
SetupFace ReadSetupFace(std::span<const uint8_t> installer);

}  // namespace ferry
