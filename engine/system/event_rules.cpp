/*
 * Pure decisions over an entry's two flag words: which call selects it, whether its timing lets it
 * run now, and whether it still waits for a restart. Also text helpers for the .NET version value,
 * .msi names, the msiexec command line and file-name parts.
 */
#include "system/event_rules.h"

#include <cstring>

namespace events {

namespace E = fmt::entry;

bool Selected(uint32_t flags, int code, int kind) {
  if (CodeOf(flags) != code) return false;
  const bool document = (flags & E::kEventDocument) != 0;
  if (document && kind == kProgramsOnly) return false;
  if (!document && kind == kDocumentsOnly) return false;
  return true;
}

bool RunsNow(uint32_t flags, bool normalRun, bool restartPending) {
  const int code = CodeOf(flags);
  const bool afterRestart = (flags & E::kEventAfterRestart) != 0;
  switch (code) {
    case kAfterInstall:
    case kFinishPage:
      // In the run after a restart only entries marked for after the restart run; in a normal run
      // those same entries are held back while a restart is pending.
      if (!normalRun) return afterRestart;
      return !(afterRestart && restartPending);
    case kEndOfRun:
      return !(normalRun && restartPending);
    case kLaunch:
      // A document at the launch point opens even with a restart pending; a program there waits.
      if (flags & E::kEventDocument) return true;
      return !(normalRun && restartPending);
    default:
      return true;
  }
}

bool WaitsForRestart(uint32_t flags, uint32_t flags2, bool (*prerequisitePresent)(int check)) {
  const int code = CodeOf(flags);
  // Codes 3 and 4, and any higher code, always count as waiting, whatever the other flags say.
  if (code >= kEndOfRun) return true;
  if ((code == kAfterInstall || code == kFinishPage) && (flags & E::kEventAfterRestart)) {
    const int n = PrerequisiteOf(flags2);
    // The stored prerequisite is 1-based and 0 means none, so a stored 3 asks check 2.
    return n == 0 || !prerequisitePresent(n - 1);
  }
  return false;
}

bool IsVersion45OrLater(const char* version) {
  // The && stops at the first mismatch, so a short text such as "4" is never read past its
  // terminator; "4.0" fails and "4.5" passes.
  return version[0] == '4' && version[1] == '.' && static_cast<unsigned char>(version[2]) >= '5';
}

bool IsInstallerPackage(const char* path) {
  size_t n = std::strlen(path);
  if (n < 4) return false;
  const char* tail = path + n - 4;
  const char* want = ".msi";
  for (int i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

size_t InstallerArguments(char* out, size_t capacity, const char* path, const char* arguments) {
  size_t length = 0;
  auto put = [&](const char* text) {
    for (; *text; ++text, ++length)
      if (capacity && length < capacity - 1) out[length] = *text;
  };
  put("/i \"");
  put(path);
  put("\"");
  if (arguments && *arguments) {
    put(" ");
    put(arguments);
  }
  // The terminator goes at length, or on the last byte when the text was cut.
  if (capacity) out[length < capacity ? length : capacity - 1] = 0;
  return length;
}

const char* DocumentExtension(const char* path) {
  // Only a dot of the file name counts: "C:\My.Folder\readme" has no extension.
  const char* dot = std::strrchr(FileNamePart(path), '.');
  // A file name without a dot yields "." rather than null.
  return dot ? dot : ".";
}

const char* FileNamePart(const char* name) {
  const char* slash = std::strrchr(name, '\\');
  return slash ? slash + 1 : name;
}

}  // namespace events
