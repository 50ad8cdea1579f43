// `ferry inspect`: everything a package holds, in the words of the project file.
#pragma once

#include <filesystem>

#include <cstdint>
#include <span>
#include <string>

#include "builder/report.h"

namespace ferry {

struct Inspection {
  Node report;
  int faults = 0;  // number of faults found; 0 = the package is sound
  // The code page the package's texts are read in for JSON: the one the dialog
  // font's character set names, else 1252 (the package records no other).
  unsigned codepage = 1252;
};

// Never throws on damaged input: faults are reported inside the tree (in "faults"
// and next to the block they concern).
// volumes, when given, tells what JoinVolumes found of the volumes beside the
// installer (file is then the joined view): they are listed and their faults counted.
// dataFolder: where the data files of external entries are (checked there), or empty.
struct JoinedVolumes;
Inspection InspectInstaller(std::span<const uint8_t> file, const std::string& displayName,
                            const JoinedVolumes* volumes = nullptr, const std::filesystem::path& dataFolder = {});

}  // namespace ferry
