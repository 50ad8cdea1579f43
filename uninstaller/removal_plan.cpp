/*
 * Makes the uninstaller's path, registry and command-line decisions on NUL-terminated ANSI strings
 * and kPathCapacity buffers. RecordPath builds a record's full path and refuses any part that
 * could step elsewhere. After a removal, RemoveEmptyChain climbs the folders with ParentBelow and
 * ProtectedFolder, calling the caller's remove callback for each. RemovableKey, NamesProgram and
 * NamesFontFile vet registry keys and values, while ParseOptions and ExitCodeFor cover the command
 * line and the result. Case is ignored for ASCII letters only.
 */
#include "uninstaller/removal_plan.h"

#include <cstring>

namespace uninstall {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameText(const char* a, size_t aLength, const char* b, size_t bLength) {
  // Texts of different lengths differ at once; equal lengths are compared byte by byte with ASCII
  // case folded.
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Whether text[0, length) starts with prefix, without case.
bool StartsWith(const char* text, size_t length, const char* prefix, size_t prefixLength) {
  return length >= prefixLength && SameText(text, prefixLength, prefix, prefixLength);
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "X:\..." or "\\server\...".
bool FullPath(const char* p, size_t n) {
  if (n >= 3 && IsLetter(p[0]) && p[1] == ':' && p[2] == '\\') return true;
  // A third leading backslash is refused, so "\\\x" is no server path.
  return n >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\';
}

// Every backslash-separated part of p[0, n) is a real name: not empty, not "." or
// "..", with no forward slash, and (when noColon) no colon.
bool PlainParts(const char* p, size_t n, bool noColon) {
  size_t start = 0;
  // The step with i equal to n acts as a final separator so the last part is checked too; a
  // trailing backslash therefore leaves an empty part and fails.
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && p[i] != '\\') {
      if (p[i] == '/' || (noColon && p[i] == ':')) return false;
      continue;
    }
    const size_t len = i - start;
    if (len == 0) return false;
    if ((len == 1 && p[start] == '.') || (len == 2 && p[start] == '.' && p[start + 1] == '.')) return false;
    start = i + 1;
  }
  return true;
}

bool Append(char* out, size_t* used, const char* text, size_t n) {
  // used + n must stay below kPathCapacity so the terminator fits: 250 bytes used plus 10 more
  // fails.
  if (*used + n >= kPathCapacity) return false;
  std::memcpy(out + *used, text, n);
  *used += n;
  out[*used] = 0;
  return true;
}

}  // namespace

bool RecordPath(const char* ownFolder, const fmt::log::CountedView& folder, const fmt::log::CountedView& name, char* out,
                bool* relative) {
  out[0] = 0;
  size_t used = 0;
  const char* f = folder.text;
  const size_t n = folder.length;
  // "." or ".\..." marks a relative folder; ".x" does not and is checked as a full path.
  if (n >= 1 && f[0] == '.' && (n == 1 || f[1] == '\\')) {
    *relative = true;
    const size_t own = std::strlen(ownFolder);
    // ownFolder must be at least 4 characters and end in a backslash; it is copied without that
    // backslash.
    if (own < 4 || ownFolder[own - 1] != '\\' || !Append(out, &used, ownFolder, own - 1)) return false;
    if (n > 1) {
      // Skips the leading ".\" and joins the remaining parts, with colons refused.
      if (!PlainParts(f + 2, n - 2, true) || !Append(out, &used, "\\", 1) || !Append(out, &used, f + 2, n - 2))
        return false;
    }
  } else {
    *relative = false;
    if (!FullPath(f, n)) return false;
    // Past the drive ("X:") or the server's name, every part is a plain name.
    const size_t rest = f[0] == '\\' ? 2 : 3;
    if (n > rest && !PlainParts(f + rest, n - rest, false)) return false;
    // A trailing backslash is allowed only on a bare drive root such as "X:\".
    if (f[n - 1] == '\\' && n != 3) return false;
    if (!Append(out, &used, f, n)) return false;
    if (n == 3) out[--used] = 0;  // "X:\" is kept as "X:" so the name joins with one backslash
  }
  // A folder record must come out longer than 2 characters, so a bare "X:" is refused.
  if (name.length == 0) return used > 2;
  // The name must be a single plain part, with no backslash inside it.
  if (!PlainParts(name.text, name.length, true) || std::memchr(name.text, '\\', name.length)) return false;
  return Append(out, &used, "\\", 1) && Append(out, &used, name.text, name.length);
}

bool ParentBelow(char* path, const char* top) {
  char* slash = std::strrchr(path, '\\');
  if (!slash) return false;
  *slash = 0;
  const size_t n = std::strlen(path), t = std::strlen(top);
  // path[t] must be a backslash so top matches whole parts: with top "C:\App", "C:\Apps\x" fails.
  return n > t + 1 && StartsWith(path, n, top, t) && path[t] == '\\';
}

bool ProtectedFolder(const char* folder, const char* const* roots, size_t rootCount) {
  const size_t n = std::strlen(folder);
  // Anything that is not a full path made of plain parts counts as protected.
  if (!FullPath(folder, n) || !PlainParts(folder + (folder[0] == '\\' ? 2 : 3), n - (folder[0] == '\\' ? 2 : 3), false))
    return true;
  // A share's root ("\\server\share") is as much a root as a drive's.
  if (folder[0] == '\\') {
    const char* share = std::strchr(folder + 2, '\\');
    // A share path needs two more backslashes past the server's name, so "\\server\share" alone is
    // protected while "\\server\share\x" is not.
    if (!share || !std::strchr(share + 1, '\\')) return true;
  }
  for (size_t i = 0; i < rootCount; ++i) {
    const char* r = roots[i];
    if (!r || !*r) continue;
    // Trailing backslashes are dropped from the root, so "C:\Windows\" compares as "C:\Windows".
    size_t m = std::strlen(r);
    while (m && r[m - 1] == '\\') --m;
    // folder is r, or holds it: r begins with folder followed by a backslash.
    if (StartsWith(r, m, folder, n) && (m == n || r[n] == '\\')) return true;
  }
  return false;
}

