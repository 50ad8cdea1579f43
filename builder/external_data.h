// Files that go out of the package: the data location a project names, the rules that
// pick the files, and the data files themselves. An external entry's stored data (the
// method byte and the compressed stream, exactly as the archive would hold it) is
// written to "<number>.bin" in a data folder beside the installer, ready to upload;
// the number, the entry's data offset, is where the data begins when the data files
// are laid end to end in the order of their numbers. The installer fetches each file
// from the location prefix (the setup record's) followed by that name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "builder/compression.h"

namespace ferry {

struct StoredData;

// A data-location as the project gives it, checked and in the form the installer
// takes: "https://…/" or "http://…/" (ending with a slash), or "file://" followed by a
// whole local folder or a network share ending with its separator.
struct DataLocation {
  std::string stored;      // empty when `problem` says why it cannot be used
  bool plainHttp = false;  // the files would travel unprotected
  std::string problem;     // the rest of a sentence "data-location ..."
};
DataLocation ParseDataLocation(const std::string& text);

// "10M", "512K", "1G", "2.5M", "4096" (bytes; K, M and G count 1024s, an optional B or
// iB may follow). nullopt when the text is none of these.
std::optional<uint64_t> ParseByteSize(const std::string& text);

// A pattern of "external-files" against a file's name below its destination
// (backslashes), without regard to case: "*" and "?" within one name, "**" across
// folders; a pattern without a folder matches the file's own name in any folder.
bool MatchesFilePattern(const std::string& pattern, const std::string& name);

// The data files of one build: identical stored data is written once.
class ExternalDataWriter {
 public:
  // Packs content as `packing` asks (an empty file: the zlib method byte alone).
  StoredData Add(std::span<const uint8_t> content, Packing packing);
  // Number -> the file's bytes.
  const std::map<uint32_t, std::vector<uint8_t>>& files() const { return files_; }
  bool empty() const { return files_.empty(); }

 private:
  std::map<uint32_t, std::vector<uint8_t>> files_;
  // (packing, size, checksum, FNV-1a hash) -> numbers of the files stored with them.
  std::multimap<std::tuple<uint8_t, uint32_t, uint32_t, uint64_t>, uint32_t> seen_;
  uint64_t next_ = 0;
};

// The data folder of an installer written to `installer`: "<stem>-data" beside it.
std::filesystem::path DefaultDataFolder(const std::filesystem::path& installer);

// Writes every data file into folder, replacing what an earlier build left there:
// the files go to a new folder beside it, which then takes its place, so a failed
// build leaves the earlier folder as it was. Throws UserError naming the folder.
void WriteDataFolder(const std::filesystem::path& folder, const ExternalDataWriter& data);

}  // namespace ferry
