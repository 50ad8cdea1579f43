/*
 * Turns a marked-up string into plain text plus formatting spans and link targets in one pass. All
 * buffers are sized from the source length before parsing, so the pass never reallocates. openAt
 * keeps, per tag row, the plain-text offset where the tag opened; a closing tag emits a span, and
 * tags still open at the end give spans that run to the end of the text.
 */
#include "wizard/markup.h"

#include <cstring>

#include "base/memory.h"

// Row order must follow MarkupRow, since the parser compares rows with kTagLink and kTagFontSize;
// colours are COLORREF values, so red is 0x0000FF.
const MarkupTag kMarkupTags[kMarkupTagCount] = {
    {"<b>", "</b>", kFormatBold, 0},
    {"<i>", "</i>", kFormatItalic, 0},
    {"<u>", "</u>", kFormatUnderline, 0},
    {"<s>", "</s>", kFormatStrikeOut, 0},
    {"<link=", "</link>", kFormatLink, 0},
    {"<fontsize=", "</font>", kFormatSize, 0},
    {"<black>", "</black>", kFormatColour, 0x000000},
    {"<white>", "</white>", kFormatColour, 0xFFFFFF},
    {"<red>", "</red>", kFormatColour, 0x0000FF},
    {"<green>", "</green>", kFormatColour, 0x00FF00},
    {"<blue>", "</blue>", kFormatColour, 0xFF0000},
};

namespace {

// Only ASCII letters are folded, and Matches lowers only the text, so every tag in the table must
// be written in lower case.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Length of tag when text starts with it (without regard to case), else 0.
size_t Matches(const char* text, const char* tag) {
  size_t i = 0;
  for (; tag[i]; ++i)
    if (Lower(text[i]) != tag[i]) return 0;  // also stops at the text's end
  return i;
}

}  // namespace

void FreeMarkup(MarkupText* m) {
  Release(m->text);
  Release(m->spans);
  Release(m->links);
  Release(m->targets);
  m->length = m->spanCount = m->linkCount = 0;
}

int ParseMarkup(const char* source, MarkupText* out) {
  // Zeroing first leaves the buffers not yet allocated null and the counts zero when FreeMarkup
  // runs on the failure path.
  std::memset(out, 0, sizeof *out);
  const size_t n = std::strlen(source);
  // Every closed span needs a closing tag of at least 4 characters, every link a
  // "<link=" of 6; the unclosed add at most one span per tag.
  const size_t maxSpans = n / 4 + kMarkupTagCount;
  const size_t maxLinks = n / 6 + 1;
  if (!Allocate(n + 1, &out->text) || !Allocate(maxSpans * sizeof(MarkupSpan), &out->spans) ||
      !Allocate(maxLinks * sizeof(MarkupLink), &out->links) || !Allocate(n + 1, &out->targets)) {
    FreeMarkup(out);
    return 0;
  }
  int64_t openAt[kMarkupTagCount];
  for (int64_t& o : openAt) o = -1;
  // The last size read applies to every span emitted after it, though only the font-size row uses
  // it: "<fontsize=12>a</font>" gives span {kTagFontSize, 0, 1, 12}.
  uint32_t fontSize = 0;
  const char* linkTarget = "";
  size_t linkLength = 0;
  size_t targetsUsed = 0;
  uint32_t length = 0;
  const char* p = source;
  while (*p) {
    if (*p != '<') {
      out->text[length++] = *p++;
      continue;
    }
    bool handled = false;
    bool stop = false;
    for (int row = 0; row < kMarkupTagCount && !handled; ++row) {
      const MarkupTag& tag = kMarkupTags[row];
      if (size_t k = Matches(p, tag.open)) {
        handled = true;
        // Opening a tag that is already open consumes it but keeps the first start: "<b>a<b>b</b>"
        // yields one bold span [0, 2).
        if (openAt[row] < 0) openAt[row] = length;
        p += k;
        if (row == kTagLink || row == kTagFontSize) {
          const char* close = std::strchr(p, '>');
          if (!close) {
            stop = true;  // the text ends inside the tag
            break;
          }
          if (row == kTagLink) {
            linkTarget = p;
            // The target stays a slice of source until the closing tag copies it; a second
            // "<link=" before then replaces it.
            linkLength = size_t(close - p);
          } else {
            fontSize = 0;
            // Only digits count: "<fontsize=1x2>" gives 12.
            for (const char* d = p; d < close; ++d)
              if (*d >= '0' && *d <= '9') fontSize = fontSize * 10 + uint32_t(*d - '0');
          }
          p = close + 1;
        }
      } else if (size_t k = Matches(p, tag.close); k && openAt[row] >= 0) {
        handled = true;
        out->spans[out->spanCount++] = MarkupSpan{row, uint32_t(openAt[row]), length, fontSize};
        if (row == kTagLink && linkLength) {
          std::memcpy(out->targets + targetsUsed, linkTarget, linkLength);
          out->targets[targetsUsed + linkLength] = 0;
          out->links[out->linkCount++] = MarkupLink{uint32_t(openAt[row]), out->targets + targetsUsed};
          targetsUsed += linkLength + 1;
        }
        openAt[row] = -1;
        p += k;
      }
    }
    if (stop) break;
    if (!handled) out->text[length++] = *p++;  // a literal '<'
  }
  out->text[length] = 0;
  out->length = length;
  for (int row = 0; row < kMarkupTagCount; ++row)
    if (openAt[row] >= 0) out->spans[out->spanCount++] = MarkupSpan{row, uint32_t(openAt[row]), length, fontSize};
  return 1;
}

uint32_t CharacterPosition(const char* text, uint32_t bytes, bool (*isLeadByte)(unsigned char)) {
  uint32_t characters = 0;
  // Stops at the terminator. With "A" followed by a lead and a trail byte, bytes 3 gives 2 and
  // bytes 2, inside the pair, gives 1; a lead byte followed by the terminator counts alone.
  for (uint32_t at = 0; at < bytes && text[at]; ++characters) {
    const bool pair = isLeadByte(static_cast<unsigned char>(text[at])) && text[at + 1];
    if (pair && at + 1 >= bytes) break;  // the offset falls inside this character
    at += pair ? 2 : 1;
  }
  return characters;
}
