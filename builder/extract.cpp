#include "builder/extract.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "builder/errors.h"
#include "builder/package_view.h"
#include "builder/platform.h"
#include "builder/text_encoding.h"
#include "builder/words.h"
#include "format/checks.h"
#include "format/file_entry.h"
#include "format/package.h"

namespace ferry {

namespace {

namespace e = fmt::entry;

// A part of a Windows path that names one file or folder of its own: not empty, not
// "." or "..", and without the characters Windows keeps out of names (a ':' would
// name a stream or a drive, a '/' another folder).
bool SoundPart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (unsigned char c : part)
    if (c < 0x20 || std::strchr("<>:\"/|?*", c)) return false;
  return true;
}

// Appends the backslash-separated parts of text to out ('/' between them); false
// when one is not sound. Backslashes at either end are passed over (a folder entry's
// name ends with one).
bool AppendParts(std::string& out, std::string_view text) {
  while (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  while (!text.empty()) {
    const size_t cut = text.find('\\');
    const std::string_view part = text.substr(0, cut);
    if (!SoundPart(part)) return false;
    if (!out.empty()) out += '/';
    out += part;
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return true;
}

// Makes the folders of relative below root, one part at a time, never through a
// link or a file that stands in the way. Empty on success, else why not.
std::string MakeFolders(const std::filesystem::path& root, const std::string& relative) {
  std::filesystem::path at = root;
  size_t start = 0;
  while (start < relative.size()) {
    size_t cut = relative.find('/', start);
    if (cut == std::string::npos) cut = relative.size();
    at /= platform::PathFromUtf8(relative.substr(start, cut - start));
    std::string failed = platform::MakeFolder(at);
    if (!failed.empty()) return failed;
    start = cut + 1;
  }
  return {};
}

// Writes bytes to a new file root/relative; an existing file or link of that name is
// left alone and reported. Empty on success, else why not.
std::string WriteNewFile(const std::filesystem::path& root, const std::string& relative, const Bytes& bytes) {
  const size_t slash = relative.rfind('/');
  if (slash != std::string::npos) {
    std::string failed = MakeFolders(root, relative.substr(0, slash));
    if (!failed.empty()) return failed;
  }
  return platform::WriteNewFile(root / platform::PathFromUtf8(relative), bytes, false);
}

// Why an entry's bytes are not at hand, or empty when they are.
std::string NotHeld(const FileEntry& entry) {
  if (entry.flags & (e::kFromSourceFolder | e::kUsedInPlace)) return "lies beside the setup program, not inside it";
  return {};
}

}  // namespace

std::optional<std::string> ExtractPlace(uint32_t destinationKind, std::string_view customFolder,
                                        std::string_view relativeName, bool folder) {
  std::string place;
  if (destinationKind != e::kDestInstallDir && destinationKind != e::kDestInstallDirAlt) {
    const std::string_view word = words::NameOf(words::Destinations(), destinationKind);
    place = "#" + std::string(word.empty() ? "kind-" + std::to_string(destinationKind) : word) + "#";
    // The custom folder's own path, its variables' '#' kept as they are.
    if (destinationKind == e::kDestCustomFolder && !AppendParts(place, customFolder)) return std::nullopt;
  }
  const size_t before = place.size();
  if (!AppendParts(place, relativeName)) return std::nullopt;
  // Only a folder entry may name its destination folder itself.
  if (place.size() == before && !folder) return std::nullopt;
  return place;
}

int ExtractInstaller(std::span<const uint8_t> file, const ExtractRequest& request, std::FILE* out, std::FILE* err) {
  PackageView viewed = ViewPackage(file);
  viewed.dataFolder = request.dataFolder;
  const PackageView& view = viewed;
  if (!view.scan.found) throw UserError("this is not an installer made by ferry: no package was found in it");
  const int groups = int(view.groups.size());
  if (request.group < 0 || request.group >= groups)
    throw UserError("the installer holds " + std::to_string(groups) + " install group" + (groups == 1 ? "" : "s") +
                    "; --group takes 0" + (groups > 1 ? " to " + std::to_string(groups - 1) : ""));

  const Bytes* list = nullptr;
  std::string listFault = "the group has no file list";
  for (const ChunkRecord* c : view.groups[size_t(request.group)].parts) {
    if (c->id != fmt::kChunkFileList) continue;
    list = c->body ? &*c->body : nullptr;
    listFault = c->fault.empty() ? "the file list cannot be read" : "the file list is damaged: " + c->fault;
  }
  if (!list) {
    std::fprintf(err, "ferry: %s\n", listFault.c_str());
    return 2;
  }
  if (!request.list) {
    std::error_code ec;
    std::filesystem::create_directories(request.output, ec);
    if (ec || !std::filesystem::is_directory(request.output))
      throw UserError("cannot make the folder " + request.output.string() + " (" + ec.message() + ")");
  }

  const unsigned codepage = TextCodePage(view.scan);
  const std::vector<FileEntry> entries = ReadFileEntries(*list);
  int failures = 0;
  auto fail = [&](int index, const std::string& name, const std::string& why) {
    std::fprintf(err, "ferry: entry %d (%s) %s\n", index, name.c_str(), why.c_str());
    ++failures;
  };
  std::map<std::string, int> placed;  // place -> the entry that took it
  for (const FileEntry& entry : entries) {
    fmt::EntryView v;
    fmt::ViewEntry(entry.record(), &v);
    const std::string name = FromCodePage(v.strings[e::kSlotRelativeName], codepage);
    const std::string custom = v.strings[e::kSlotCustomFolder] ? FromCodePage(v.strings[e::kSlotCustomFolder], codepage) : "";
    const bool folder = entry.flags & e::kFolderEntry;
    const std::optional<std::string> place = ExtractPlace(entry.destination, custom, name, folder);
    if (!place) {
      fail(entry.index, name, "has a name that would leave the output folder or that no file can have");
      continue;
    }
    const std::string shown = place->empty() ? "." : *place;
    if (folder) {
      if (request.list) {
        std::fprintf(out, "%12s  %s/\n", "folder", shown.c_str());
      } else if (!place->empty()) {
        if (std::string why = MakeFolders(request.output, *place); !why.empty()) fail(entry.index, name, why);
      }
      continue;
    }
    std::string why = NotHeld(entry);
    if (why.empty() && (entry.flags & e::kExternalData) && view.dataFolder.empty())
      why = "lies in the data file " + DataFileNameOf(entry) + ", and there is no data folder beside the installer";
    if (!why.empty()) {
      if (request.list) std::fprintf(out, "%12u  %s  (%s)\n", entry.fileSize, shown.c_str(), why.c_str());
      else std::fprintf(err, "ferry: entry %d (%s) %s; not written\n", entry.index, name.c_str(), why.c_str());
      continue;
    }
    if (auto [it, fresh] = placed.emplace(*place, entry.index); !fresh) {
      // Entries for different systems may install the same file; the first is kept.
      std::fprintf(err, "ferry: entry %d (%s) goes where entry %d went; the first is kept\n", entry.index,
                   name.c_str(), it->second);
      continue;
    }
    if (request.list) {
      std::fprintf(out, "%12u  %s\n", entry.fileSize, shown.c_str());
      continue;
    }
    const EntryData data = ReadEntryData(view, entry, nullptr);
    if (!data.bytes) {
      fail(entry.index, name, "cannot be read: " + data.fault);
      continue;
    }
    if (std::string why = WriteNewFile(request.output, *place, *data.bytes); !why.empty()) fail(entry.index, name, why);
  }
  // Records after a damaged one are not read: say so.
  const uint32_t declared = list->size() >= 4 ? fmt::LoadU32(list->data()) : 0;
  if (entries.size() < declared) {
    std::fprintf(err, "ferry: the file list is damaged from entry %zu on; %u entries are not read\n", entries.size(),
                 unsigned(declared - entries.size()));
    ++failures;
  }
  return failures ? 2 : 0;
}

}  // namespace ferry
