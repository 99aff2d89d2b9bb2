// The on-disk format of KVOODB files, each encoder beside its decoder, shared
// by the readers and the writers: the header layout (the field tables of the
// three formats, the parse that locates every field value, the builder of a
// header text, the header of a new file and the values an open checks), the
// value texts of the fields (numbers, times, DB Mode), the name-list entries
// and the block arithmetic of the files.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/KVOODB.h"
#include "lib/CivilDate.h"
#include "lib/ErrorText.h"
#include "lib/LittleEndian.h"

namespace {

// One row of the field table: labels, widths and value formats per format
// (index 0 PrimaryCopy, 1 NG1, 2 NG2). Null label: field absent.
struct SFieldInfo {
  // Indexed by format (0 PrimaryCopy, 1 NG1, 2 NG2). ParseHeader expects the present labels one
  // per line in slot order. BuildHeader right-aligns each label in 18 characters, so a longer
  // label would be cut.
  const char* label[3];
  // Characters reserved after the "=" of the field line. Each value format below prints exactly
  // this many characters for an in-range value, which FormatNumber and FormatTime check.
  int32_t width[3];
  const char* valueFormat[3];
};

// Twenty characters: a leading blank, month/day/year, then hour:minute:second, each zero-padded.
// The hundredths form adds ".hh" for 23.
constexpr const char* kTimeSeconds = " %02hu/%02hu/%04hu %02hu:%02hu:%02hu";
constexpr const char* kTimeHundredths = " %02hu/%02hu/%04hu %02hu:%02hu:%02hu.%02hu";

// Slot 0 is an empty row so that slot numbers start at 1, and the parse and build loops begin at
// slot 1. Each value format is printf text, so its argument must match the conversion: int for %i,
// unsigned for %u, unsigned long long for %llu.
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

// Indexed by format. ParseHeader tests them in this order and takes the first one a line begins
// with.
constexpr const char* kFormatLines[3] = {"Primary Copy", "NG.1 Format", "NG.2 Format"};
// 45 bytes with its CR LF. BuildHeader places it after the field lines and cuts it when it does
// not fit in the 512-byte header.
constexpr const char* kMarkerLine = "The remainder of this file is packed binary\r\n";
// Fills the header from the end of the marker up to byte 512.
constexpr char kFillByte = 7;  // BEL

// The DB Mode values (7 characters each: the width of the field).
constexpr const char* kFixedValue = " FIXED ";
// Both texts are exactly kDbModeWidth characters, so ParseDbMode can compare the whole field
// width, leading blank included.
constexpr const char* kExpandValue = " EXPAND";
constexpr size_t kDbModeWidth = 7;

// The fixed part of a name-list entry after the name: NUL (or the skipped
// 16th byte of a 15-character name), type, record size, data offset.
constexpr uint32_t kPrimaryTail = 1 + 1 + 1 + 4;
// NG layout after the name: NUL, 2-byte type, 2-byte record size and 4-byte data offset,
// little-endian, 9 bytes. The Primary Copy tail uses 1-byte type and record size, for 7 bytes.
constexpr uint32_t kNgTail = 1 + 2 + 2 + 4;
// A Primary Copy name holds at most 15 characters. One of exactly 15 has no NUL, and its 16th byte
// is skipped instead.
constexpr uint32_t kPrimaryNameMax = 15;

// Relies on PrimaryCopy to NG2 being consecutive and matching the column indexes of kFields and
// kFormatLines.
bool ValidFormat(int32_t dbFormat) { return dbFormat >= PrimaryCopy && dbFormat <= NG2; }
bool ValidSlot(int32_t slot) { return slot >= 0 && slot < kHeaderFieldSlots; }

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text must be NUL-terminated. The NUL ends the loop since it is not white space.
const char* SkipWhiteSpace(const char* p) {
  while (IsWhiteSpace(*p)) ++p;
  return p;
}

// The position just after the CR LF that ends the line at p; null when the
// text ends first.
const char* NextLine(const char* p) {
  // Lines end only at CR LF; a lone LF does not end a line here.
  const char* crlf = std::strstr(p, "\r\n");
  return crlf ? crlf + 2 : nullptr;
}

// Whether the text's second line or a later one begins with a format text
// (blanks before it skipped), as in every database header.
bool HasFormatLine(const char* text) {
  // The first line is the title and is not tested. Each later line is tested after its leading
  // white space, so blank lines are passed over.
  for (const char* p = NextLine(text); p; p = NextLine(p)) {
    p = SkipWhiteSpace(p);
    for (const char* line : kFormatLines) {
      if (std::strncmp(p, line, std::strlen(line)) == 0) return true;
    }
  }
  return false;
}

}  // namespace

