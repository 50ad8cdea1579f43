/*
 * Fills one placeholder of a package text: FillSubject and FillNumber hand their value, as text,
 * to Fill, which copies the text and counts the full result so callers can size a buffer.
 */
#include "text/message_text.h"

namespace {

// Copies text into out with every "%" followed by `code` replaced by subject.
size_t Fill(char* out, size_t capacity, const char* text, char code, const char* subject) {
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < capacity) out[n] = c;
    ++n;
  };
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] == code) {
      for (const char* s = subject; *s; ++s) put(*s);
      ++p;
    } else {
      put(*p);
    }
  }
  if (capacity) out[n < capacity ? n : capacity - 1] = 0;
  return n;
}

}  // namespace

size_t FillSubject(char* out, size_t capacity, const char* text, const char* subject) {
  return Fill(out, capacity, text, 's', subject);
}

size_t FillNumber(char* out, size_t capacity, const char* text, int number) {
  char digits[16];
  char* d = digits + sizeof digits;
  *--d = 0;
  // Negating as unsigned keeps the most negative int in range; -42 gives the digits "42", then
  // '-'.
  unsigned value = number < 0 ? 0u - unsigned(number) : unsigned(number);
  do *--d = char('0' + value % 10);
  while (value /= 10);
  if (number < 0) *--d = '-';
  return Fill(out, capacity, text, 'd', d);
}
