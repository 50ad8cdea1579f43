/*
 * Reads the data location prefix: its kind, the Windows path of a local-file location, and the
 * numbered data file names. All of it is plain string work.
 */
#include "install/data_location.h"

#include <cstring>

namespace {

bool StartsWithNoCase(const char* text, const char* start) {
  // ASCII case folding only. A text shorter than start fails at its terminator, which never equals
  // a character of start.
  for (; *start; ++text, ++start) {
    char a = *text, b = *start;
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

DataLocationKind KindOfDataLocation(const char* location) {
  if (!location) return kLocationUnusable;
  if (StartsWithNoCase(location, kLocalFilePrefix)) return kLocationLocalFile;
  if (StartsWithNoCase(location, "http://") || StartsWithNoCase(location, "https://")) return kLocationWeb;
  return kLocationUnusable;
}

bool LocalPathOfLocation(const char* location, char* out, size_t size) {
  if (size) out[0] = 0;
  if (KindOfDataLocation(location) != kLocationLocalFile) return false;
  // sizeof counts the terminator, so 7 characters are skipped.
  const char* rest = location + sizeof kLocalFilePrefix - 1;
  const size_t length = std::strlen(rest);
  if (length + 1 > size) return false;
  // i <= length copies the terminator too.
  for (size_t i = 0; i <= length; ++i) out[i] = rest[i] == '/' ? '\\' : rest[i];
  const char* start = nullptr;
  // The first ":\" anywhere counts when a letter is in front of it. "/D:/data/" becomes
  // "\D:\data\" and starts at "D".
  if (const char* drive = std::strstr(out, ":\\"); drive && drive > out && IsLetter(drive[-1])) {
    start = drive - 1;
  } else {
    // A network share: "\\server\share\..." anywhere after leading backslashes.
    const char* p = out;
    while (*p == '\\') ++p;
    // At least two leading backslashes and some text after them. The path keeps exactly two, so
    // "\\\server" becomes "\\server".
    if (p - out >= 2 && *p) start = p - 2;
  }
  if (!start) {
    out[0] = 0;
    return false;
  }
  std::memmove(out, start, std::strlen(start) + 1);
  return true;
}

bool DataFileName(const char* prefix, uint32_t number, char* out, size_t size) {
  char digits[11];
  int n = 0;
  do {
    digits[n++] = char('0' + number % 10);
    number /= 10;
  } while (number);
  const size_t prefixLength = std::strlen(prefix);
  // 4 bytes for ".bin" and 1 for the terminator. Up to 10 digits for a 32-bit number.
  if (prefixLength + size_t(n) + 4 + 1 > size) {
    if (size) out[0] = 0;
    return false;
  }
  std::memcpy(out, prefix, prefixLength);
  for (int i = 0; i < n; ++i) out[prefixLength + size_t(i)] = digits[n - 1 - i];
  std::memcpy(out + prefixLength + n, ".bin", 5);
  return true;
}