// ---- Header layout ---------------------------------------------------------

const char* CKVOODB::FieldLabel(int32_t dbFormat, int32_t slot) {
  // An out-of-range format or slot gives null, the same answer as a field absent from the format.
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

// Fills dbFormat and, for each field of that format, the offset of the character just after its
// "=". dbFormat is -1 when no format line is found, and the offsets of absent or unreached fields
// stay 0. On any refusal the detail text is set. ReadHeaderValues reads the values through these
// offsets.
DWORD CKVOODB::ParseHeader(const char* header, int32_t length, int32_t& dbFormat,
                           int32_t offsets[kHeaderFieldSlots]) {
  dbFormat = -1;
  for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) offsets[slot] = 0;
  // Each refusal records what the user reads after the code's text.
  constexpr const char* kNotDatabase = "The file is not a KVOODB database.";

  // Exactly 512 characters: a short read or a NUL inside the header fails.
  // What the text holds tells a cut database from another kind of file.
  const size_t characters = std::strlen(header);
  // strlen stops at the first NUL, so characters is 512 only when the header holds no NUL and
  // length says 512 bytes were read.
  if (length != static_cast<int32_t>(kHeaderSize) ||
      characters != static_cast<size_t>(kHeaderSize)) {
    // A NUL ends the text early: the bytes after it are looked at too.
    std::string bytes(header, static_cast<size_t>(length > 0 ? length : 0));
    // Replacing NULs by blanks lets strstr and strncmp in HasFormatLine see the bytes after a NUL.
    std::replace(bytes.begin(), bytes.end(), '\0', ' ');
    // Without a format line the bytes are taken for another kind of file. With one, the refusal
    // names the cut or the NUL.
    if (!HasFormatLine(bytes.c_str())) {
      return SetErrorDetail(KVOODB_ERROR_BAD_HEADER_TEXT, kNotDatabase);
    }
    if (length < static_cast<int32_t>(kHeaderSize)) {
      return SetErrorDetailF(KVOODB_ERROR_BAD_HEADER_TEXT,
                             "The file is too short to be a database: %d bytes, where its "
                             "header alone takes %u.",
                             static_cast<int>(length), kHeaderSize);
    }
    // characters is the offset of the first NUL, since strlen stops there.
    return SetErrorDetailF(KVOODB_ERROR_BAD_HEADER_TEXT,
                           "The header holds a NUL byte at offset %zu.", characters);
  }

  // The title line is skipped whatever it holds.
  const char* p = NextLine(header);
  // A header without any CR LF has no second line and so no format line.
  if (!p) return SetErrorDetail(KVOODB_ERROR_BAD_FORMAT, kNotDatabase);

  // The format line: the first line that begins with one of the format texts.
  while (dbFormat < 0) {
    // Leading white space and blank lines are skipped. A line that starts with none of the texts
    // is passed over.
    p = SkipWhiteSpace(p);
    for (int32_t f = PrimaryCopy; f <= NG2; ++f) {
      if (std::strncmp(p, kFormatLines[f], std::strlen(kFormatLines[f])) == 0) {
        dbFormat = f;
        break;
      }
    }
    // Moves past the format line once found, so the field lines start on the following line. A
    // format line that is the header's last line is refused too.
    p = NextLine(p);
    if (!p) {
      // No format line before the end of the header text.
      dbFormat = -1;
      return SetErrorDetail(KVOODB_ERROR_BAD_FORMAT, kNotDatabase);
    }
  }

  // One field line per field of the format, in slot order.
  for (int32_t slot = 1; slot < kHeaderFieldSlots; ++slot) {
    // A field absent from this format (null label) has no line and keeps offset 0.
    const char* label = kFields[slot].label[dbFormat];
    if (!label) continue;
    // BuildHeader right-aligns labels in 18 characters, so their leading blanks are skipped here
    // before the label is compared. Blank lines are passed over too.
    p = SkipWhiteSpace(p);
    size_t labelLength = std::strlen(label);
    if (std::strncmp(p, label, labelLength) != 0) {
      return SetErrorDetailF(KVOODB_ERROR_NO_SUCH_FIELD, "The header has no %s line.", label);
    }
    // Any number of blanks may stand between the label and the "=".
    p = SkipWhiteSpace(p + labelLength);
    if (*p != '=') {
      return SetErrorDetailF(KVOODB_ERROR_BAD_FORMAT, "The header's %s line has no \"=\".", label);
    }
    // For a built header this is the line start plus 20: 18 label characters, a blank and the "=",
    // exactly where BuildHeader reserved the value.
    offsets[slot] = static_cast<int32_t>(p + 1 - header);
    // The value itself is not checked here; the rest of the line up to CR LF is skipped.
    p = NextLine(p);
    if (!p) {
      return SetErrorDetailF(KVOODB_ERROR_BAD_FORMAT, "The header's %s line has no line end.",
                             label);
    }
  }
  return 0;
}

