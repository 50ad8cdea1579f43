// Feeds arbitrary text to the markup parser and checks what it returns: spans and
// links inside the plain text, which is never longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wizard/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL, as a package text
  MarkupText m;
  if (!ParseMarkup(text.c_str(), &m)) return 0;
  if (m.length > text.size() || std::strlen(m.text) != m.length) std::abort();
  for (uint32_t i = 0; i < m.spanCount; ++i)
    if (m.spans[i].start > m.spans[i].end || m.spans[i].end > m.length || m.spans[i].row < 0 ||
        m.spans[i].row >= kMarkupTagCount)
      std::abort();
  for (uint32_t i = 0; i < m.linkCount; ++i)
    if (m.links[i].position > m.length || !*m.links[i].target) std::abort();
  FreeMarkup(&m);
  return 0;
}
