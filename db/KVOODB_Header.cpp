// The header layout of KVOODB files, shared by the readers and the writers:
// the field tables of the three formats, the parse that locates every field
// value, the builder of a header text, and the block arithmetic of the files.
#include <cstdio>
#include <cstring>

#include "db/KVOODB.h"

namespace {

// One row of the field table: labels, widths and value formats per format
// (index 0 PrimaryCopy, 1 NG1, 2 NG2). Null label: field absent.
struct SFieldInfo {
  const char* label[3];
  int32_t width[3];
  const char* valueFormat[3];
};

constexpr const char* kTimeSeconds = " %02hu/%02hu/%04hu %02hu:%02hu:%02hu";
constexpr const char* kTimeHundredths = " %02hu/%02hu/%04hu %02hu:%02hu:%02hu.%02hu";

const SFieldInfo kFields[kHeaderFieldSlots] = {
    /* 0 */ {{nullptr, nullptr, nullptr}, {0, 0, 0}, {nullptr, nullptr, nullptr}},
    /* 1 */ {{"File Name", nullptr, nullptr}, {13, 0, 0}, {"%13.13s", nullptr, nullptr}},
    /* 2 */ {{nullptr, "Version", "Version"}, {0, 8, 11}, {nullptr, "%8i", "%11i"}},
    /* 3 */ {{nullptr, "DB Mode", "DB Mode"}, {0, 7, 7}, {nullptr, " %-6.6s", " %-6.6s"}},
    /* 4 */
    {{"JVDB Creation Time", "DB Creation Time", "DB Creation Time"},
     {20, 20, 20},
     {kTimeSeconds, kTimeSeconds, kTimeSeconds}},
    /* 5 */
    {{"File Write Time", "File Write Time", "File Write Time"},
     {23, 23, 23},
     {kTimeHundredths, kTimeHundredths, kTimeHundredths}},
    /* 6 */
    {{"Data Start Time", "Data Start Time", "Data Start Time"},
     {23, 23, 23},
     {kTimeHundredths, kTimeHundredths, kTimeHundredths}},
    /* 7 */
    {{"Data End Time", "Data End Time", "Data End Time"},
     {23, 23, 23},
     {kTimeHundredths, kTimeHundredths, kTimeHundredths}},
    /* 8 */
    {{"Number of Names", "Number of Names", "Number of Names"}, {8, 8, 11}, {"%8i", "%8i", "%11i"}},
    /* 9 */
    {{"Number of Columns", "Number of Columns", "Number of Columns"},
     {8, 8, 11},
     {"%8i", "%8i", "%11i"}},
    /* 10 */ {{"Header Size", "Header Size", "Header Size"}, {8, 8, 11}, {"%8i", "%8i", "%11i"}},
    /* 11 */
    {{"Name List Size", "Name List Size", "Name List Size"}, {8, 8, 11}, {"%8u", "%8u", "%11u"}},
    /* 12 */ {{"Daily Data Size", "Data Size", "Data Size"}, {8, 8, 11}, {"%8u", "%8u", "%11u"}},
    /* 13 */ {{"File Size", "File Size", "File Size"}, {8, 8, 11}, {"%8llu", "%8llu", "%11llu"}},
};

constexpr const char* kFormatLines[3] = {"Primary Copy", "NG.1 Format", "NG.2 Format"};
constexpr const char* kMarkerLine = "The remainder of this file is packed binary\r\n";
constexpr char kFillByte = 7;  // BEL

bool ValidFormat(int32_t dbFormat) { return dbFormat >= PrimaryCopy && dbFormat <= NG2; }
bool ValidSlot(int32_t slot) { return slot >= 0 && slot < kHeaderFieldSlots; }

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* SkipWhiteSpace(const char* p) {
  while (IsWhiteSpace(*p)) ++p;
  return p;
}

// The position just after the CR LF that ends the line at p; null when the
// text ends first.
const char* NextLine(const char* p) {
  const char* crlf = std::strstr(p, "\r\n");
  return crlf ? crlf + 2 : nullptr;
}

}  // namespace

const char* CKVOODB::FieldLabel(int32_t dbFormat, int32_t slot) {
  if (!ValidFormat(dbFormat) || !ValidSlot(slot)) return nullptr;
  return kFields[slot].label[dbFormat];
}

int32_t CKVOODB::FieldWidth(int32_t dbFormat, int32_t slot) {
  if (!ValidFormat(dbFormat) || !ValidSlot(slot)) return 0;
  return kFields[slot].width[dbFormat];
}

const char* CKVOODB::FieldValueFormat(int32_t dbFormat, int32_t slot) {
  if (!ValidFormat(dbFormat) || !ValidSlot(slot)) return nullptr;
  return kFields[slot].valueFormat[dbFormat];
}

const char* CKVOODB::FormatLineText(int32_t dbFormat) {
  return ValidFormat(dbFormat) ? kFormatLines[dbFormat] : nullptr;
}

