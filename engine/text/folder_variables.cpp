#include "text/folder_variables.h"

#include <cstdint>
#include <cstring>

#include "base/engine_state.h"
#include "base/memory.h"
#include "text/path_text.h"

namespace {

enum Variable {
  kVarWindows,
  kVarSystem,
  kVarTempDir,
  kVarCommonFiles,
  kVarProgramFiles,
  kVarProgramFiles64,
  kVarMyDocuments,
  kVarDesktop,
  kVarAppData,
  kVarLocalAppData,
  kVarAllUsersAppData,
  kVarAllUsersDocuments,
  kVarAllUsersDesktop,
  kVarUserDir,
  kVarAllUsersDir,
  kVarInstallDir,
  kVarSourceDir,
  kVarUserName,
  kVarUserCompany,
  kVarUserEmail,
  kVarUserInfo,
  kVarDate,
  kVarYear,
  kVarMonth,
  kVarDay,
  kVarUnknown,
};

struct NamedVariable {
  const char* name;  // without the '#' characters
  Variable variable;
};

constexpr NamedVariable kVariables[] = {
    {"Windows", kVarWindows},
    {"System", kVarSystem},
    {"TempDir", kVarTempDir},
    {"CommonFiles", kVarCommonFiles},
    {"Program Files", kVarProgramFiles},
    {"Program Files (x64)", kVarProgramFiles64},
    {"MyDocuments", kVarMyDocuments},
    {"Desktop", kVarDesktop},
    {"AppData", kVarAppData},
    {"LocalAppData", kVarLocalAppData},
    {"AllUsersAppData", kVarAllUsersAppData},
    {"AllUsersDocuments", kVarAllUsersDocuments},
    {"AllUsersDesktop", kVarAllUsersDesktop},
    {"UserDir", kVarUserDir},
    {"AllUsersDir", kVarAllUsersDir},
    {"InstallDir", kVarInstallDir},
    {"SourceDir", kVarSourceDir},
    {"UserName", kVarUserName},
    {"UserCompany", kVarUserCompany},
    {"UserEmail", kVarUserEmail},
    {"UserInfo", kVarUserInfo},
    {"Date", kVarDate},
    {"Year", kVarYear},
    {"Month", kVarMonth},
    {"Day", kVarDay},
};

// userDetails holds four length-prefixed strings: name, company, e-mail, info.
constexpr size_t kUserDetailsSize = 670;

// Values are built in a buffer larger than a path so that a folder plus a tail can
// never run over; the result is cut to a path at the end.
constexpr size_t kValueRoom = 2 * kPathSize;

Variable FindVariable(const char* token) {
  size_t n = std::strlen(token);
  if (n < 2 || token[0] != '#' || token[n - 1] != '#') return kVarUnknown;
  for (const NamedVariable& v : kVariables)
    if (EqualsIgnoringCase(token + 1, n - 2, v.name)) return v.variable;
  return kVarUnknown;
}

// windir: the Windows folder with a backslash, followed by tail.
void WindowsFolderWith(const FolderSource& source, const char* tail, char* out) {
  out[0] = 0;
  if (!source.windowsFolder(out)) out[0] = 0;
  AppendBackslash(out);
  AppendText(out, tail, kValueRoom);
}

// The per-user Application Data folder without its last two components (the folder
// itself and the user's name), followed by tail. False when the folder is unknown or
// has too few backslashes.
bool AppDataBased(const FolderSource& source, const char* tail, char* out) {
  out[0] = 0;
  if (!source.shellFolder(kShellAppData, out)) return false;
  if (!CutAtLastBackslash(out, false) || !CutAtLastBackslash(out, false)) return false;
  AppendText(out, tail, kValueRoom);
  return true;
}

// A shell folder with the NT and Windows 9x fallbacks of the All Users folders.
void AllUsersFolder(const FolderSource& source, int id, const char* appDataTail, const char* ntTail,
                    const char* nineXTail, char* out) {
  if (source.shellFolder(id, out)) return;
  if (!gEngine.run.isNT)
    WindowsFolderWith(source, nineXTail, out);
  else if (!AppDataBased(source, appDataTail, out))
    WindowsFolderWith(source, ntTail, out);
}

void UserDetail(int index, char* out) {
  out[0] = 0;
  const uint8_t* details = gEngine.run.userDetails;
  if (!details) return;
  size_t at = 0;
  for (int k = 0; k < index; ++k) {
    if (at >= kUserDetailsSize) return;
    at += 1 + details[at];
  }
  if (at >= kUserDetailsSize) return;
  size_t length = details[at];
  if (length > kUserDetailsSize - at - 1) return;  // the string would leave the block
  std::memcpy(out, details + at + 1, length);
  out[length] = 0;
}

void Decimal(unsigned value, char* out) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  for (int k = 0; k < n; ++k) out[k] = digits[n - 1 - k];
  out[n] = 0;
}

