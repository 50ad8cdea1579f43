// The markup of wizard texts: <b>, <i>, <u>, <s>, <link=target>, <fontsize=n>, and
// five colours. The parser is portable: it turns a marked-up text into the plain
// text plus the spans and link targets that a rich edit control is formatted with.
#pragma once

#include <cstdint>

struct MarkupTag {
  const char* open;
  const char* close;
  uint32_t mask;   // the CHARFORMAT mask the tag sets
  uint32_t value;  // the colour for colour tags
};

constexpr int kMarkupTagCount = 11;
enum MarkupRow { kTagBold, kTagItalic, kTagUnderline, kTagStrike, kTagLink, kTagFontSize, kTagBlack, kTagWhite,
                 kTagRed, kTagGreen, kTagBlue };
extern const MarkupTag kMarkupTags[kMarkupTagCount];

// CHARFORMAT mask bits of the tags.
constexpr uint32_t kFormatBold = 0x00000001;
constexpr uint32_t kFormatItalic = 0x00000002;
constexpr uint32_t kFormatUnderline = 0x00000004;
constexpr uint32_t kFormatStrikeOut = 0x00000008;
constexpr uint32_t kFormatLink = 0x00000020;
constexpr uint32_t kFormatSize = 0x80000000;
constexpr uint32_t kFormatColour = 0x40000000;

// A formatted run of the plain text: [start, end) in bytes.
struct MarkupSpan {
  int row;
  uint32_t start;
  uint32_t end;
  uint32_t fontSize;  // points, for the font-size row
};

// A link of the plain text: its first character and its target.
struct MarkupLink {
  uint32_t position;
  const char* target;  // points into MarkupText::targets
};

struct MarkupText {
  char* text;  // the plain text, NUL-terminated
  uint32_t length;
  MarkupSpan* spans;  // closed spans in the order of their closing tags, then the unclosed
  uint32_t spanCount;
  MarkupLink* links;
  uint32_t linkCount;
  char* targets;  // storage of the link targets
};

// The position that a control counting characters gives byte offset `bytes` of text:
// a lead byte of a double-byte character (isLeadByte) and the byte after it are one
// character. An offset inside a character gives the character's position.
uint32_t CharacterPosition(const char* text, uint32_t bytes, bool (*isLeadByte)(unsigned char));

// Parses source; 1 on success, 0 when memory is short (out is then empty). Free the
// result with FreeMarkup.
int ParseMarkup(const char* source, MarkupText* out);
void FreeMarkup(MarkupText* markup);
