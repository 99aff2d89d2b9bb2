// CSV header and data lines, digits written by hand.
#include "extract/CsvFormat.h"

#include <cstring>
#include <utility>

const char g_UnknownTypeLine[] = "Unknown VXM Data Type\r\n";
static_assert(sizeof(g_UnknownTypeLine) - 1 == kUnknownTypeLineLength);

namespace {

// "00" to "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Two digits, zero-padded ("%02u" of v < 100).
inline char* Put2(char* p, uint32_t v) {
  std::memcpy(p, kDigitPairs + 2 * v, 2);
  return p + 2;
}

// Unpadded decimal ("%u").
inline char* PutU(char* p, uint32_t v) {
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v < 100) return Put2(p, v);
  if (v < 1000) {
    *p = static_cast<char>('0' + v / 100);
    return Put2(p + 1, v % 100);
  }
  if (v < 10000) {
    Put2(p, v / 100);
    return Put2(p + 2, v % 100);
  }
  char digits[10];
  char* end = digits + sizeof(digits);
  char* q = end;
  while (v >= 100) {
    q -= 2;
    std::memcpy(q, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    q -= 2;
    std::memcpy(q, kDigitPairs + 2 * v, 2);
  } else {
    *--q = static_cast<char>('0' + v);
  }
  size_t n = static_cast<size_t>(end - q);
  std::memcpy(p, q, n);
  return p + n;
}

// At least two digits, zero-padded ("%02u").
inline char* PutU02(char* p, uint32_t v) { return v < 100 ? Put2(p, v) : PutU(p, v); }

// ",v" for a plain field.
inline char* Field(char* p, uint32_t v) {
  *p = ',';
  return PutU(p + 1, v);
}

// ",ww.t" for a field in tenths ("%2u.%1u" of v / 10, v % 10): a whole part
// of one digit gets a leading blank.
inline char* Tenths(char* p, uint32_t v) {
  *p++ = ',';
  uint32_t whole = v / 10;
  if (whole < 10) {
    p[0] = ' ';
    p[1] = static_cast<char>('0' + whole);
    p += 2;
  } else {
    p = PutU(p, whole);
  }
  p[0] = '.';
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// ",hh:mm:ss" for a travel time in seconds.
inline char* TravelTime(char* p, uint32_t t) {
  *p++ = ',';
  p = PutU02(p, t / 3600);
  *p++ = ':';
  p = Put2(p, t / 60 % 60);
  *p++ = ':';
  return Put2(p, t % 60);
}

// "h:mm" of a 5-minute slot, computed.
inline char* ComputeTime5M(char* p, uint32_t s) {
  p = PutU(p, s / 12);
  *p++ = ':';
  return Put2(p, s % 12 * 5);
}

// "h:mm:ss" of a 20-second slot, computed.
inline char* ComputeTime20S(char* p, uint32_t s) {
  p = PutU(p, s / 180);
  *p++ = ':';
  p = Put2(p, s % 180 / 3);
  *p++ = ':';
  return Put2(p, s % 3 * 20);
}

// The time texts of the slots of one day, made once: a line copies 8 bytes
// and advances by the text's length. Slots beyond a day are computed.
struct STimeTexts {
  struct SText {
    char text[8];
    uint8_t length;
  };
  SText slots[kSlotsPerDay20S];
  uint32_t count;
  char* (*compute)(char*, uint32_t);

  STimeTexts(uint32_t slotCount, char* (*computeText)(char*, uint32_t))
      : count(slotCount), compute(computeText) {
    for (uint32_t s = 0; s < slotCount; ++s) {
      char buffer[16];
      char* end = compute(buffer, s);
      slots[s].length = static_cast<uint8_t>(end - buffer);
      std::memcpy(slots[s].text, buffer, sizeof(slots[s].text));
    }
  }
  char* Put(char* p, uint32_t s) const {
    if (s >= count) return compute(p, s);
    std::memcpy(p, slots[s].text, sizeof(slots[s].text));
    return p + slots[s].length;
  }
};

// "h:mm" of a 5-minute slot.
const STimeTexts& TimeTexts5M() {
  static const STimeTexts texts(kSlotsPerDay5M, ComputeTime5M);
  return texts;
}

// "h:mm:ss" of a 20-second slot.
const STimeTexts& TimeTexts20S() {
  static const STimeTexts texts(kSlotsPerDay20S, ComputeTime20S);
  return texts;
}

inline char* EndLine(char* p) {
  p[0] = '\r';
  p[1] = '\n';
  return p + 2;
}

// ",v" of one field in the way its kind reads (",ww.t%" for a percentage).
inline char* PutField(char* p, TrafficFieldKind kind, uint32_t v) {
  switch (kind) {
    case kCountField:
      return Field(p, v);
    case kTenthsField:
      return Tenths(p, v);
    case kPercentField:
      p = Tenths(p, v);
      *p = '%';
      return p + 1;
    case kTravelTimeField:
      return TravelTime(p, v);
  }
  return p;
}

// The fields of a line behind its time, for the type at TypeIndex; ends
// before the line's CR LF. The kinds are constants here, so each type's
// fields compile to a straight sequence of digit writers.
template <int TypeIndex, size_t... I>
char* PutFields(char* p, const uint16_t* values, std::index_sequence<I...>) {
  constexpr STrafficFieldKinds kinds = kTrafficFieldKinds[TypeIndex];
  ((p = PutField(p, kinds.kind[I], values[I])), ...);
  return p;
}

template <int TypeIndex>
char* TypeFields(char* p, const uint8_t* b) {
  uint16_t values[kMaxTrafficFields];
  DecodeTrafficFields(TypeIndex, b, values);
  return PutFields<TypeIndex>(p, values,
                              std::make_index_sequence<kTrafficFieldKinds[TypeIndex].count>{});
}

constexpr size_t kFixedPrefixBytes = 64;

// A line is its prefix, its slot's time, its record's fields and CR LF.
template <const STimeTexts& (*Times)(), char* (*Fields)(char*, const uint8_t*)>
size_t Lines(const char* prefix, size_t prefixLength, uint32_t slot, const uint8_t* records,
             size_t recordSize, size_t count, size_t stopAfter, char* out, size_t* linesWritten) {
  const STimeTexts& times = Times();
  // A prefix that fits kFixedPrefixBytes goes out as one block of that fixed
  // size, far cheaper per line than a copy of a variable length; the bytes
  // behind the prefix are then overwritten by the line's tail or the next
  // line, and the room the caller gives for a tail covers the block.
  static_assert(kFixedPrefixBytes <= kMaxDataLineTail);
  char fixedPrefix[kFixedPrefixBytes] = {};
  const bool fixed = prefixLength <= kFixedPrefixBytes;
  if (fixed) std::memcpy(fixedPrefix, prefix, prefixLength);
  char* p = out;
  size_t n = 0;
  while (n < count) {
    if (fixed) {
      std::memcpy(p, fixedPrefix, kFixedPrefixBytes);
    } else {
      std::memcpy(p, prefix, prefixLength);
    }
    p = times.Put(p + prefixLength, slot + static_cast<uint32_t>(n));
    p = EndLine(Fields(p, records + n * recordSize));
    ++n;
    if (static_cast<size_t>(p - out) > stopAfter) break;
  }
  *linesWritten = n;
  return static_cast<size_t>(p - out);
}

// What the lines of one traffic type are made of.
struct SLineFormat {
  const char* header;  // with its CR LF
  size_t headerLength;
  size_t (*lines)(const char* prefix, size_t prefixLength, uint32_t slot, const uint8_t* records,
                  size_t recordSize, size_t count, size_t stopAfter, char* out,
                  size_t* linesWritten);
};

#define KV_LINE_FORMAT(header, times, typeIndex) \
  { header, sizeof(header) - 1, Lines<times, TypeFields<typeIndex>> }
// In the order of g_TrafficTypes; the header's columns behind Time are those
// of kTrafficFieldKinds.
const SLineFormat kLineFormats[kTrafficTypeCount] = {
    KV_LINE_FORMAT(
        "Name,Type,Date,Time,Travel Time,#Trips,#Capture Ups,#Capture Dns,#Lanes,Flag\r\n",
        TimeTexts5M, 0),
    KV_LINE_FORMAT("Name,Type,Date,Time,Travel Time,#Trips,#Lanes,Flag\r\n", TimeTexts5M, 1),
    KV_LINE_FORMAT("Name,Type,Date,Time,Volume,Occupancy,#Periods,Flag\r\n", TimeTexts5M, 2),
    KV_LINE_FORMAT("Name,Type,Date,Time,Volume,Occupancy,#Periods,#Loops,Flag\r\n", TimeTexts5M, 3),
    KV_LINE_FORMAT("Name,Type,Date,Time,Speed,Length,Bin 1,Bin 2,Bin 3,Bin 4,#Periods,Flag\r\n",
                   TimeTexts5M, 4),
    KV_LINE_FORMAT("Name,Type,Date,Time,Volume,ScanCnt,Flag\r\n", TimeTexts20S, 5),
    KV_LINE_FORMAT("Name,Type,Date,Time,Volume,ScanCnt,Flag,#Loops\r\n", TimeTexts20S, 6),
    KV_LINE_FORMAT("Name,Type,Date,Time,Speed,Length,Bin 1,Bin 2,Bin 3,Bin 4,Flags1,Flags2\r\n",
                   TimeTexts20S, 7),
    KV_LINE_FORMAT("Name,Type,Date,Time,Rate,RedViol,Sts\r\n", TimeTexts20S, 8),
};
#undef KV_LINE_FORMAT

}  // namespace

const char* CsvHeaderLine(int typeIndex) { return kLineFormats[typeIndex].header; }

size_t CsvHeaderLineLength(int typeIndex) { return kLineFormats[typeIndex].headerLength; }

size_t FormatLinePrefix(int typeIndex, const char* name, size_t nameLength, unsigned month,
                        unsigned day, unsigned year, char* out) {
  char* p = out;
  std::memcpy(p, name, nameLength);
  p += nameLength;
  *p++ = ',';
  const char* tag = g_TrafficTypes[typeIndex].tag;
  size_t tagLength = std::strlen(tag);
  std::memcpy(p, tag, tagLength);
  p += tagLength;
  *p++ = ',';
  p = PutU(p, month);
  *p++ = '/';
  p = PutU(p, day);
  *p++ = '/';
  p = PutU(p, year);
  *p++ = ',';
  return static_cast<size_t>(p - out);
}

size_t FormatDataLines(int typeIndex, const char* prefix, size_t prefixLength, uint32_t firstSlot,
                       const uint8_t* records, size_t recordSize, size_t count, size_t stopAfter,
                       char* out, size_t* linesWritten) {
  return kLineFormats[typeIndex].lines(prefix, prefixLength, firstSlot, records, recordSize, count,
                                       stopAfter, out, linesWritten);
}

size_t FormatDataLine(int typeIndex, const char* prefix, size_t prefixLength, uint32_t slot,
                      const uint8_t* record, char* out) {
  size_t lines = 0;
  return FormatDataLines(typeIndex, prefix, prefixLength, slot, record, 0, 1, 0, out, &lines);
}