// Lays out a 512-byte header whose field values are blanks and fills offsets as ParseHeader would
// find them, so PutValue can then write each value in place. On refusal the offsets are all 0 and
// header is not assigned.
DWORD CKVOODB::BuildHeader(CStream& header, const char* title, int32_t dbFormat,
                           int32_t offsets[kHeaderFieldSlots]) {
  for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) offsets[slot] = 0;
  if (!ValidFormat(dbFormat)) return KVOODB_ERROR_BAD_HEADER_TEXT;
  // A null title gives an empty first line.
  if (!title) title = "";

  // Lines before the marker, built with room to spare so that an overlong
  // title is detected rather than cut.
  constexpr size_t kRoom = 2 * kHeaderSize;
  // Only the first 512 bytes end up in the header; the rest is room for detecting an overlong
  // title.
  char text[kRoom + 64];
  size_t used = 0;
  // Once a piece would pass kRoom, used becomes kRoom + 1 and stays there, since every later
  // append fails the same test. The check before the marker then refuses the header.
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
  // Stops early once the text has overflowed.
  for (int32_t slot = 1; slot < kHeaderFieldSlots && used <= kRoom; ++slot) {
    const char* label = kFields[slot].label[dbFormat];
    if (!label) continue;
    char line[64];
    int32_t width = kFields[slot].width[dbFormat];
    // The label is right-aligned to 18 characters, followed by " =", width blanks for the value
    // and CR LF. For example "Number of Names" at width 8 makes a 30-byte line.
    int n =
        std::snprintf(line, sizeof line, "%18.18s =%*s\r\n", label, static_cast<int>(width), "");
    // The 18 label characters plus " =" put the value 20 bytes into the line, the same offset
    // ParseHeader reports.
    offsets[slot] = static_cast<int32_t>(used + 20);
    append(line, static_cast<size_t>(n));
  }

  // The marker's CR LF must fit: lines 1 to 3 may take at most 510 bytes.
  if (used > kHeaderSize - 2) {
    // Offsets already filled are cleared, so a refusal leaves none behind.
    for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) offsets[slot] = 0;
    return KVOODB_ERROR_BAD_HEADER_TEXT;
  }
  size_t markerLength = std::strlen(kMarkerLine);
  // The whole marker fits, and the bytes after it up to 512 become BEL.
  if (used + markerLength <= kHeaderSize) {
    append(kMarkerLine, markerLength);
    std::memset(text + used, kFillByte, kHeaderSize - used);
  } else {
    // Cut the marker text so that its CR LF ends the header at byte 512.
    size_t keep = kHeaderSize - 2 - used;
    // For example, with used at 480, 480 + 45 passes 512. keep is then 30 marker characters, the
    // CR LF takes bytes 510 and 511, and there is no fill.
    std::memcpy(text + used, kMarkerLine, keep);
    std::memcpy(text + used + keep, "\r\n", 2);
  }
  // Copies exactly 512 bytes; anything past them in text is dropped.
  header.Assign(reinterpret_cast<const unsigned char*>(text), static_cast<int>(kHeaderSize));
  return 0;
}