// "#CommonFiles#", "#Program Files#", "#Program Files (x64)#": false when the key
// cannot be opened (the token then stays as it is).
bool CurrentVersionFolder(const FolderSource& source, Variable v, char* out) {
  out[0] = 0;
  if (v == kVarProgramFiles64) return source.currentVersionValue("ProgramFilesDir", true, out) >= 0;
  if (v == kVarProgramFiles) return source.currentVersionValue("ProgramFilesDir", false, out) >= 0;
  int got = source.currentVersionValue("CommonFilesDir", false, out);
  if (got < 0) return false;
  if (got == 0) {
    out[0] = 0;
    if (source.currentVersionValue("ProgramFilesDir", false, out) <= 0) out[0] = 0;
    AppendText(out, "\\Common Files", kValueRoom);
  }
  return true;
}

}  // namespace

void ResolveVariableFrom(const FolderSource& source, char* buffer) {
  char value[kValueRoom];
  value[0] = 0;
  const RunState& run = gEngine.run;
  Variable v = FindVariable(buffer);
  switch (v) {
    case kVarWindows:
      if (!source.windowsFolder(value)) value[0] = 0;
      break;
    case kVarSystem:
      if (!source.systemFolder(value)) value[0] = 0;
      break;
    case kVarTempDir:
      if (!source.tempFolder(value)) value[0] = 0;
      break;
    case kVarCommonFiles:
    case kVarProgramFiles:
    case kVarProgramFiles64:
      if (!CurrentVersionFolder(source, v, value)) return;  // the token stays
      break;
    case kVarMyDocuments:
      if (!source.shellFolder(kShellPersonal, value)) value[0] = 0;
      break;
    case kVarDesktop:
      if (!source.shellFolder(kShellDesktopDirectory, value)) value[0] = 0;
      break;
    case kVarAppData:
      if (!source.shellFolder(kShellAppData, value))
        WindowsFolderWith(source, run.isNT ? "Profiles\\Administrator\\Application Data" : "Application Data", value);
      break;
    case kVarLocalAppData:
      if (source.shellFolder(kShellLocalAppData, value)) break;
      if (!run.isNT) {
        WindowsFolderWith(source, "Application Data", value);
      } else if (!source.shellFolder(kShellAppData, value) || !CutAtLastBackslash(value, false)) {
        WindowsFolderWith(source, "Profiles\\Administrator\\Local Settings\\Application Data", value);
      } else {
        AppendText(value, "\\Local Settings\\Application Data", kValueRoom);
      }
      break;
    case kVarAllUsersAppData:
      AllUsersFolder(source, kShellCommonAppData, "\\All Users\\Application Data",
                     "Profiles\\All Users\\Application Data", "All Users\\Application Data", value);
      break;
    case kVarAllUsersDocuments:
      AllUsersFolder(source, kShellCommonDocuments, "\\All Users\\Documents", "Profiles\\All Users\\Documents",
                     "All Users\\Documents", value);
      break;
    case kVarAllUsersDesktop:
      AllUsersFolder(source, kShellCommonDesktop, "\\All Users\\Desktop", "Profiles\\All Users\\Desktop",
                     "All Users\\Desktop", value);
      break;
    case kVarUserDir:
      if (source.shellFolder(kShellProfile, value)) break;
      if (!run.isNT) {
        if (!source.windowsFolder(value)) value[0] = 0;
      } else {
        if (!source.shellFolder(kShellAppData, value)) value[0] = 0;
        if (!CutAtLastBackslash(value, false)) std::strcpy(value, "c:\\");
      }
      break;
    case kVarAllUsersDir:
      if (source.shellFolder(kShellCommonDocuments, value)) {
        if (!CutAtLastBackslash(value, true)) std::strcpy(value, "c:\\");
      } else if (!run.isNT) {
        WindowsFolderWith(source, "All Users", value);
      } else if (!AppDataBased(source, "\\All Users", value)) {
        WindowsFolderWith(source, "Profiles\\All Users", value);
      }
      break;
    case kVarInstallDir:
      if (run.currentInstallDir) CopyText(value, run.currentInstallDir, kPathSize);
      break;
    case kVarSourceDir:
      if (run.modulePath) {
        CopyText(value, run.modulePath, kPathSize);
        CutAtLastBackslash(value, true);
      }
      break;
    case kVarUserName:
    case kVarUserCompany:
    case kVarUserEmail:
    case kVarUserInfo:
      UserDetail(v - kVarUserName, value);
      break;
    case kVarDate:
    case kVarYear:
    case kVarMonth:
    case kVarDay: {
      int year = 0, month = 0, day = 0;
      source.localDate(&year, &month, &day);
      unsigned n = v == kVarDate    ? unsigned(year * 10000 + month * 100 + day)
                   : v == kVarYear  ? unsigned(year)
                   : v == kVarMonth ? unsigned(month)
                                    : unsigned(day);
      Decimal(n, value);
      break;
    }
    case kVarUnknown:
      break;
  }
  value[kPathSize - 1] = 0;  // a value is at most a path
  StripBackslash(value);
  std::strcpy(buffer, value);
}