unsigned RemoveEmptyChain(char* folder, const char* top, unsigned levels, const char* const* roots, size_t rootCount,
                          bool (*remove)(const char*, void*), void* context) {
  unsigned removed = 0;
  if (top) {
    // The first folder must itself lie below top.
    const size_t n = std::strlen(folder), t = std::strlen(top);
    if (!(n > t + 1 && StartsWith(folder, n, top, t) && folder[t] == '\\')) return 0;
  }
  for (unsigned i = 0; i < levels; ++i) {
    // Stops at a protected folder or one that remove refuses; nothing above it is tried.
    if (ProtectedFolder(folder, roots, rootCount) || !remove(folder, context)) break;
    ++removed;
    if (top) {
      if (!ParentBelow(folder, top)) break;
    } else {
      // Without top, only protection or a refusal ends the walk: "C:\a\b" becomes "C:\a", then
      // "C:", which is no full path and therefore protected.
      char* slash = std::strrchr(folder, '\\');
      if (!slash) break;
      *slash = 0;
    }
  }
  return removed;
}

bool RemovableKey(uint32_t root, const char* path, uint16_t length, char* out) {
  out[0] = 0;
  // Only the four roots 0x80000000 to 0x80000003 are accepted.
  if (root < 0x80000000u || root > 0x80000003u) return false;
  size_t start = 0, end = length;
  while (start < end && path[start] == '\\') ++start;
  while (end > start && path[end - 1] == '\\') --end;
  const size_t n = end - start;
  // At least one inner backslash is required: "Software\App" passes, "Software" alone fails.
  if (n == 0 || n >= kPathCapacity || !std::memchr(path + start, '\\', n)) return false;
  // No empty part ("a\\b") and no NUL.
  for (size_t i = start; i < end; ++i)
    if (path[i] == 0 || (path[i] == '\\' && path[i + 1] == '\\')) return false;
  std::memcpy(out, path + start, n);
  out[n] = 0;
  return true;
}

bool NamesProgram(const char* value, const char* path) {
  size_t n = std::strlen(value);
  while (n && value[n - 1] == ' ') --n;
  // Quotes are stripped only when both ends are quoted.
  if (n >= 2 && value[0] == '"' && value[n - 1] == '"') {
    ++value;
    n -= 2;
  }
  // An empty value names nothing.
  return n > 0 && SameText(value, n, path, std::strlen(path));
}

bool NamesFontFile(const char* data, const char* path) {
  const size_t n = std::strlen(data);
  if (n == 0) return false;
  if (SameText(data, n, path, std::strlen(path))) return true;
  const char* slash = std::strrchr(path, '\\');
  const char* file = slash ? slash + 1 : path;
  // When the full path does not match, the part after its last backslash is compared.
  return SameText(data, n, file, std::strlen(file));
}

bool ParseOptions(const char* line, Options* out) {
  // All fields start zeroed, so an early false still leaves defined options.
  std::memset(out, 0, sizeof *out);
  bool wait = false;
  const char* p = line ? line : "";
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    if (*p != '/' && *p != '-') return false;
    const char s = Lower(p[1]);
    // /Z ends parsing, so everything after it belongs to the path.
    if (s == 'z') {
      // The rest of the line is the path, in double quotes when it holds blanks.
      const char* v = p + 2;
      size_t n = std::strlen(v);
      while (n && (v[n - 1] == ' ' || v[n - 1] == '\t')) --n;
      if (n >= 2 && v[0] == '"' && v[n - 1] == '"') {
        ++v;
        n -= 2;
      }
      // No quote may remain inside the path.
      if (n == 0 || n >= kPathCapacity || std::memchr(v, '"', n)) return false;
      std::memcpy(out->cleanupPath, v, n);
      out->cleanupPath[n] = 0;
      out->cleanup = true;
      break;
    }
    if (s == 'w') {
      const char* d = p + 2;
      uint32_t v = 0;
      if (*d < '0' || *d > '9') return false;
      for (; *d >= '0' && *d <= '9'; ++d) {
        // (0xFFFFFFFF - 9) / 10 is 429496728; no v up to that can overflow after times 10 plus 9.
        if (v > (0xFFFFFFFFu - 9) / 10) return false;
        v = v * 10 + uint32_t(*d - '0');
      }
      // The number must be followed by a blank or the end of the line.
      if (*d && *d != ' ' && *d != '\t') return false;
      out->waitHandle = v;
      wait = true;
      p = d;
      continue;
    }
    // Every other switch is exactly two characters followed by a blank or the end.
    if (p[2] && p[2] != ' ' && p[2] != '\t') return false;
    if (s == 's')
      out->silent = true;
    else if (s == 'x')
      out->calledByInstaller = true;
    else
      return false;
    p += 2;
  }
  // /W and /Z must come together or not at all.
  return out->cleanup == wait;
}

int ExitCodeFor(const Outcome& o) {
  // Failures outrank files pending at restart.
  if (o.failures) return kExitIncomplete;
  if (o.pendingAtRestart) return kExitRestart;
  return kExitRemoved;
}

}  // namespace uninstall