DWORD CKVOODB::ParseHeader(const char* header, int32_t length, int32_t& dbFormat,
                           int32_t offsets[kHeaderFieldSlots]) {
  dbFormat = -1;
  for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) offsets[slot] = 0;

  // Exactly 512 characters: a short read or a NUL inside the header fails.
  if (length != static_cast<int32_t>(kHeaderSize) ||
      std::strlen(header) != static_cast<size_t>(kHeaderSize)) {
    return KVOODB_ERROR_BAD_HEADER_TEXT;
  }

  // The title line is skipped whatever it holds.
  const char* p = NextLine(header);
  if (!p) return KVOODB_ERROR_BAD_FORMAT;

  // The format line: the first line that begins with one of the format texts.
  while (dbFormat < 0) {
    p = SkipWhiteSpace(p);
    for (int32_t f = PrimaryCopy; f <= NG2; ++f) {
      if (std::strncmp(p, kFormatLines[f], std::strlen(kFormatLines[f])) == 0) {
        dbFormat = f;
        break;
      }
    }
    p = NextLine(p);
    if (!p) {
      // No format line before the end of the header text.
      dbFormat = -1;
      return KVOODB_ERROR_BAD_FORMAT;
    }
  }

  // One field line per field of the format, in slot order.
  for (int32_t slot = 1; slot < kHeaderFieldSlots; ++slot) {
    const char* label = kFields[slot].label[dbFormat];
    if (!label) continue;
    p = SkipWhiteSpace(p);
    size_t labelLength = std::strlen(label);
    if (std::strncmp(p, label, labelLength) != 0) return KVOODB_ERROR_NO_SUCH_FIELD;
    p = SkipWhiteSpace(p + labelLength);
    if (*p != '=') return KVOODB_ERROR_BAD_FORMAT;
    offsets[slot] = static_cast<int32_t>(p + 1 - header);
    p = NextLine(p);
    if (!p) return KVOODB_ERROR_BAD_FORMAT;
  }
  return 0;
}

DWORD CKVOODB::BuildHeader(CStream& header, const char* title, int32_t dbFormat,
                           int32_t offsets[kHeaderFieldSlots]) {
  for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) offsets[slot] = 0;
  if (!ValidFormat(dbFormat)) return KVOODB_ERROR_BAD_HEADER_TEXT;
  if (!title) title = "";

  // Lines before the marker, built with room to spare so that an overlong
  // title is detected rather than cut.
  constexpr size_t kRoom = 2 * kHeaderSize;
  char text[kRoom + 64];
  size_t used = 0;
  auto append = [&](const char* piece, size_t n) {
    if (used + n > kRoom) {
      used = kRoom + 1;  // too long in any case
      return;
    }
    std::memcpy(text + used, piece, n);
    used += n;
  };
  append(title, std::strlen(title));
  append("\r\n", 2);
  append(kFormatLines[dbFormat], std::strlen(kFormatLines[dbFormat]));
  append("\r\n", 2);
  for (int32_t slot = 1; slot < kHeaderFieldSlots && used <= kRoom; ++slot) {
    const char* label = kFields[slot].label[dbFormat];
    if (!label) continue;
    char line[64];
    int32_t width = kFields[slot].width[dbFormat];
    int n =
        std::snprintf(line, sizeof line, "%18.18s =%*s\r\n", label, static_cast<int>(width), "");
    offsets[slot] = static_cast<int32_t>(used + 20);
    append(line, static_cast<size_t>(n));
  }

  // The marker's CR LF must fit: lines 1 to 3 may take at most 510 bytes.
  if (used > kHeaderSize - 2) {
    for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) offsets[slot] = 0;
    return KVOODB_ERROR_BAD_HEADER_TEXT;
  }
  size_t markerLength = std::strlen(kMarkerLine);
  if (used + markerLength <= kHeaderSize) {
    append(kMarkerLine, markerLength);
    std::memset(text + used, kFillByte, kHeaderSize - used);
  } else {
    // Cut the marker text so that its CR LF ends the header at byte 512.
    size_t keep = kHeaderSize - 2 - used;
    std::memcpy(text + used, kMarkerLine, keep);
    std::memcpy(text + used + keep, "\r\n", 2);
  }
  header.Assign(reinterpret_cast<const unsigned char*>(text), static_cast<int>(kHeaderSize));
  return 0;
}

uint64_t CKVOODB::ParseDecimal(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    uint64_t digit = static_cast<uint64_t>(*text - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      value = UINT64_MAX;  // saturate
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

uint32_t CKVOODB::ZeroFillSize(uint64_t end) {
  return kHeaderSize - static_cast<uint32_t>(end % kHeaderSize);
}

uint32_t CKVOODB::EntryLength(int32_t dbFormat, const CKVOO& element) {
  uint32_t nameLength = static_cast<uint32_t>(element.NameLength());
  return dbFormat == PrimaryCopy ? nameLength + 7 : nameLength + 9;
}