void ResolveVariable(char* buffer) { ResolveVariableFrom(SystemFolderSource(), buffer); }

size_t ExpandVariablesFrom(const FolderSource& source, char* destination, const char* text, size_t capacity) {
  char* work = nullptr;
  if (!AllocateZeroed(kExpandWorkSize, &work)) {
    // No room to expand: the text is passed on as it is.
    size_t length = std::strlen(text);
    if (destination && capacity) {
      if (destination != text)
        CopyText(destination, text, capacity);
      else if (length >= capacity)
        destination[capacity - 1] = 0;
    }
    return length;
  }
  size_t used = 0;
  // Appends as much as fits; the last byte of the work buffer is kept for the
  // terminator, so an oversized expansion is cut instead of running over.
  auto append = [&](const char* p, size_t n) {
    size_t room = kExpandWorkSize - 1 - used;
    if (n > room) n = room;
    std::memcpy(work + used, p, n);
    used += n;
  };
  const char* rest = text;
  for (;;) {
    const char* open = std::strchr(rest, '#');
    if (!open) {
      append(rest, std::strlen(rest));
      break;
    }
    append(rest, size_t(open - rest));
    const char* close = std::strchr(open + 1, '#');
    if (!close) {
      append(open, std::strlen(open));  // a lone '#' stays
      break;
    }
    // Every known name is short; a token that does not fit a path buffer cannot name
    // a variable and expands to nothing like any other unknown name.
    char value[kPathSize];
    size_t tokenLength = size_t(close - open) + 1;
    value[0] = 0;
    if (tokenLength < kPathSize) {
      std::memcpy(value, open, tokenLength);
      value[tokenLength] = 0;
      ResolveVariableFrom(source, value);
    }
    append(value, std::strlen(value));
    rest = close + 1;
  }
  work[used] = 0;
  if (destination && capacity) CopyText(destination, work, capacity);
  Release(work);
  return used;
}

size_t ExpandVariables(char* destination, const char* source, size_t capacity) {
  return ExpandVariablesFrom(SystemFolderSource(), destination, source, capacity);
}

int ExpandIntoNewBlock(const char* source, char** out) {
  *out = nullptr;
  size_t length = ExpandVariables(nullptr, source, kExpandWorkSize);
  if (!Allocate(length + 1, out)) return 0;
  ExpandVariables(*out, source, length + 1);
  return 1;
}
