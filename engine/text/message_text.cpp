#include "text/message_text.h"

size_t FillSubject(char* out, size_t capacity, const char* text, const char* subject) {
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < capacity) out[n] = c;
    ++n;
  };
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      for (const char* s = subject; *s; ++s) put(*s);
      ++p;
    } else {
      put(*p);
    }
  }
  if (capacity) out[n < capacity ? n : capacity - 1] = 0;
  return n;
}