// Keeps the title on the single first line that ParseHeader skips. A null title counts as fitting,
// since BuildHeader turns it into an empty one.
bool CKVOODB::TitleFits(const char* title) {
  return title == nullptr || std::strstr(title, "\r\n") == nullptr;
}

// Uses the object's format and columnCount. The version and time texts come ready-made, while the
// counts and sizes are formatted here, and File Size is written as 0.
DWORD CKVOODB::BuildNewHeader(CStream& header, int32_t offsets[kHeaderFieldSlots],
                              const char* title, bool expand,
                              const char* const valueTexts[kHeaderFieldSlots], int32_t names,
                              uint32_t nameListSize, uint64_t dataSize) const {
  if (!TitleFits(title)) return KVOODB_ERROR_BAD_HEADER_TEXT;
  DWORD rc = BuildHeader(header, title, format, offsets);
  if (rc != 0) return rc;
  for (int32_t slot : {FieldVersion, FieldCreationTime, FieldFileWriteTime, FieldDataStartTime,
                       FieldDataEndTime}) {
    // Each ready-made text must have exactly the field's width. A longer one would run into the
    // following bytes when PutValue copies it.
    if (std::strlen(valueTexts[slot]) != static_cast<size_t>(FieldWidth(format, slot))) {
      return KVOODB_ERROR_BAD_HEADER_TEXT;
    }
    PutValue(header, offsets, slot, valueTexts[slot]);
  }
  PutValue(header, offsets, FieldDbMode, DbModeText(expand));
  char text[32];
  // Fails when the column count needs more characters than the field holds, for example 100000000
  // in an 8-wide field.
  if (!FormatNumber(format, FieldNumberOfColumns, columnCount, text))
    return KVOODB_ERROR_BAD_HEADER_TEXT;
  PutValue(header, offsets, FieldNumberOfColumns, text);
  // 512 always fits the width in every format, so the result is not checked.
  FormatNumber(format, FieldHeaderSize, kHeaderSize, text);
  PutValue(header, offsets, FieldHeaderSize, text);
  const struct {
    int32_t slot;
    uint64_t value;
  } sizes[] = {{FieldNumberOfNames, static_cast<uint64_t>(names)},
               {FieldNameListSize, nameListSize},
               {FieldDataSize, dataSize},
               {FieldFileSize, 0}};
  for (const auto& size : sizes) {
    // Values above INT64_MAX cannot pass through FormatNumber's int64_t argument. Each value must
    // also fit its field's range and width.
    if (size.value > static_cast<uint64_t>(INT64_MAX) ||
        !FormatNumber(format, size.slot, static_cast<int64_t>(size.value), text)) {
      return KVOODB_ERROR_BAD_HEADER_TEXT;
    }
    PutValue(header, offsets, size.slot, text);
  }
  return 0;
}

