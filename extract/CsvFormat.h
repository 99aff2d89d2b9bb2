#pragma once
// CSV lines of the extraction: the header line of each traffic type, the data
// line of one record, and the line written for an unknown type code.
//
// A data line is the element's name, the type's tag, the file's date
// (month/day/year), the slot's time and the record's fields, ending in CR LF;
// the bytes are those of the printf formats
//   Segment5M       "%s,Segment,%u/%u/%u,%i:%02i,%02lld:%02i:%02i,%u,%u,%u,%u,%u\r\n"
//   SmallSegment5M  "%s,Small Segment,%u/%u/%u,%i:%02i,%02lld:%02i:%02i,%u,%u,%u\r\n"
//   Loop5M          "%s,5MLp,%u/%u/%u,%i:%02i,%u,%2u.%1u%%,%u,%u\r\n"
//   Station5M       "%s,5MStn,%u/%u/%u,%i:%02i,%u,%2u.%1u%%,%u,%u,%u\r\n"
//   SpeedTrap5M     "%s,5MSpdTrap,%u/%u/%u,%i:%02i,%2u.%1u,%2u.%1u,%u,%u,%u,%u,%u,%u\r\n"
//   Loop20S         "%s,20SLp,%u/%u/%u,%i:%02i:%02i,%u,%u,%u\r\n"
//   Station20S      "%s,20SStn,%u/%u/%u,%i:%02i:%02i,%u,%u,%u,%u\r\n"
//   SpeedTrap20S    "%s,20SSpdTrap,%u/%u/%u,%i:%02i:%02i,%2u.%1u,%2u.%1u,%u,%u,%u,%u,%u,%u\r\n"
//   MeteredLane20S  "%s,20SMtrdLn,%u/%u/%u,%i:%02i:%02i,%2u.%1u,%u,%u\r\n"
// with the fields in the order of the header line's columns, tenths as
// (v / 10, v % 10) and travel times as (t / 3600, t / 60 % 60, t % 60). The
// digits are written by hand (no printf per field): this is the hot path of
// the extraction.
//
// A line is built in two steps: the prefix "name,tag,month/day/year," is made
// once per element block (FormatLinePrefix), then each record's line is the
// prefix followed by its time and fields (FormatDataLine, FormatDataLines).
//
// Everything here is pure and thread-safe; the caller owns every buffer.

#include <cstddef>
#include <cstdint>

#include "extract/TrafficRecord.h"

// The line written in place of an element whose type code is none of the
// nine.
extern const char g_UnknownTypeLine[];  // "Unknown VXM Data Type\r\n"
constexpr size_t kUnknownTypeLineLength = 23;

// Bytes a prefix adds to the name at most: ",Small Segment," and the longest
// date "65535/65535/65535,".
constexpr size_t kMaxPrefixTail = 40;
// Bytes a data line adds to its prefix at most: time, fields, CR LF.
constexpr size_t kMaxDataLineTail = 80;

// The header line of the type at `typeIndex` (index into g_TrafficTypes),
// with its CR LF, e.g. "Name,Type,Date,Time,Volume,ScanCnt,Flag\r\n".
const char* CsvHeaderLine(int typeIndex);
size_t CsvHeaderLineLength(int typeIndex);

// Writes "name,tag,month/day/year," to `out`, which must hold
// nameLength + kMaxPrefixTail bytes. The name is written unchanged. Returns
// the bytes written (no NUL).
size_t FormatLinePrefix(int typeIndex, const char* name, size_t nameLength, unsigned month,
                        unsigned day, unsigned year, char* out);

// Writes the data line of `record` (the type's recordBytes bytes) as slot
// `slot` behind `prefix` to `out`, which must hold
// prefixLength + kMaxDataLineTail bytes. Returns the bytes written (no NUL).
size_t FormatDataLine(int typeIndex, const char* prefix, size_t prefixLength, uint32_t slot,
                      const uint8_t* record, char* out);

// Writes the lines of `count` records that follow each other every
// `recordSize` bytes (at least the type's recordBytes) from `records`, the
// first one as slot `firstSlot`, to `out`. It stops after the first line that
// takes the bytes written past `stopAfter`, or after the last record; `out`
// must hold stopAfter + prefixLength + kMaxDataLineTail bytes (or all lines).
// Returns the bytes written; *linesWritten gets the number of lines.
size_t FormatDataLines(int typeIndex, const char* prefix, size_t prefixLength, uint32_t firstSlot,
                       const uint8_t* records, size_t recordSize, size_t count, size_t stopAfter,
                       char* out, size_t* linesWritten);
