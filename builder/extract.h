// `ferry extract`: the files of one install group written back out of an installer,
// each where the installation would put it, relative to the install folder. Files
// for other folders of the target system go below a folder named like the project's
// folder variables: "#windows#", "#system#", "#fonts#", ... and "#custom#" followed
// by the custom folder's own path.
//
// The installer is untrusted input: a name that would leave the output folder is
// refused, nothing is written through an existing file or link, and an entry whose
// data is damaged is reported while the sound ones are still written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ferry {

struct ExtractRequest {
  std::filesystem::path output;  // the folder to write into; empty with `list`
  int group = 0;                 // the install group, in package order
  bool list = false;             // print the files instead of writing them
  std::filesystem::path dataFolder;  // where external entries' data files are; empty = nowhere
};

// The place of an entry below the output folder, as relative path components joined
// with '/': the destination's folder (none for the install folder), the custom
// folder's path for kind "custom", then the entry's relative name. nullopt when a
// part is empty, "." or "..", or holds a character a file name cannot (a path that
// would leave the output folder or name something else), and for a file without a
// name; a folder entry without a name is its destination folder ("" for the install
// folder).
std::optional<std::string> ExtractPlace(uint32_t destinationKind, std::string_view customFolder,
                                        std::string_view relativeName, bool folder);

// Extracts (or lists, on out) the group's files. Returns 0 when every file was
// written, 2 when some could not be (each named on err with its reason). A file that
// is not an installer, a group it does not hold or an output folder that cannot be
// made is a UserError.
int ExtractInstaller(std::span<const uint8_t> file, const ExtractRequest& request, std::FILE* out, std::FILE* err);

}  // namespace ferry