// The offsets must come from a successful ParseHeader on the same text. These six fields exist in
// all three formats, so their offsets are set. Out-of-range numbers come back clamped by the parse
// functions.
CKVOODB::SHeaderValues CKVOODB::ReadHeaderValues(const char* text,
                                                 const int32_t offsets[kHeaderFieldSlots]) {
  SHeaderValues v;
  v.numberOfNames = ParseInt32(text + offsets[FieldNumberOfNames]);
  v.numberOfColumns = ParseInt32(text + offsets[FieldNumberOfColumns]);
  v.headerSize = ParseInt32(text + offsets[FieldHeaderSize]);
  v.nameListSize = ParseUInt32(text + offsets[FieldNameListSize]);
  v.dataSize = ParseUInt32(text + offsets[FieldDataSize]);
  v.fileSize = ParseDecimal(text + offsets[FieldFileSize]);
  return v;
}

void CKVOODB::PutValue(CStream& header, const int32_t offsets[kHeaderFieldSlots], int32_t slot,
                       const char* text) {
  // Copies the text without its NUL over the blanks BuildHeader reserved. Callers pass texts no
  // longer than the field's width.
  std::memcpy(header.GetBuffer() + offsets[slot], text, std::strlen(text));
}

// ---- Field values: numbers ----------------------------------------------------

bool CKVOODB::IsSignedSlot(int32_t slot) {
  // Signed fields are printed with %i and must fit int32; the other number fields are unsigned.
  return slot == FieldVersion || slot == FieldNumberOfNames || slot == FieldNumberOfColumns ||
         slot == FieldHeaderSize;
}
bool CKVOODB::IsNumberSlot(int32_t slot) {
  return IsSignedSlot(slot) || slot == FieldNameListSize || slot == FieldDataSize ||
         slot == FieldFileSize;
}
// Relies on the time slots being consecutive from Creation Time to Data End Time, as slots 4 to 7
// of kFields are.
bool CKVOODB::IsTimeSlot(int32_t slot) {
  return slot >= FieldCreationTime && slot <= FieldDataEndTime;
}

