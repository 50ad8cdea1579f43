#include "startup/command_line.h"

#include "base/engine_state.h"

namespace {

const char* SkipBlanks(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool IsSwitchStart(char c) { return c == '-' || c == '/'; }

// True at a blank, the end of the text, or the start of another switch.
bool AtTokenEnd(char c) { return c == ' ' || c == 0 || IsSwitchStart(c); }

// The switches spelt as whole words. Each is tried before the single letters, so
// /SILENT never reads the path "ILENT" and /HELP never means /H.
enum WordSwitch {
  kWordNone, kSilent, kVerySilent, kSuppressBoxes, kNoRestart, kHelp, kFolder, kFolderToEnd, kLog, kLogFile
};

struct Word {
  const char* text;   // upper case; a word ending in '=' takes a value
  WordSwitch meaning;
};

constexpr Word kWords[] = {
    {"SILENT", kSilent},      {"VERYSILENT", kVerySilent}, {"SUPPRESSMSGBOXES", kSuppressBoxes},
    {"NORESTART", kNoRestart}, {"HELP", kHelp},             {"?", kHelp},
    {"DIR=", kFolder},        {"D=", kFolderToEnd},        {"LOG=", kLogFile},
    {"LOG", kLog},
};

// The word switch that starts at p (just after '/' or '-'), and the position after it.
WordSwitch MatchWord(const char* p, const char** after) {
  for (const Word& w : kWords) {
    const char* q = p;
    const char* t = w.text;
    while (*t && Upper(*q) == *t) ++q, ++t;
    if (*t) continue;
    if (t[-1] != '=' && !AtTokenEnd(*q)) continue;  // a longer token, such as /HELPX
    *after = q;
    return w.meaning;
  }
  return kWordNone;
}

// Stores a folder given on the command line; one that does not fit a path buffer is
// refused as a whole rather than cut to another folder's name.
void TakeFolder(const char* from, size_t length) {
  RunState& r = gEngine.run;
  while (length > 0 && from[length - 1] == ' ') --length;
  if (length == 0) return;  // an empty value keeps the discovered folder
  if (length >= sizeof r.folderOverride) {
    r.folderTooLong = true;
    r.folderOverride[0] = 0;
    return;
  }
  for (size_t i = 0; i < length; ++i) r.folderOverride[i] = from[i];
  r.folderOverride[length] = 0;
  r.folderTooLong = false;
}

// A value up to the next blank, or between quotes, handed to take.
const char* ReadValue(const char* p, void (*take)(const char*, size_t)) {
  const char* start = p;
  if (*p == '"') {
    start = ++p;
    while (*p && *p != '"') ++p;
    take(start, size_t(p - start));
    return *p == '"' ? p + 1 : p;
  }
  while (*p && *p != ' ') ++p;
  take(start, size_t(p - start));
  return p;
}

// /DIR=folder or /DIR="folder".
const char* ReadFolderValue(const char* p) { return ReadValue(p, TakeFolder); }

// /LOG="file": a file (or a folder, for a log of the default name in it). A name that
// does not fit a path buffer leaves the log under its default name instead.
void TakeLogFile(const char* from, size_t length) {
  RunState& r = gEngine.run;
  r.logRequested = true;
  r.logFile[0] = 0;
  if (length >= sizeof r.logFile) return;
  for (size_t i = 0; i < length; ++i) r.logFile[i] = from[i];
  r.logFile[length] = 0;
}

// /D=folder, as other installers read it: the rest of the command line, blanks
// included, unquoted. A quoted value ends at its closing quote instead.
const char* ReadFolderToEnd(const char* p) {
  if (*p == '"') return ReadFolderValue(p);
  const char* start = p;
  while (*p) ++p;
  TakeFolder(start, size_t(p - start));
  return p;
}

// Acts on a word switch; returns the position after it and its value.
const char* ApplyWord(WordSwitch word, const char* p) {
  RunState& r = gEngine.run;
  switch (word) {
    case kSilent:
      r.silent = true;
      r.progressWindow = true;
      break;
    case kVerySilent:
      r.silent = true;
      r.progressWindow = false;
      break;
    case kSuppressBoxes:
      r.suppressBoxes = true;
      break;
    case kNoRestart:
      r.noRestart = true;
      break;
    case kHelp:
      r.showHelp = true;
      break;
    case kFolder:
      return ReadFolderValue(p);
    case kFolderToEnd:
      return ReadFolderToEnd(p);
    case kLog:
      r.logRequested = true;
      r.logFile[0] = 0;
      break;
    case kLogFile:
      return ReadValue(p, TakeLogFile);
    case kWordNone:
      break;
  }
  return p;
}

}  // namespace

const char* ReadArgument(const char* text, char* destination, size_t capacity) {
  size_t n = 0;
  if (capacity) destination[0] = 0;
  const char* p = SkipBlanks(text);
  auto put = [&](char c) {
    if (n + 1 < capacity) destination[n++] = c;
  };
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') put(*p++);
    if (*p == '"') ++p;
  } else {
    while (*p && *p != ' ') put(*p++);
  }
  if (capacity) destination[n] = 0;
  return p;
}

const char* ArgumentsAfterProgramName(const char* line) {
  bool quoted = false;
  while (*line > ' ' || (*line && quoted)) {
    if (*line == '"') quoted = !quoted;
    ++line;
  }
  while (*line && *line <= ' ') ++line;
  return line;
}

void ParseCommandLine(const char* text) {
  if (!text) return;
  RunState& r = gEngine.run;
  const char* p = SkipBlanks(text);
  while (IsSwitchStart(*p)) {
    ++p;  // past '/' or '-'
    const char* afterWord = p;
    if (WordSwitch word = MatchWord(p, &afterWord)) {
      p = ApplyWord(word, afterWord);
      while (*p && *p != ' ' && !IsSwitchStart(*p)) ++p;
      p = SkipBlanks(p);
      continue;
    }
    char letter = Upper(*p);
    if (*p) ++p;
    switch (letter) {
      case 'A':
        r.installedCheck = true;
        break;
      case 'B': {
        r.resumeGroup = 0;
        for (int digits = 0; digits < 2 && *p >= '0' && *p <= '9'; ++digits, ++p)
          r.resumeGroup = r.resumeGroup * 10 + (*p - '0');
        break;
      }
      case 'D':
        if (Upper(p[0]) == 'E' && Upper(p[1]) == 'L') r.tempCopy = true;
        break;
      case 'F':
        r.forceRegistration = true;
        break;
      case 'H':
        r.stayInPlace = true;
        break;
      case 'N':
        r.launchChecked = false;
        break;
      case 'R':
        // Only a lone /R counts; "/Rx..." is skipped up to the next blank.
        if (*p == ' ' || *p == 0)
          r.acceptDamagedData = true;
        else
          while (*p && *p != ' ') ++p;
        break;
      case 'S': {
        // A bare /S, followed by nothing or by another switch, asks for a silent run
        // without any window; /S with a path reads the package from that file.
        const char* next = SkipBlanks(p);
        if (*next == 0 || IsSwitchStart(*next)) {
          r.silent = true;
          r.progressWindow = false;
          p = next;
          break;
        }
        char scratch[kPathSize];
        char* target = r.modulePath ? r.modulePath : scratch;
        p = ReadArgument(p, target, kPathSize);
        break;
      }
      case 'V':
        r.showWizard = true;
        break;
      default:
        break;  // any other letter is accepted and ignored
    }
    // Skip the rest of the token; a '-' or '/' inside it starts the next switch.
    while (*p && *p != ' ' && !IsSwitchStart(*p)) ++p;
    p = SkipBlanks(p);
  }
}
