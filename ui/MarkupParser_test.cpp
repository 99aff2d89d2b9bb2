/*
 * Tests ParseMarkup in four ways. A table of hand-written cases checks the text and format of each
 * segment. A second test checks that the joined text is the input without its tags. A randomised
 * comparison checks the parser against a straightforward reference that searches the whole rest of
 * the text again for every tag. A large input checks that many tags searching far ahead still
 * finish, since this would take quadratic time if each tag's attribute search started over.
 * Results are turned into SSegment values, so whole lists compare and print at once.
 */
#include "ui/MarkupParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Non-zero defaults, so a closing tag's effect differs from the empty format's zeros.
constexpr DWORD kDefaultColor = 0x00123456;
constexpr LONG kDefaultHeight = 160;
constexpr DWORD kDefaultEffects = 0;

// The mask holds all three bits, as the box asks of the control. The parser only copies values
// from this format and never its mask.
CHARFORMAT DefaultFormat() {
  CHARFORMAT f = EmptyCharFormat();
  f.dwMask = KV_MARKUP_DEFAULT_MASK;
  f.dwEffects = kDefaultEffects;
  f.yHeight = kDefaultHeight;
  f.crTextColor = kDefaultColor;
  return f;
}

struct SSegment {
  std::string text;
  DWORD mask;
  DWORD effects;
  LONG height;
  DWORD color;
  bool operator==(const SSegment&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SSegment& s) {
  return os << "{\"" << s.text << "\" mask " << std::hex << s.mask << " effects " << s.effects
            << " height " << std::dec << s.height << " color " << std::hex << s.color << "}";
}

std::vector<SSegment> Parse(const char* text) {
  CTextSegments segments;
  ParseMarkup(text, DefaultFormat(), segments);
  std::vector<SSegment> out;
  // Texts and Formats must always have one entry per segment. Every format must keep cbSize at 60.
  EXPECT_EQ(segments.Texts.GetCount(), segments.Formats.GetCount());
  for (int i = 0; i < segments.GetCount(); ++i) {
    const CHARFORMAT& f = segments.Formats[i];
    EXPECT_EQ(f.cbSize, 60u);
    out.push_back({segments.Texts[i]->GetText(), f.dwMask, f.dwEffects, f.yHeight, f.crTextColor});
  }
  return out;
}

// Segments with the fields a format carries when only some tags were met.
SSegment Plain(const char* text) { return {text, 0, 0, 0, 0}; }

struct SCase {
  const char* name;
  const char* text;
  std::vector<SSegment> expected;
};

TEST(MarkupParser, Cases) {
  const DWORD B = CFM_BOLD, C = CFM_COLOR, S = CFM_SIZE;
  // Worked example of the masking case. red=256 gives 256 & 0xFF = 0. green= −1 reads as −1,
  // giving 0xFF. blue=+17x stops at the x, giving 17 = 0x11. The colour is 0x11 << 16 | 0xFF << 8
  // | 0 = 0x11FF00.
  const SCase cases[] = {
      {"bold word then the rest: nothing before the first tag",
       "<bold>word</bold> further words",
       {{"word", B, CFE_BOLD, 0, 0}, {" further words", B, kDefaultEffects, 0, 0}}},
      {"text before any tag takes the control's defaults (empty mask)",
       "pre <bold>b",
       {Plain("pre "), {"b", B, CFE_BOLD, 0, 0}}},
      {"pure red, and the closing tag restores the default colour",
       "<color red=255 green=0 blue=0>red</color> rest",
       {{"red", C, 0, 0, 0x0000FF}, {" rest", C, 0, 0, kDefaultColor}}},
      {"a colour with only red leaves the colour unchanged", "<color red=255>x", {Plain("x")}},
      {"attributes are found beyond the tag",
       "<color red=1>x green=2 blue=3",
       {{"x green=2 blue=3", C, 0, 0, 0x030201}}},
      {"values are masked to 8 bits, signs and spaces read",
       "<color red=256 green= -1 blue=+17x>t",
       {{"t", C, 0, 0, 0x11FF00}}},
      {"no digits give 0", "<color red=a green=b blue=c>t", {{"t", C, 0, 0, 0}}},
      {"colour tag without '>' resumes right after \"color \"",
       "<color red=1 green=2 blue=3",
       {{"red=1 green=2 blue=3", C, 0, 0, 0x030201}}},
      {"size 400 twips, closing tag restores the default height; empty last segment",
       "<size height=400>big</size>",
       {{"big", S, 0, 400, 0}, {"", S, 0, kDefaultHeight, 0}}},
      {"size without height resumes after '>'", "<size >x", {Plain("x")}},
      {"size: the '>' is searched after \"height=\"",
       "<size a>b height=500",
       {{"500", S, 0, 500, 0}}},
      {"\"<size>\" without the space is no tag; \">\" after the height ends one",
       "<size>no<size height=20 more>t",
       {Plain("size>no"), {"t", S, 0, 20, 0}}},
      {"a '<' that opens no tag is dropped",
       "a < b <<bold>c",
       {Plain("a "), Plain(" b "), {"c", B, CFE_BOLD, 0, 0}}},
      {"tags are case-sensitive", "<BOLD>x", {Plain("BOLD>x")}},
      {"closing tags without opening ones change values, not the mask",
       "</bold></color></size>x",
       {{"x", 0, kDefaultEffects, kDefaultHeight, kDefaultColor}}},
      {"tags do not nest: the closing tag restores the default, not the outer value",
       "<size height=300><size height=500>a</size>b",
       {{"a", S, 0, 500, 0}, {"b", S, 0, kDefaultHeight, 0}}},
      {"a text ending in '<'", "x<", {Plain("x"), Plain("")}},
      {"empty text", "", {Plain("")}},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(Parse(c.text), c.expected) << c.name;
  }
  // A null text counts as empty: a single empty segment with the empty format.
  EXPECT_EQ(Parse(nullptr), std::vector<SSegment>{Plain("")});
}

TEST(MarkupParser, JoinedTextIsTheTextWithoutTags) {
  CTextSegments segments;
  ParseMarkup("<bold>word</bold> further <color red=1 green=2 blue=3>words", DefaultFormat(),
              segments);
  EXPECT_STREQ(segments.JoinedText().GetText(), "word further words");
}

// The run-time library's conversion, with 32-bit wrap-around.
int RefDecimal(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool neg = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Accumulates unsigned so that overflow wraps instead of being undefined. A minus sign is
  // applied as 0u − v, so "−1" gives 0xFFFFFFFF, which converts back to −1.
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  return static_cast<int>(neg ? 0u - v : v);
}

// The parser as the rules read, searching the whole rest of the text each
// time: the parser proper must give the same segments on any text.
std::vector<SSegment> Reference(const std::string& s) {
  const CHARFORMAT def = DefaultFormat();
  CHARFORMAT cur = EmptyCharFormat();
  std::vector<SSegment> out;
  auto add = [&](const char* b, size_t n) {
    out.push_back({std::string(b, n), cur.dwMask, cur.dwEffects, cur.yHeight, cur.crTextColor});
  };
  auto starts = [](const char* p, const char* w) { return strncmp(p, w, strlen(w)) == 0; };
  const char* p = s.c_str();
  for (;;) {
    const char* lt = strchr(p, '<');
    if (lt == nullptr) {
      add(p, strlen(p));
      return out;
    }
    if (lt > p) add(p, static_cast<size_t>(lt - p));
    const char* t = lt + 1;
    if (starts(t, "bold>")) {
      cur.dwMask |= CFM_BOLD;
      cur.dwEffects = CFE_BOLD;
      p = t + 5;
    } else if (starts(t, "color ")) {
      const char* a = t + 6;
      // Each colour tag searches the whole rest of the text from just after "color ", with no
      // reuse between tags. This is the plain reading the parser must match.
      const char *r = strstr(a, "red="), *g = strstr(a, "green="), *b = strstr(a, "blue=");
      if (r && g && b) {
        cur.dwMask |= CFM_COLOR;
        cur.crTextColor = (RefDecimal(r + 4) & 0xFF) | (RefDecimal(g + 6) & 0xFF) << 8 |
                          (RefDecimal(b + 5) & 0xFF) << 16;
      }
      // For colour, '>' is searched from the tag's start. For size, it is searched from after
      // "height=" when one was found. Without a '>', scanning resumes right after the tag's
      // keyword.
      const char* gt = strchr(a, '>');
      p = gt ? gt + 1 : a;
    } else if (starts(t, "size ")) {
      const char* a = t + 5;
      if (const char* h = strstr(a, "height=")) {
        cur.dwMask |= CFM_SIZE;
        cur.yHeight = RefDecimal(h + 7);
        a = h + 7;
      }
      const char* gt = strchr(a, '>');
      p = gt ? gt + 1 : a;
    } else if (starts(t, "/bold>")) {
      cur.dwEffects = def.dwEffects;
      p = t + 6;
    } else if (starts(t, "/color>")) {
      cur.crTextColor = def.crTextColor;
      p = t + 7;
    } else if (starts(t, "/size>")) {
      cur.yHeight = def.yHeight;
      p = t + 6;
    } else {
      p = t;
    }
  }
}

TEST(MarkupParser, AgreesWithTheRulesOnRandomTexts) {
  const char* pieces[] = {"<",      ">",       "<bold>", "</bold>", "<color ", "</color>",
                          "<size ", "</size>", "red=",   "green=",  "blue=",   "height=",
                          "12",     "-3",      " ",      "x",       "255",     "\n"};
  // A fixed seed makes every failing text reproducible. The 18 pieces are tag fragments, attribute
  // names, numbers, spaces and a line feed, joined up to 23 at a time.
  std::mt19937 rng(12);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) {
      s += pieces[rng() % std::size(pieces)];
    }
    ASSERT_EQ(Parse(s.c_str()), Reference(s)) << "text: " << s;
  }
}

TEST(MarkupParser, ManyTagsSearchingFarAheadStayLinear) {
  // Every colour tag searches the rest of the text for its attributes; a
  // long text of such tags with the attributes at its end must not take
  // quadratic time (a limit far above linear work).
  std::string s;
  // 200000 colour and size tags open the text, and each of them must find its attributes at the
  // far end.
  for (int i = 0; i < 200000; ++i) {
    s += "<color <size ";
  }
  // The attributes lie beyond 100000 digits. The height's 100000 nines wrap when read, which the
  // test tolerates.
  s += std::string(100000, '7') + " red=1 green=2 blue=3 height=" + std::string(100000, '9');
  CTextSegments segments;
  ParseMarkup(s.c_str(), DefaultFormat(), segments);
  ASSERT_GE(segments.GetCount(), 1);
  // The last segment carries the colour read from red=1 green=2 blue=3: 1 | 2 << 8 | 3 << 16 =
  // 0x030201.
  EXPECT_EQ(segments.Formats[segments.GetCount() - 1].crTextColor, 0x030201u);
}

}  // namespace