// Leading blanks and tabs are skipped, and digits are read up to the first other character. Text
// with no digit gives 0.
uint64_t CKVOODB::ParseDecimal(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    uint64_t digit = static_cast<uint64_t>(*text - '0');
    // Once the next step would pass UINT64_MAX, the value sticks at UINT64_MAX for all later
    // digits, since the same test keeps failing.
    if (value > (UINT64_MAX - digit) / 10) {
      value = UINT64_MAX;  // saturate
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

int32_t CKVOODB::ParseInt32(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  // One sign is taken. ParseDecimal then skips blanks again, so "- 5" reads as -5.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint64_t magnitude = ParseDecimal(text);
  // A magnitude of 2147483648 gives INT32_MIN exactly, and larger ones such as "-9999999999" clamp
  // to INT32_MIN.
  if (negative)
    return magnitude > uint64_t{INT32_MAX} + 1 ? INT32_MIN : -static_cast<int64_t>(magnitude);
  // For example "3000000000" clamps to INT32_MAX.
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

// A sign stops ParseDecimal, so "-5" gives 0.
uint32_t CKVOODB::ParseUInt32(const char* text) {
  uint64_t value = ParseDecimal(text);
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// text must hold 32 bytes. Succeeds only for number slots whose printed text has exactly the
// field's width. For example Data Size 4294967295 takes 10 characters, which fits NG2's 11 and
// fails NG1's 8.
bool CKVOODB::FormatNumber(int32_t dbFormat, int32_t slot, int64_t value, char* text) {
  const char* valueFormat = FieldValueFormat(dbFormat, slot);
  int32_t width = FieldWidth(dbFormat, slot);
  if (!valueFormat || width <= 0) return false;
  int n;
  // Each argument type matches the slot's printf conversion in kFields.
  if (IsSignedSlot(slot)) {
    if (value < INT32_MIN || value > INT32_MAX) return false;
    n = std::snprintf(text, 32, valueFormat, static_cast<int>(value));
  } else if (slot == FieldNameListSize || slot == FieldDataSize) {
    if (value < 0 || value > static_cast<int64_t>(UINT32_MAX)) return false;
    n = std::snprintf(text, 32, valueFormat, static_cast<unsigned>(value));
  } else if (slot == FieldFileSize) {
    if (value < 0) return false;
    n = std::snprintf(text, 32, valueFormat, static_cast<unsigned long long>(value));
  } else {
    return false;
  }
  // snprintf returns the full length even when it cuts at 32, so an overlong value fails here.
  return n == width;
}

// ---- Field values: times ------------------------------------------------------

DWORD CKVOODB::ParseTime(const char* text, bool hundredths, KvoodbTime& time) {
  // centis stays 0 when hundredths is false, so milliseconds become 0.
  unsigned short month, day, year, hour, minute, second, centis = 0;
  int parts = hundredths ? std::sscanf(text, " %2hu/%2hu/%4hu %2hu:%2hu:%2hu.%2hu", &month, &day,
                                       &year, &hour, &minute, &second, &centis)
                         : std::sscanf(text, " %2hu/%2hu/%4hu %2hu:%2hu:%2hu", &month, &day, &year,
                                       &hour, &minute, &second);
  // Each %2hu reads at most two digits and %4hu four. A missing part gives ERROR_INVALID_DATA and
  // leaves time unchanged.
  if (parts != (hundredths ? 7 : 6)) return ERROR_INVALID_DATA;
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  // Hundredths become milliseconds, for example .45 gives 450.
  time.wMilliseconds = static_cast<WORD>(centis * 10);
  time.wDayOfWeek = static_cast<WORD>(CivilDayOfWeek(year, month, day));
  return 0;
}

// text must hold 32 bytes. Milliseconds are cut to hundredths, so 459 prints as 45. A year past
// 9999 widens the text and fails the width test.
bool CKVOODB::FormatTime(int32_t dbFormat, int32_t slot, const KvoodbTime& time, char* text) {
  const char* valueFormat = FieldValueFormat(dbFormat, slot);
  int32_t width = FieldWidth(dbFormat, slot);
  if (!valueFormat || width <= 0) return false;
  unsigned short month = time.wMonth, day = time.wDay, year = time.wYear, hour = time.wHour,
                 minute = time.wMinute, second = time.wSecond,
                 hundredths = static_cast<unsigned short>(time.wMilliseconds / 10);
  int n;
  // Creation Time has no hundredths in any format, so it takes one argument fewer.
  if (slot == FieldCreationTime) {
    n = std::snprintf(text, 32, valueFormat, month, day, year, hour, minute, second);
  } else if (slot == FieldFileWriteTime || slot == FieldDataStartTime || slot == FieldDataEndTime) {
    n = std::snprintf(text, 32, valueFormat, month, day, year, hour, minute, second, hundredths);
  } else {
    return false;
  }
  return n == width;
}

// ---- Field values: DB Mode ----------------------------------------------------

const char* CKVOODB::DbModeText(bool expand) { return expand ? kExpandValue : kFixedValue; }

// value points just after the "=". The comparison covers the leading blank and is case-sensitive.
// Any other text returns false and leaves expand unchanged.
bool CKVOODB::ParseDbMode(const char* value, bool& expand) {
  if (std::strncmp(value, kFixedValue, kDbModeWidth) == 0) {
    expand = false;
    return true;
  }
  if (std::strncmp(value, kExpandValue, kDbModeWidth) == 0) {
    expand = true;
    return true;
  }
  return false;
}

// ---- Name list ------------------------------------------------------------------

uint32_t CKVOODB::EntryLength(int32_t dbFormat, const CKVOO& element) {
  // Matches how far DecodeEntry advances for the same name. A Primary Copy name "ABC" takes 3 + 7
  // = 10 bytes, and an NG name takes 3 + 9 = 12.
  uint32_t nameLength = static_cast<uint32_t>(element.NameLength());
  return nameLength + MinEntryLength(dbFormat);
}

// The length of an entry with an empty name.
uint32_t CKVOODB::MinEntryLength(int32_t dbFormat) {
  return dbFormat == PrimaryCopy ? kPrimaryTail : kNgTail;
}

// Reads one entry starting at pos and on success moves pos to the next entry; pos must not exceed
// length. On error, pos and element are unchanged.
DWORD CKVOODB::DecodeEntry(int32_t dbFormat, const unsigned char* bytes, uint32_t length,
                           uint32_t& pos, CKVOO& element) {
  uint32_t nameLength;
  uint32_t next;  // first byte after the name (and its NUL or skipped byte)
  if (dbFormat == PrimaryCopy) {
    // A Primary Copy name's NUL is looked for in at most 15 bytes.
    uint32_t limit = length - pos < kPrimaryNameMax ? length - pos : kPrimaryNameMax;
    const void* nul = std::memchr(bytes + pos, 0, limit);
    if (nul) {
      nameLength = static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - (bytes + pos));
      next = pos + nameLength + 1;
    } else {
      // With fewer than 15 bytes left and no NUL, the name runs past the end of the list.
      if (limit < kPrimaryNameMax) return ERROR_INVALID_PARAMETER;  // cut off
      nameLength = kPrimaryNameMax;
      next = pos + kPrimaryNameMax + 1;  // the 16th byte is skipped
    }
    // After the NUL or the skipped byte, 6 more bytes must remain: type, record size and offset.
    if (next > length || length - next < kPrimaryTail - 1) return ERROR_INVALID_PARAMETER;
  } else {
    // An NG name has no length limit and ends only at a NUL within the remaining bytes.
    const void* nul = std::memchr(bytes + pos, 0, length - pos);
    if (!nul) return ERROR_INVALID_PARAMETER;
    nameLength = static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - (bytes + pos));
    next = pos + nameLength + 1;
    // 8 bytes must remain after the NUL: 2-byte type, 2-byte record size and 4-byte offset.
    if (length - next < kNgTail - 1) return ERROR_INVALID_PARAMETER;
  }

  // The name is assigned without its NUL.
  element.name.Assign(reinterpret_cast<const char*>(bytes + pos), static_cast<int>(nameLength));
  if (dbFormat == PrimaryCopy) {
    element.type = bytes[next];
    element.recordSize = bytes[next + 1];
    element.dataOffset = static_cast<uint32_t>(GetLittleEndian(bytes + next + 2, 4));
    // For example "ABC" plus NUL at pos 0: next is 4, type is byte 4, record size byte 5, offset
    // bytes 6 to 9, and pos becomes 10.
    pos = next + kPrimaryTail - 1;
  } else {
    element.type = static_cast<uint16_t>(GetLittleEndian(bytes + next, 2));
    element.recordSize = static_cast<uint16_t>(GetLittleEndian(bytes + next + 2, 2));
    element.dataOffset = static_cast<uint32_t>(GetLittleEndian(bytes + next + 4, 4));
    // For example "ABC" at pos 0: next is 4, type comes from bytes 4–5, record size 6–7, offset
    // 8–11, and pos becomes 12.
    pos = next + kNgTail - 1;
  }
  return 0;
}

// Writes the NG layout: the name, a NUL, then type and record size as 2 little-endian bytes each
// and the data offset as 4. The entry takes NameLength() + 9 bytes.
void CKVOODB::AppendEntry(CStream& list, const CKVOO& element) {
  list.Append(reinterpret_cast<const unsigned char*>(element.NameText()), element.NameLength());
  unsigned char tail[kNgTail];
  tail[0] = 0;
  PutLittleEndian(tail + 1, element.type, 2);
  PutLittleEndian(tail + 3, element.recordSize, 2);
  PutLittleEndian(tail + 5, element.dataOffset, 4);
  list.Append(tail, kNgTail);
}

// ---- Blocks -----------------------------------------------------------------------

uint32_t CKVOODB::ZeroFillSize(uint64_t end) {
  // Counts the bytes from end up to the next 512-byte boundary. End 1000 gives 1000 % 512 = 488
  // and so 24 bytes, while an end already on a boundary, such as 1024, gives a whole 512.
  return kHeaderSize - static_cast<uint32_t>(end % kHeaderSize);
}
