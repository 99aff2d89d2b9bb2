// Fuzz target of the message box's mark-up parser: any bytes, as the
// NUL-terminated text the box is given. Never a crash, a hang or a read past
// the text; the joined segments are never longer than the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ui/MarkupParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so any read past the terminator is caught.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) {
    return 0;
  }
  std::memcpy(text, data, size);
  text[size] = 0;
  CHARFORMAT def = EmptyCharFormat();
  def.dwMask = KV_MARKUP_DEFAULT_MASK;
  def.yHeight = 160;
  CTextSegments segments;
  ParseMarkup(text, def, segments);
  if (segments.GetCount() < 1 || segments.JoinedText().GetLength() > static_cast<int>(size)) {
    std::abort();
  }
  std::free(text);
  return 0;
}
