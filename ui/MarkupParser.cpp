#include "ui/MarkupParser.h"

#include <cstring>

namespace {

// The run-time library's plain decimal conversion: leading white space, an
// optional sign, then digits up to the first other character. No digits give
// 0; values beyond 32 bits wrap.
LONG ReadDecimal(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) {
    ++s;
  }
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
  }
  uint32_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10u + static_cast<uint32_t>(*s - '0');
  }
  return static_cast<LONG>(negative ? 0u - value : value);
}

bool StartsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The first occurrence of a fixed string at or after a position, with the
// decimal value behind it. The parser asks from positions that only grow,
// so the answer of the last search is reused while it still lies ahead:
// every part of the text is searched at most once, however many tags ask.
class CNextMatch {
 public:
  explicit CNextMatch(const char* needle) : m_Needle(needle), m_Length(std::strlen(needle)) {}

  // As strstr(from, needle).
  const char* Find(const char* from) {
    if (!m_Searched || from < m_From || (m_Found != nullptr && m_Found < from)) {
      m_Found = std::strstr(from, m_Needle);
      m_HaveValue = false;
      m_Searched = true;
    }
    m_From = from;
    return m_Found;
  }
  // ReadDecimal of the text right after the match that Find returned.
  LONG Value() {
    if (!m_HaveValue) {
      m_Value = ReadDecimal(m_Found + m_Length);
      m_HaveValue = true;
    }
    return m_Value;
  }
  size_t Length() const { return m_Length; }

 private:
  const char* m_Needle;
  size_t m_Length;
  bool m_Searched = false;
  const char* m_From = nullptr;
  const char* m_Found = nullptr;
  bool m_HaveValue = false;
  LONG m_Value = 0;
};

void AddSegment(CTextSegments& segments, const char* text, size_t n, const CHARFORMAT& format) {
  CStrA piece;
  piece.Assign(text, static_cast<int>(n));
  segments.Texts.Add(&piece);
  segments.Formats.Add(format);
}

}  // namespace

CHARFORMAT EmptyCharFormat() {
  CHARFORMAT format;
  std::memset(&format, 0, sizeof format);
  format.cbSize = sizeof format;
  return format;
}

CStrA CTextSegments::JoinedText() const {
  CStrA joined;
  for (int i = 0; i < Texts.GetCount(); ++i) {
    joined += *Texts[i];
  }
  return joined;
}

void ParseMarkup(const char* text, const CHARFORMAT& defaultFormat, CTextSegments& segments) {
  segments.Texts.RemoveAll();
  segments.Formats.RemoveAll();
  if (text == nullptr) {
    text = "";
  }
  CHARFORMAT current = EmptyCharFormat();
  CNextMatch red("red="), green("green="), blue("blue="), height("height=");
  CNextMatch colorEnd(">"), sizeEnd(">");

  const char* p = text;
  for (;;) {
    const char* open = std::strchr(p, '<');
    if (open == nullptr) {
      AddSegment(segments, p, std::strlen(p), current);
      return;
    }
    if (open > p) {
      AddSegment(segments, p, static_cast<size_t>(open - p), current);
    }
    const char* tag = open + 1;
    if (StartsWith(tag, "bold>")) {
      current.dwMask |= CFM_BOLD;
      current.dwEffects = CFE_BOLD;
      p = tag + 5;
    } else if (StartsWith(tag, "color ")) {
      // The attributes are searched for in the rest of the whole text.
      const char* from = tag + 6;
      if (red.Find(from) != nullptr && green.Find(from) != nullptr && blue.Find(from) != nullptr) {
        current.dwMask |= CFM_COLOR;
        current.crTextColor = static_cast<DWORD>(red.Value() & 0xFF) |
                              static_cast<DWORD>(green.Value() & 0xFF) << 8 |
                              static_cast<DWORD>(blue.Value() & 0xFF) << 16;
      }
      const char* close = colorEnd.Find(from);
      p = close != nullptr ? close + 1 : from;
    } else if (StartsWith(tag, "size ")) {
      const char* from = tag + 5;
      if (const char* h = height.Find(from); h != nullptr) {
        current.dwMask |= CFM_SIZE;
        current.yHeight = height.Value();
        from = h + height.Length();
      }
      const char* close = sizeEnd.Find(from);
      p = close != nullptr ? close + 1 : from;
    } else if (StartsWith(tag, "/bold>")) {
      current.dwEffects = defaultFormat.dwEffects;
      p = tag + 6;
    } else if (StartsWith(tag, "/color>")) {
      current.crTextColor = defaultFormat.crTextColor;
      p = tag + 7;
    } else if (StartsWith(tag, "/size>")) {
      current.yHeight = defaultFormat.yHeight;
      p = tag + 6;
    } else {
      // Not a tag: the "<" is dropped.
      p = tag;
    }
  }
}
