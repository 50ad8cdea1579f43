#include "base/run_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>

#include "base/engine_state.h"

namespace {

HANDLE gLog = INVALID_HANDLE_VALUE;

// The product's name made fit for a file name: characters Windows refuses become '_'.
void FileNameOf(const char* product, char* out, size_t size) {
  size_t n = 0;
  for (const char* p = product; *p && n + 1 < size && n < 64; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool bad = c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
                     c == '<' || c == '>' || c == '|';
    out[n++] = bad ? '_' : char(c);
  }
  if (n == 0 && size > 5) {
    std::strcpy(out, "Setup");
    return;
  }
  out[n] = 0;
}

void Write(const char* text, int length) {
  DWORD written = 0;
  WriteFile(gLog, text, DWORD(length), &written, nullptr);
}

}  // namespace

bool RunLogOn() { return gLog != INVALID_HANDLE_VALUE; }

void OpenRunLog(const char* product) {
  RunState& run = gEngine.run;
  if (gLog != INVALID_HANDLE_VALUE) return;
  if (!run.logRequested) {
    // Unattended systems ask for logs of every installer through the environment:
    // FERRY_LOG set to nothing or "1" means the default name, a folder a log of the
    // default name in it, anything else the file.
    char value[kPathSize];
    SetLastError(0);
    const DWORD length = GetEnvironmentVariableA("FERRY_LOG", value, sizeof value);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return;
    run.logRequested = true;
    if (length < sizeof value && lstrcmpA(value, "1") != 0) lstrcpynA(run.logFile, value, sizeof run.logFile);
  }
  const DWORD attributes = run.logFile[0] ? GetFileAttributesA(run.logFile) : INVALID_FILE_ATTRIBUTES;
  const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  char path[2 * kPathSize];
  if (run.logFile[0] && !folder) {
    gLog = CreateFileA(run.logFile, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    // Earlier runs' lines stay; a blank line sets this run apart from them.
    if (gLog != INVALID_HANDLE_VALUE && GetFileSize(gLog, nullptr) > 0) LogLine("");
    lstrcpynA(path, run.logFile, sizeof path);
  } else {
    char base[kPathSize + 1];
    if (folder) {
      lstrcpynA(base, run.logFile, kPathSize - 1);
    } else if (!GetTempPathA(kPathSize, base) || std::strlen(base) >= size_t(kPathSize - 1)) {
      return;
    }
    int end = int(std::strlen(base));
    if (end > 0 && base[end - 1] != '\\') std::strcat(base, "\\");
    char name[72];
    FileNameOf(product, name, sizeof name);
    SYSTEMTIME t;
    GetLocalTime(&t);
    // The default name is new: an existing file or link of that name, which anyone
    // may have planted in the temporary folder, is passed over, never written through.
    for (int attempt = 1; attempt <= 9 && gLog == INVALID_HANDLE_VALUE; ++attempt) {
      char suffix[8] = "";
      if (attempt > 1) wsprintfA(suffix, " (%d)", attempt);
      if (std::strlen(base) + std::strlen(name) + 40 >= sizeof path) return;
      wsprintfA(path, "%s%s setup %04u-%02u-%02u %02u-%02u-%02u%s.log", base, name, t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, suffix);
      gLog = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
  }
  if (gLog == INVALID_HANDLE_VALUE) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  LogLine("%s setup log, %04u-%02u-%02u %02u:%02u:%02u", product, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
          t.wSecond);
  LogLine("Log file: %s", path);
}

void LogLine(const char* format, ...) {
  if (gLog == INVALID_HANDLE_VALUE) return;
  char line[1026];
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(line, format, args);
  va_end(args);
  if (n < 0) n = 0;
  line[n++] = '\r';
  line[n++] = '\n';
  Write(line, n);
}

const char* SystemErrorText(uint32_t error, char* buffer, size_t size) {
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                           DWORD(size), nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ' || buffer[n - 1] == '.'))
    buffer[--n] = 0;
  if (n == 0) wsprintfA(buffer, "error %lu", static_cast<unsigned long>(error));
  return buffer;
}

void CloseRunLog(int exitCode) {
  if (gLog == INVALID_HANDLE_VALUE) return;
  LogLine("Exit code: %d", exitCode);
  CloseHandle(gLog);
  gLog = INVALID_HANDLE_VALUE;
}
