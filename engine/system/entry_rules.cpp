/*
 * Turns registry data text into values, removes the "64" view marker from a registry path, and
 * searches a stream for a byte pattern through a buffer of fixed size. Each function works only on
 * what it is given: the caller supplies the text, the read callback with its context and the
 * window buffer.
 */
#include "system/entry_rules.h"

#include <cstring>

#include "format/system_entries.h"
#include "text/path_text.h"

namespace {

namespace S = fmt::entries;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of a hex digit (either case), or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Matches(const uint8_t* at, const uint8_t* pattern, uint32_t length) {
  return std::memcmp(at, pattern, length) == 0;
}

}  // namespace

uint32_t DecimalToDword(const char* text) {
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + uint32_t(*text - '0');
  // Negation is done in unsigned arithmetic, so "-5" reads 5 and gives 4294967291; digits past
  // 2^32 also wrap without error.
  return negative ? uint32_t(0u - value) : value;
}

size_t ParseBinaryText(const char* text, uint8_t* out) {
  size_t n = 0;
  while (*text) {
    int high = HexValue(*text++);
    if (high < 0) high = 0;
    int byte = high;
    if (*text && *text != ',') {
      int low = HexValue(*text++);
      // With "1g" the low character is taken but is not hex, so the byte is 0x01; a lone "a" at
      // the end gives 0x0A.
      if (low >= 0) byte = high * 16 + low;
    }
    out[n++] = uint8_t(byte);
    while (*text == ' ' || *text == ',') ++text;
  }
  return n;
}

bool TakeView64Prefix(char* path) {
  if (!EqualsIgnoringCase(path, S::kView64PrefixLength - 2, "Software") || path[8] != '6' || path[9] != '4')
    return false;
  // The length plus one moves the terminator too: "SOFTWARE64\X" becomes "SOFTWARE\X".
  std::memmove(path + 8, path + 10, std::strlen(path + 10) + 1);
  return true;
}

int64_t FindPattern(ReadBytesFunction read, void* context, uint64_t size, const uint8_t* pattern, uint32_t length,
                    uint8_t* window) {
  if (length == 0 || length > S::kMaxPatternLength || size < length) return -1;
  uint32_t filled = read(context, window, size < S::kSearchWindow ? uint32_t(size) : S::kSearchWindow);
  uint64_t base = 0;
  uint64_t remaining = size - filled;
  // While the stream goes on the window is full, so every start position of the
  // first half has the whole pattern inside the window.
  while (remaining > 0 && filled == S::kSearchWindow) {
    for (uint32_t s = 0; s < S::kSearchHalf; ++s)
      if (Matches(window + s, pattern, length)) return int64_t(base + s);
    // The second half moves to the front, so a match that crossed the halves is tested again from
    // its new start.
    std::memmove(window, window + S::kSearchHalf, S::kSearchHalf);
    uint32_t want = remaining < S::kSearchHalf ? uint32_t(remaining) : S::kSearchHalf;
    uint32_t got = read(context, window + S::kSearchHalf, want);
    filled = S::kSearchHalf + got;
    base += S::kSearchHalf;
    remaining = got < want ? 0 : remaining - got;  // a short read ends the stream
  }
  // After the loop the window may be part full, so only positions where the whole pattern still
  // fits are tested.
  for (uint32_t s = 0; s + length <= filled; ++s)
    if (Matches(window + s, pattern, length)) return int64_t(base + s);
  return -1;
}
