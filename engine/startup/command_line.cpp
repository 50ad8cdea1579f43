#include "startup/command_line.h"

#include "base/engine_state.h"

namespace {

const char* SkipBlanks(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool IsSwitchStart(char c) { return c == '-' || c == '/'; }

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

void ParseCommandLine(const char* text) {
  if (!text) return;
  RunState& r = gEngine.run;
  const char* p = SkipBlanks(text);
  while (IsSwitchStart(*p)) {
    ++p;  // past '/' or '-'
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
