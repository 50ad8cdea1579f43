/*
 * Records a Wine prefix's state so two snapshots can be compared: every file under drive C with
 * its size, times, inode and SHA-256 (plus the text of small INI files), and three registry
 * subtrees exported by the prefix's reg.exe and parsed into key and value maps. TakeSnapshot walks
 * drive C through SnapshotFiles, reusing hashes from a previous snapshot for files that look
 * unchanged, then runs one batch file in Wine to export kSnapshotKeys and parses each export.
 * SaveFileStates and LoadFileStates keep only size, modification time and hash as JSON, so loaded
 * entries are matched on those two times alone. Registry data is turned into readable text, and
 * ReadShortcut reads .lnk targets through liblnk.
 */
#include "verify/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <liblnk.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "verify/wine_runner.h"

namespace ferry::wine {

namespace fs = std::filesystem;

// The third subtree is not kept whole: TakeSnapshot keeps only the PendingFileRenameOperations
// values of the Session Manager key itself, picked out by the "Session Manager" substring.
const char* const kSnapshotKeys[3] = {
    "HKLM\\Software",
    "HKCU\\Software",
    "HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
};

namespace {

// INI files up to this size (1 MiB) keep their text so their entries can be compared; larger ones
// are only hashed.
constexpr uint64_t kMaxIniText = 1 << 20;

bool EndsWithNoCase(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && EqualsNoCase(s.substr(s.size() - end.size()), end);
}

// Appends code point c as UTF-8.
void PutUtf8(std::string& out, uint32_t c) {
  // Picks the UTF-8 length from the code point, e.g. U+00E9 is below 0x800 and becomes the two
  // bytes 0xC3 0xA9.
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// UTF-16LE bytes to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const uint8_t* p, size_t n) {
  std::string out;
  // Stepping two bytes while i + 1 < n drops an odd trailing byte.
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t c = p[i] | (p[i + 1] << 8);
    // A high surrogate followed by a low one is combined, e.g. D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600; a high surrogate in the last unit falls through to the next branch.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
      const uint32_t low = p[i + 2] | (p[i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      // A lone low surrogate, or a high surrogate with nothing after it.
      c = 0xFFFD;
    }
    PutUtf8(out, c);
  }
  return out;
}

std::string Sha256Of(const fs::path& file) {
  // With O_NOFOLLOW a symbolic link fails to open, so it gets an empty hash.
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  unsigned char buf[1 << 16];
  ssize_t n;
  bool ok = true;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    // On a read error the context is still finalized and freed before the empty result is
    // returned.
    if (n < 0) {
      ok = false;
      break;
    }
    EVP_DigestUpdate(ctx, buf, size_t(n));
  }
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  // An empty string stands for an unknown hash, both for files that could not be opened and for
  // failed reads.
  if (!ok) return "";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Reads a quoted string of a registry export starting at s[i] == '"'; i ends past
// the closing quote. Backslash escapes a quote, a backslash, and \n and \0.
bool ReadQuoted(const std::string& s, size_t& i, std::string* out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out->clear();
  while (i < s.size()) {
    const char c = s[i++];
    if (c == '"') return true;
    if (c == '\\' && i < s.size()) {
      const char e = s[i++];
      *out += e == 'n' ? '\n' : e == '0' ? '\0' : e;
    } else {
      *out += c;
    }
  }
  // An unterminated string returns false; out keeps what was read.
  return false;
}

// Pairs hex digits into bytes; any other character (comma, space) discards a half-read pair, so
// "0a,1" gives only 0x0a.
std::vector<uint8_t> HexBytes(const std::string& text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                      ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                      ? c - 'A' + 10
                                                          : -1;
    if (v < 0) {
      high = -1;
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Lowercase byte pairs separated by spaces, e.g. {0x0a, 0xff} gives "0a ff".
std::string HexText(const std::vector<uint8_t>& bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

// The value of one "name"=data line.
RegistryValue DecodeData(const std::string& data) {
  RegistryValue v;
  if (!data.empty() && data[0] == '"') {
    size_t i = 0;
    v.type = "REG_SZ";
    ReadQuoted(data, i, &v.data);
    return v;
  }
  if (data.rfind("dword:", 0) == 0) {
    v.type = "REG_DWORD";
    // The dword is written in hex and shown both ways, e.g. "dword:0000001f" gives "31 (0x1f)".
    const unsigned long n = std::strtoul(data.c_str() + 6, nullptr, 16);
    char text[40];
    std::snprintf(text, sizeof text, "%lu (0x%lx)", n, n);
    v.data = text;
    return v;
  }
  // Plain "hex:" stays REG_BINARY; "hex(N):" or "str(N):" carries the type number N in hex, e.g.
  // hex(7) is 7, REG_MULTI_SZ, and hex(b) is 11, REG_QWORD.
  int kind = 3;  // hex: is REG_BINARY
  size_t colon = data.find(':');
  if (data.rfind("hex(", 0) == 0 || data.rfind("str(", 0) == 0) kind = int(std::strtol(data.c_str() + 4, nullptr, 16));
  // Data with no colon at all is kept verbatim as REG_NONE.
  if (colon == std::string::npos) return {"REG_NONE", data};
  const std::string rest = data.substr(colon + 1);
  static const char* names[] = {"REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD",
                                "REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST",
                                "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"};
  // Type numbers outside the table keep their number in the name, e.g. "REG_TYPE_12".
  v.type = kind >= 0 && kind < 12 ? names[kind] : "REG_TYPE_" + std::to_string(kind);
  // The str(N) form holds a quoted string, read the same way as REG_SZ.
  if (data.rfind("str(", 0) == 0) {
    size_t i = 0;
    ReadQuoted(rest, i, &v.data);
    return v;
  }
  const std::vector<uint8_t> bytes = HexBytes(rest);
  // String types are UTF-16LE bytes; trailing NULs are dropped and, for multi-strings, inner NULs
  // become " | ", so "a\0b\0\0" reads "a | b".
  if (kind == 1 || kind == 2 || kind == 7) {
    std::string text = Utf8FromUtf16(bytes.data(), bytes.size());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (kind == 7) {
      std::string joined;
      for (char c : text) joined += c == '\0' ? std::string(" | ") : std::string(1, c);
      text = joined;
    }
    v.data = text;
  } else if (kind == 11 && bytes.size() == 8) {
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = n << 8 | bytes[size_t(i)];
    char text[48];
    std::snprintf(text, sizeof text, "%llu (0x%llx)", (unsigned long long)n, (unsigned long long)n);
    v.data = text;
  } else {
    v.data = HexText(bytes);
  }
  return v;
}

}  // namespace

bool IsWineOwnKey(const std::string& key) {
  // Wine's own configuration under either root, matched without regard to case and only at a key
  // boundary, so "Software\Wine\X" matches but "Software\WineHQ" does not.
  for (const char* own : {"HKEY_CURRENT_USER\\Software\\Wine", "HKEY_LOCAL_MACHINE\\Software\\Wine"}) {
    const std::string o = own;
    if (key.size() >= o.size() && EqualsNoCase(key.substr(0, o.size()), o) &&
        (key.size() == o.size() || key[o.size()] == '\\'))
      return true;
  }
  return false;
}

void WalkDriveC(const fs::path& root,
                const std::function<void(const std::string& relative, const fs::directory_entry&)>& visit) {
  std::error_code ec;
  // Unreadable folders are skipped; any other error ends the walk early and leaves the listing
  // partial.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string rel = fs::relative(it->path(), root, ec).generic_string();
    const std::string name = Lower(it->path().filename().string());
    // Any entry named temp or cache, file or folder, and everything under windows/installer is
    // neither visited nor descended into; rel uses forward slashes.
    if (name == "temp" || name == "cache" || Lower(rel).rfind("windows/installer", 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    visit(rel, *it);
  }
}

bool ParseRegistryExport(const std::string& bytes, RegistryState* state, std::string* error) {
  std::string text;
  // An export starting with the UTF-16LE byte order mark is converted to UTF-8; anything else is
  // taken as it is.
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)
    text = Utf8FromUtf16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
  else
    text = bytes;
  if (text.rfind("Windows Registry Editor Version 5.00", 0) != 0 && text.rfind("REGEDIT4", 0) != 0) {
    if (error) *error = "not a registry export";
    return false;
  }
  std::istringstream lines(text);
  std::string line, key;
  bool inKey = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Long data continues on the next lines after a backslash.
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
      line.pop_back();
      std::string next;
      if (!std::getline(lines, next)) break;
      if (!next.empty() && next.back() == '\r') next.pop_back();
      const size_t start = next.find_first_not_of(" \t");
      line += start == std::string::npos ? "" : next.substr(start);
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      // A header with no closing bracket or an empty name ends the current key, so the values
      // after it are ignored until the next good header.
      if (close == std::string::npos || close < 2) {
        inKey = false;
        continue;
      }
      key = line.substr(1, close - 1);
      (*state)[key];
      inKey = true;
      continue;
    }
    if (!inKey) continue;
    std::string name;
    size_t i = 0;
    // "@" is the default value, stored under the empty name.
    if (line[0] == '@') {
      i = 1;
    } else if (!ReadQuoted(line, i, &name)) {
      continue;
    }
    // Lines without "=" right after the name are skipped silently.
    if (i >= line.size() || line[i] != '=') continue;
    (*state)[key][name] = DecodeData(line.substr(i + 1));
  }
  return true;
}

void SnapshotFiles(const fs::path& root, const Snapshot* previous, std::map<std::string, FileState>* files) {
  files->clear();
  WalkDriveC(root, [&](const std::string& rel, const fs::directory_entry& entry) {
    std::error_code ec;
    FileState f;
    // symlink_status does not follow links, so a link to a folder is recorded as a file of size 0.
    const fs::file_status status = entry.symlink_status(ec);
    f.folder = fs::is_directory(status);
    if (!f.folder) {
      f.size = fs::is_regular_file(status) ? entry.file_size(ec) : 0;
      f.modified = entry.last_write_time(ec).time_since_epoch().count();
      struct stat st;
      if (lstat(entry.path().c_str(), &st) == 0) {
        // The change time in nanoseconds, with the inode, catches rewrites that keep size and
        // modification time.
        f.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        f.inode = st.st_ino;
      }
      const FileState* was = nullptr;
      if (previous) {
        auto it = previous->files.find(rel);
        if (it != previous->files.end()) was = &it->second;
      }
      // changed is 0 only for states read by LoadFileStates, which stores no change time or inode,
      // so those are matched on size and modification time alone.
      const bool same = was && !was->folder && was->size == f.size && was->modified == f.modified &&
                        (was->changed == 0 || (was->changed == f.changed && was->inode == f.inode));
      if (same) {
        f.sha256 = was->sha256;
        f.text = was->text;
      } else if (fs::is_regular_file(status)) {
        f.sha256 = Sha256Of(entry.path());
        if (EndsWithNoCase(rel, ".ini") && f.size <= kMaxIniText) f.text = ReadText(entry.path());
      }
    }
    (*files)[rel] = std::move(f);
  });
}

bool TakeSnapshot(const Snapshot* previous, Snapshot* out, std::string* error) {
  out->registry.clear();
  SnapshotFiles(DriveC(), previous, &out->files);
  // The keys exported by the prefix's own reg.exe into files outside drive C, all in
  // one start of Wine.
  std::string script;
  std::vector<fs::path> exports;
  for (size_t i = 0; i < std::size(kSnapshotKeys); ++i) {
    exports.push_back(ScratchFolder() / ("ferry-registry-" + std::to_string(i) + ".reg"));
    std::error_code ec;
    // Removing an old export first keeps a stale file from being read as this run's result.
    fs::remove(exports.back(), ec);
    // "if errorlevel 1 exit 1" stops at the first failing export and makes the whole command fail.
    script += std::string("reg export \"") + kSnapshotKeys[i] + "\" \"" + WindowsPath(exports.back()) +
              "\" /y >nul\r\nif errorlevel 1 exit 1\r\n";
  }
  // A batch file, so that the quotes reach cmd as they are written.
  const fs::path batch = ScratchFolder() / "ferry-registry-export.cmd";
  WriteText(batch, "@echo off\r\n" + script + "exit 0\r\n");
  Command c = RunWine({"cmd", "/c", WindowsPath(batch)});
  {
    std::error_code ec;
    fs::remove(batch, ec);
  }
  for (size_t i = 0; i < exports.size(); ++i) {
    const std::string key = kSnapshotKeys[i];
    const std::string bytes = ReadText(exports[i]);
    std::error_code ec;
    fs::remove(exports[i], ec);
    RegistryState part;
    // A failed batch fails the snapshot even for exports that were written, and the message
    // replaces any text ParseRegistryExport left in *error.
    if (c.status != 0 || !ParseRegistryExport(bytes, &part, error)) {
      if (error) *error = "cannot export the registry key " + key + ": " + c.output;
      return false;
    }
    const bool sessionManager = key.find("Session Manager") != std::string::npos;
    for (auto& [name, values] : part) {
      if (IsWineOwnKey(name)) continue;
      if (sessionManager) {
        // Only the pending renames, which say what happens at the next restart.
        if (name.find('\\', name.find("Session Manager")) != std::string::npos) continue;
        auto& kept = out->registry[name];
        for (auto& [value, data] : values)
          if (value.rfind("PendingFileRenameOperations", 0) == 0) kept[value] = data;
        continue;
      }
      out->registry[name] = std::move(values);
    }
  }
  return true;
}

void SaveFileStates(const std::map<std::string, FileState>& files, const fs::path& file) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [rel, f] : files)
    if (!f.folder && !f.sha256.empty()) j[rel] = {f.size, f.modified, f.sha256};
  // Writing beside the file and renaming means a reader sees the old or the new file, never a
  // half-written one; a failed rename is ignored.
  const fs::path temporary = file.string() + ".new";
  WriteText(temporary, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::error_code ec;
  fs::rename(temporary, file, ec);
}

bool LoadFileStates(const fs::path& file, Snapshot* out) {
  // Parsing without exceptions gives a discarded value on bad text, which is not an object and so
  // returns false.
  const nlohmann::json j = nlohmann::json::parse(ReadText(file), nullptr, false);
  if (!j.is_object()) return false;
  for (const auto& [rel, v] : j.items()) {
    // Malformed entries are skipped; good ones are merged into out->files, overwriting these three
    // fields of any existing entry.
    if (!v.is_array() || v.size() != 3 || !v[0].is_number_unsigned() || !v[1].is_number() || !v[2].is_string())
      continue;
    FileState& f = out->files[rel];
    f.size = v[0].get<uint64_t>();
    f.modified = v[1].get<int64_t>();
    f.sha256 = v[2].get<std::string>();
  }
  return true;
}

bool ReadShortcut(const fs::path& file, ShortcutTarget* out) {
  liblnk_file_t* lnk = nullptr;
  liblnk_error_t* err = nullptr;
  if (liblnk_file_initialize(&lnk, &err) != 1) {
    liblnk_error_free(&err);
    return false;
  }
  bool ok = liblnk_file_open(lnk, file.c_str(), LIBLNK_OPEN_READ, &err) == 1;
  auto text = [&](auto sizeOf, auto get) {
    size_t size = 0;
    // Sizes include the terminating NUL; a field that is missing, empty or over 64 KiB reads as an
    // empty string.
    if (sizeOf(lnk, &size, &err) != 1 || size == 0 || size > (1 << 16)) {
      liblnk_error_free(&err);
      return std::string();
    }
    std::string s(size, '\0');
    if (get(lnk, reinterpret_cast<uint8_t*>(s.data()), size, &err) != 1) {
      liblnk_error_free(&err);
      return std::string();
    }
    s.resize(size - 1);
    return s;
  };
  // The target is the local path, else the network path, else the relative path.
  if (ok) {
    out->target = text(liblnk_file_get_utf8_local_path_size, liblnk_file_get_utf8_local_path);
    if (out->target.empty())
      out->target = text(liblnk_file_get_utf8_network_path_size, liblnk_file_get_utf8_network_path);
    if (out->target.empty())
      out->target = text(liblnk_file_get_utf8_relative_path_size, liblnk_file_get_utf8_relative_path);
    out->arguments =
        text(liblnk_file_get_utf8_command_line_arguments_size, liblnk_file_get_utf8_command_line_arguments);
    out->folder = text(liblnk_file_get_utf8_working_directory_size, liblnk_file_get_utf8_working_directory);
    liblnk_file_close(lnk, &err);
  }
  liblnk_error_free(&err);
  liblnk_file_free(&lnk, nullptr);
  // The result only tells whether the file opened; fields it lacks are left empty.
  return ok;
}

}  // namespace ferry::wine
