/*
 * Checks and normalizes what a project gives for external data (the data location, byte sizes and
 * file patterns matched without regard to case). ExternalDataWriter packs each external file once,
 * numbering it by its running offset in the end-to-end layout. It reuses stored bytes when the
 * same content comes again with the same packing. WriteDataFolder writes every numbered piece as
 * "<number>.bin" into a fresh folder and swaps it in.
 */
#include "builder/external_data.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "builder/compression.h"
#include "builder/errors.h"
#include "builder/package_writer.h"
#include "format/package.h"
#include "format/checksum.h"

namespace ferry {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool StartsWith(const std::string& text, std::string_view start) {
  // Only the text's prefix is lowered, so start must be given in lower case.
  return Lower(text.substr(0, start.size())) == start;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "X:\..." (or with forward slashes) after the local-file prefix or alone.
bool IsDrivePath(const std::string& path) {
  return path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}
// "\\server\share..." with either slashes.
bool IsSharePath(const std::string& path) {
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  // Two slashes, then a non-slash, then a slash later on: "\\server\share" passes, but "\\server"
  // and "\\\share" do not.
  return path.size() >= 5 && slash(path[0]) && slash(path[1]) && !slash(path[2]) &&
         path.find_first_of("\\/", 2) != std::string::npos;
}

// Longest location the installer's buffers take, with room for "4294967295.bin".
constexpr size_t kMaxLocation = 1000;

// Pattern p against name n, both lowered and backslash-separated. "**" drops one following
// backslash and tries the rest at the name's start and after each backslash, so "**\*.txt" matches
// "c.txt" and "a\b\c.txt". A trailing "**" matches anything left.
bool Match(std::string_view p, std::string_view n) {
  while (!p.empty()) {
    if (p.starts_with("**")) {
      p.remove_prefix(2);
      if (p.starts_with("\\")) p.remove_prefix(1);
      for (size_t i = 0; i <= n.size(); ++i)
        if ((i == 0 || n[i - 1] == '\\') && Match(p, n.substr(i))) return true;
      return p.empty();
    }
    // A single "*" tries each split up to the next backslash, then stops, so it never spans
    // folders: "*.txt" fails against "a\b.txt".
    if (p[0] == '*') {
      p.remove_prefix(1);
      for (size_t i = 0; i <= n.size(); ++i) {
        if (Match(p, n.substr(i))) return true;
        if (i < n.size() && n[i] == '\\') break;
      }
      return false;
    }
    // '?' takes any one character but a backslash; any other character must equal its own.
    if (n.empty() || (p[0] == '?' ? n[0] == '\\' : p[0] != n[0])) return false;
    p.remove_prefix(1);
    n.remove_prefix(1);
  }
  return n.empty();
}

}  // namespace

DataLocation ParseDataLocation(const std::string& text) {
  DataLocation out;
  const std::string shape =
      "must be a web address such as \"https://example.com/acme/1.0/\", or a whole local folder or network share "
      "such as \"D:\\\\acme-data\" or \"\\\\\\\\server\\\\share\\\\acme\"";
  if (text.size() > kMaxLocation) {
    out.problem = "is longer than " + std::to_string(kMaxLocation) + " characters";
    return out;
  }
  if (StartsWith(text, "https://") || StartsWith(text, "http://")) {
    const size_t host = text.find("://") + 3;
    // Refuses an empty host, a host beginning with '/', and whitespace anywhere.
    if (host >= text.size() || text[host] == '/' || text.find_first_of(" \t\r\n") != std::string::npos) {
      out.problem = shape + ", not \"" + text + "\"";
      return out;
    }
    out.plainHttp = StartsWith(text, "http://");
    out.stored = text;
    if (out.stored.back() != '/') out.stored += '/';
    return out;
  }
  std::string path = text;
  if (StartsWith(text, "file://")) {
    path = text.substr(7);
    // "file:///D:/..." names the drive path after the third slash.
    if (path.size() > 1 && path[0] == '/' && IsDrivePath(path.substr(1))) path.erase(0, 1);
  }
  if (!IsDrivePath(path) && !IsSharePath(path)) {
    out.problem = shape + ", not \"" + text + "\"";
    return out;
  }
  const char separator = path.find('\\') != std::string::npos ? '\\' : '/';
  if (path.back() != '\\' && path.back() != '/') path += separator;
  out.stored = "file://" + path;
  return out;
}

std::optional<uint64_t> ParseByteSize(const std::string& text) {
  std::string t = Lower(text);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // Strips an "ib" or "b" suffix, then k, m or g: "2.5M" gives 2.5 × 1048576 = 2621440.
  if (t.ends_with("ib")) t.resize(t.size() - 2);
  else if (t.ends_with("b")) t.pop_back();
  uint64_t unit = 1;
  if (!t.empty() && (t.back() == 'k' || t.back() == 'm' || t.back() == 'g')) {
    unit = t.back() == 'k' ? 1024u : t.back() == 'm' ? 1024u * 1024u : 1024u * 1024u * 1024u;
    t.pop_back();
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t.empty() || !std::isdigit(static_cast<unsigned char>(t[0]))) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The whole rest must parse. Anything above 1e15 bytes is refused, which keeps the uint64_t
  // conversion in range. A fraction of a byte is dropped.
  if (ec != std::errc() || end != t.data() + t.size() || value < 0 || value * double(unit) > 1e15) return std::nullopt;
  return uint64_t(value * double(unit));
}

bool MatchesFilePattern(const std::string& pattern, const std::string& name) {
  std::string p = Lower(pattern), n = Lower(name);
  std::replace(p.begin(), p.end(), '/', '\\');
  // A pattern without a folder is compared with the last part only: "*.dll" checks "x.dll" of
  // "bin\x.dll".
  if (p.find('\\') == std::string::npos) {
    const size_t slash = n.rfind('\\');
    if (slash != std::string::npos) n = n.substr(slash + 1);
  }
  return Match(p, n);
}

StoredData ExternalDataWriter::Add(std::span<const uint8_t> content, Packing packing) {
  StoredData d;
  d.fileSize = uint32_t(content.size());
  d.checksum = fmt::RollingChecksum(0, content.data(), content.size());
  uint64_t hash = 0xCBF29CE484222325ull;
  for (uint8_t b : content) hash = (hash ^ b) * 0x100000001B3ull;
  const auto key = std::make_tuple(uint8_t(packing), d.fileSize, d.checksum, hash);
  // Same-key entries are only candidates: each is unpacked and compared byte for byte, so a hash
  // collision stores a new file rather than reusing a wrong one.
  auto [first, last] = seen_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    const std::vector<uint8_t>& piece = files_.at(it->second);
    auto decoded = DecompressPiece(piece, content.size());
    if (!decoded || !std::equal(decoded->begin(), decoded->end(), content.begin(), content.end())) continue;
    d.offset = it->second;
    d.storedSize = uint32_t(piece.size());
    return d;
  }
  std::vector<uint8_t> piece = content.empty() ? std::vector<uint8_t>{fmt::kMethodZlib} : PackPiece(content, packing);
  // Numbers are running offsets: a 100-byte first piece gets 0 and the next gets 100. The check
  // precedes any record, so offsets fit 32 bits.
  if (next_ + piece.size() > 0xFFFFFFFFu) throw UserError("the data files outside the package exceed 4 GiB together");
  d.offset = uint32_t(next_);
  d.storedSize = uint32_t(piece.size());
  next_ += piece.size();
  files_.emplace(d.offset, std::move(piece));
  seen_.emplace(key, d.offset);
  return d;
}

