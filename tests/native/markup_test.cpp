#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wizard/markup.h"

namespace {

struct Span {
  int row;
  uint32_t start, end, size;
  bool operator==(const Span&) const = default;
};

struct Parsed {
  std::string text;
  std::vector<Span> spans;
  std::vector<std::pair<uint32_t, std::string>> links;
};

Parsed Parse(const char* source) {
  MarkupText m;
  EXPECT_EQ(ParseMarkup(source, &m), 1);
  Parsed p{m.text, {}, {}};
  for (uint32_t i = 0; i < m.spanCount; ++i)
    p.spans.push_back({m.spans[i].row, m.spans[i].start, m.spans[i].end, m.spans[i].fontSize});
  for (uint32_t i = 0; i < m.linkCount; ++i) p.links.push_back({m.links[i].position, m.links[i].target});
  FreeMarkup(&m);
  return p;
}

TEST(Markup, ParseTable) {
  struct Case {
    const char* source;
    const char* text;
    std::vector<Span> spans;
  } cases[] = {
      {"plain text", "plain text", {}},
      {"a <b>bold</b> word", "a bold word", {{kTagBold, 2, 6, 0}}},
      {"<B>capitals run to the end", "capitals run to the end", {{kTagBold, 0, 23, 0}}},
      {"x </b> y", "x </b> y", {}},
      {"1 < 2 <q> 3", "1 < 2 <q> 3", {}},
      {"<fontsize=14>big</font>", "big", {{kTagFontSize, 0, 3, 14}}},
      {"<fontsize=1x4>big</font>", "big", {{kTagFontSize, 0, 3, 14}}},
      {"<fontsize=>zero</font>", "zero", {{kTagFontSize, 0, 4, 0}}},
      // Nested colours: the red span closes later, so it is applied after the blue.
      {"<red>r<blue>b</blue>r</red>", "rbr", {{kTagBlue, 1, 2, 0}, {kTagRed, 0, 3, 0}}},
      // A second opening of an open tag keeps the first position.
      {"<i>a<i>b</i>c</i>", "abc</i>", {{kTagItalic, 0, 2, 0}}},
      // Unclosed tags end at the end, in table order.
      {"<blue>x<u>y", "xy", {{kTagUnderline, 1, 2, 0}, {kTagBlue, 0, 2, 0}}},
      // The text ends inside a tag: parsing stops there.
      {"ab<fontsize=12", "ab", {{kTagFontSize, 2, 2, 0}}},
      {"<s>strike</S> <u>under</u>", "strike under", {{kTagStrike, 0, 6, 0}, {kTagUnderline, 7, 12, 0}}},
      {"<", "<", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Parsed p = Parse(c.source);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.spans, c.spans);
  }
}

TEST(Markup, Links) {
  Parsed p = Parse("See <link=#InstallDir#\\readme.txt>the readme</link> or <link=>http://x</link>.");
  EXPECT_EQ(p.text, "See the readme or http://x.");
  ASSERT_EQ(p.links.size(), 1u) << "an empty target records no link";
  EXPECT_EQ(p.links[0], (std::pair<uint32_t, std::string>{4, "#InstallDir#\\readme.txt"}));
  ASSERT_EQ(p.spans.size(), 2u);
  EXPECT_EQ(p.spans[1], (Span{kTagLink, 18, 26, 0}));
  // An unclosed link formats to the end but records no target.
  p = Parse("<link=a.htm>open");
  EXPECT_TRUE(p.links.empty());
  EXPECT_EQ(p.spans, (std::vector<Span>{{kTagLink, 0, 4, 0}}));
}

TEST(Markup, EveryTagOpenAndClosedFitsTheStore) {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "<link=t>x</link><b>y</b>";
  for (const MarkupTag& t : kMarkupTags) s += std::string(t.open) + (t.open[std::string(t.open).size() - 1] == '=' ? "9>" : "");
  Parsed p = Parse(s.c_str());
  EXPECT_EQ(p.links.size(), 200u);
  EXPECT_EQ(p.spans.size(), 400u + kMarkupTagCount);
}

// Spans and links are found in bytes; a control that counts characters takes a lead
// byte and its trail byte as one.
TEST(Markup, CharacterPositionsOfDoubleByteText) {
  auto lead = [](unsigned char c) { return c >= 0x81 && c <= 0x9F; };
  const char text[] = "a\x82\xA0" "b\x83\x5C<c";  // a, two double-byte characters (one with a '\\' trail), b, <, c
  struct Case {
    uint32_t bytes, characters;
  } cases[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {6, 4}, {7, 5}, {8, 6}, {2, 1}, {5, 3}, {50, 6}};
  for (const Case& c : cases)
    EXPECT_EQ(CharacterPosition(text, c.bytes, lead), c.characters) << "byte offset " << c.bytes;
  auto single = [](unsigned char) { return false; };
  EXPECT_EQ(CharacterPosition(text, 7, single), 7u) << "a single-byte code page counts bytes";
  // A lead byte at the very end has no trail byte: it is one character of its own.
  EXPECT_EQ(CharacterPosition("x\x82", 2, lead), 2u);
}

}  // namespace
