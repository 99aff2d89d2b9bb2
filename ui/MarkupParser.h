#pragma once
// The message box's mark-up: a text with tags for bold, coloured and resized
// runs becomes a list of segments, each a text and a character format.
//
// Tags (case-sensitive; they do not nest and need not be balanced):
//   <bold>            bold on (mask gains CFM_BOLD, effects become CFE_BOLD)
//   <color red=R green=G blue=B>
//                     colour R | G << 8 | B << 16 (each & 0xFF); only when all
//                     three attributes are found
//   <size height=N>   height N twips (1/20 point)
//   </bold> </color> </size>
//                     back to the default effects, colour, height (not to
//                     the value before the opening tag)
// Anything else after a "<" is dropped with the "<" and scanning goes on
// right after it (so "< " disappears from the text). The attributes of
// "color " and "size " are searched for in the whole rest of the text, not
// only inside the tag; values are read as decimal integers (leading spaces
// and a sign allowed, no digits give 0, overflow wraps).
//
// No widget toolkit here: the parser is a pure function of the text and the
// default format.
//
// Thread safety: none needed; no shared state.

#include <cstring>

#include "lib/ObjArray.h"
#include "lib/ScalarArray.h"
#include "lib/Str.h"
#include "port/Port.h"

// The rich edit control's narrow character format.
struct CHARFORMAT {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;  // twips
  LONG yOffset;
  DWORD crTextColor;  // 0x00BBGGRR
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  char szFaceName[32];
};
static_assert(sizeof(CHARFORMAT) == 60, "the control's format is 60 bytes");
// Formats compare byte for byte (the arrays of formats need an order).
inline bool operator==(const CHARFORMAT& a, const CHARFORMAT& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
inline bool operator<(const CHARFORMAT& a, const CHARFORMAT& b) {
  return std::memcmp(&a, &b, sizeof a) < 0;
}

constexpr DWORD CFM_BOLD = 0x00000001;
constexpr DWORD CFM_COLOR = 0x40000000;
constexpr DWORD CFM_SIZE = 0x80000000;
constexpr DWORD CFE_BOLD = 0x00000001;
// What the box asks of the control's default format: bold, colour, size.
constexpr DWORD KV_MARKUP_DEFAULT_MASK = CFM_BOLD | CFM_COLOR | CFM_SIZE;  // 0xC0000001

// A format with only cbSize set.
CHARFORMAT EmptyCharFormat();

// The segments of a mark-up text, text and format index for index.
struct CTextSegments {
  CObjArray<CStrA> Texts;
  CScalarArray<CHARFORMAT> Formats;

  int GetCount() const { return Texts.GetCount(); }
  // The segments' texts joined, without tags: the text that is measured.
  CStrA JoinedText() const;
};

// Parses text (NUL-terminated; null counts as empty) into segments. Text
// before the first tag has the empty format (the control's defaults);
// defaultFormat gives what the closing tags restore. segments is cleared
// first.
void ParseMarkup(const char* text, const CHARFORMAT& defaultFormat, CTextSegments& segments);