fs::path DefaultDataFolder(const fs::path& installer) {
  return installer.parent_path() / (installer.stem().string() + "-data");
}

void WriteDataFolder(const fs::path& folder, const ExternalDataWriter& data) {
  const fs::path fresh = folder.string() + ".new-" + std::to_string(getpid());
  const fs::path old = folder.string() + ".old-" + std::to_string(getpid());
  std::error_code ec;
  fs::remove_all(fresh, ec);
  if (!fs::create_directories(fresh, ec) && ec)
    throw UserError("cannot make the data folder " + fresh.string() + ": " + ec.message());
  for (const auto& [number, bytes] : data.files()) {
    const fs::path file = fresh / (std::to_string(number) + ".bin");
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closed before the check so a failure while flushing is caught too.
    out.close();
    if (!out) {
      fs::remove_all(fresh, ec);
      throw UserError("cannot write " + file.string());
    }
  }
  const bool had = fs::exists(folder, ec);
  // The old folder is moved aside before the fresh one takes its name. On a failed rename the old
  // one returns if the name is free.
  if (had) fs::rename(folder, old, ec);
  if (!ec) fs::rename(fresh, folder, ec);
  if (ec) {
    if (had && !fs::exists(folder)) fs::rename(old, folder);
    fs::remove_all(fresh);
    throw UserError("cannot put the data folder in place at " + folder.string() + ": " + ec.message());
  }
  fs::remove_all(old, ec);
}

}  // namespace ferry
